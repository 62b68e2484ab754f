/*
 * Gives status-log rows that never reached the server another chance, on a repeating timer. A run
 * reads the unsent rows of a time window, sorts them into error rows and contact rows, sends the
 * error rows as one list, marks them sent, mails them, and finally passes the contact rows to
 * ErrorManager. The database's sent mark is the only memory between runs: a row that stays
 * unmarked is picked up again while it is inside the window. The mutex guards the timer pointer,
 * and the atomic stop_ lets Stop interrupt a run.
 */
#include "server/ErrorDataResendingManager.h"

#include <Poco/Exception.h>

#include <exception>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/ThreadName.h"
#include "messages/ErrorRecordElement.h"
#include "server/AlertMailManager.h"
#include "server/ErrorManager.h"
#include "server/SendResultWait.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/InputContactResult.h"
#include "storage/StatusLogDataBase.h"

namespace velk {

VELK_SINGLETON_DEFINE(ErrorDataResendingManager)

namespace {
const char kTag[] = "ErrDatRSndMgr";
constexpr long kResendIntervalMs = 600000;
const char kPcsType[] = "PCS";
// The window starts this many days before today (00:00:00 UTC) and ends this many minutes ago,
// so rows whose first upload may still be queued are left to it.
constexpr int kWindowDays = -2;
constexpr int kWindowEndMinutes = -5;
}  // namespace

ErrorDataResendingManager::ErrorDataResendingManager() = default;

ErrorDataResendingManager::~ErrorDataResendingManager() { Stop(); }

void ErrorDataResendingManager::Start() {
  Poco::Mutex::ScopedLock lock(mutex_);
  if (timer_) return;
  timer_ = std::make_unique<Poco::Timer>(kResendIntervalMs, kResendIntervalMs);
  StartNamedTimer(*timer_,
                  Poco::TimerCallback<ErrorDataResendingManager>(
                      *this, &ErrorDataResendingManager::TimerCallback),
                  "srv-resend-err");
}

void ErrorDataResendingManager::Stop() {
  std::unique_ptr<Poco::Timer> timer;
  {
    // The timer is moved out under the lock but stopped after it is released, so IsRunning and
    // Start need not wait until a running callback has ended.
    Poco::Mutex::ScopedLock lock(mutex_);
    timer = std::move(timer_);
  }
  if (!timer) return;
  // A run in progress gives up its waits; stop() returns once the callback has ended.
  stop_ = true;
  timer->stop();
  // Lowered again, or the runs of a later Start would give up their wait at once.
  stop_ = false;
}

bool ErrorDataResendingManager::IsRunning() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return timer_ != nullptr;
}

void ErrorDataResendingManager::TimerCallback(Poco::Timer& /*timer*/) {
  try {
    // With the server link disabled nothing is read or marked, so the rows stay unsent for a later
    // tick.
    if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
    ResendUnsentData();
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "TimerCallback fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("TimerCallback fail.") + e.what());
  }
}

ErrorDataResendingManager::RowKind ErrorDataResendingManager::ClassifyRow(
    const StatusLogData& row, std::shared_ptr<TimeStamp>* time,
    std::shared_ptr<InputContactResult>* contact) {
  // Only the exact stored form: a time the parser bends would be sent (or marked) as another.
  const auto parsed = TimeStamp::CreateFromDateTimeString(row.time_);
  if (!parsed || !parsed->IsValid() || parsed->ToString() != row.time_) return RowKind::kSkipped;
  if (row.error_level_ == kErrorLevel3) {
    // Contacts 1 to 9 and the power events' 0.
    const std::string& id = row.physical_id_;
    // An empty id or "10" fails the length test. For "7" the contact number is '7' - '0' = 7.
    if (id.size() != 1 || id[0] < '0' || id[0] > '9') return RowKind::kSkipped;
    *time = parsed;
    *contact = std::make_shared<InputContactResult>(id[0] - '0', row.error_detail_, *parsed,
                                                    row.error_code_);
    return RowKind::kContact;
  }
  *time = parsed;
  return RowKind::kError;
}

void ErrorDataResendingManager::ResendUnsentData() {
  LoggerLog::I(kTag, "Send unsent err dat start.");
  const auto now = TimeStamp::Now();
  // A run at 10:00 UTC on the 15th covers the 13th 00:00:00 to the 15th 09:55. Shortly after
  // midnight, at 00:03, the end falls on the day before, at 23:58.
  const auto from = now->DayStartPlusDays(kWindowDays);
  const auto to = now->PlusMinutes(kWindowEndMinutes);
  StatusLogDataBase* store = StatusLogDataBase::GetInstance();
  StatusLogDataBase::RowList rows;
  store->GetUnsentDataFromDateList(*from, *to, rows);

  struct ErrorRow {
    std::shared_ptr<StatusLogData> row;
    std::shared_ptr<TimeStamp> time;
  };
  // Row and parsed time are kept together because marking and mailing both need the time that
  // ClassifyRow has already checked.
  std::vector<ErrorRow> resend;
  ErrorManager::ContactList contacts;
  for (const auto& row : rows) {
    if (!row) continue;
    std::shared_ptr<TimeStamp> time;
    std::shared_ptr<InputContactResult> contact;
    switch (ClassifyRow(*row, &time, &contact)) {
      case RowKind::kSkipped:
        LoggerLog::E(kTag, "ResendUnsentData skip row. " + row->toString());
        break;
      case RowKind::kContact:
        contacts.push_back(contact);
        break;
      case RowKind::kError:
        // A row the policy holds back now stays unsent for a run that the policy allows.
        if (AlertMailManager(row->error_level_).IsEnableSendCloud(false)) {
          resend.push_back({row, time});
        } else {
          VELK_LOG_V(kTag, "ResendUnsentData held back. " + row->toString());
        }
        break;
    }
  }

  if (!resend.empty()) {
    ServerSendManager::Records records;
    records.reserve(resend.size());
    for (const auto& entry : resend) records.push_back(entry.row->CreateErrorRecordElement(0));
    auto future = ServerSendManager::GetInstance()->SendReceiveErrorList(records);
    records.clear();
    const SendWaitOutcome outcome = WaitForSendResult(future, -1, stop_);
    // get() is called only on a ready future; after an interrupted wait it would block again and
    // hold up Stop. The null result then takes the failure path below.
    const auto result =
        outcome == SendWaitOutcome::kReady ? future.get() : std::shared_ptr<SendRequestResult>();
    // A list that was refused or not waited for leaves its rows unmarked, so a later run reads
    // them again. No mails go out, and the contact rows are not reached in this run.
    if (!result || !result->IsSuccess()) {
      LoggerLog::I(kTag, "Fail to send unsent dat.");
      return;
    }
    // Exactly the rows of the list.
    for (const auto& entry : resend) {
      store->UdErrRecordInSent(*entry.time, entry.row->error_level_, entry.row->physical_id_,
                               entry.row->error_code_);
    }
    SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
    for (const auto& entry : resend) {
      if (stop_.load()) return;
      const StatusLogData& row = *entry.row;
      std::string pcsName;
      std::string deviceName;
      // The names come from the settings as they are now, not from the time of the error. Without
      // a matching device both stay empty; a device of type PCS fills both with the same name.
      if (const auto device = settings->FindDeviceInfoByKey(row.physical_id_)) {
        deviceName = device->device_name_;
        if (device->type_ == kPcsType) pcsName = device->device_name_;
      }
      // This row's own device name takes precedence over whatever the settings lookup found.
      if (row.device_name_ == kErrorLevelAnalog1) deviceName = kErrorLevelAnalog1;
      const auto mail = AlertMailManager(row.error_level_)
                            .SendLoggerAlertMailAt(*entry.time, row.error_code_, row.error_detail_,
                                                   pcsName, deviceName, "", "");
      if (mail && mail->IsSuccess()) {
        VELK_LOG_V(kTag, "Snd SendLoggerAlertMail to server succeced. ");
      } else {
        LoggerLog::I(kTag, "Snd SendLoggerAlertMail to server fail. ");
      }
    }
  }

  // A stop raised during the last mail is noticed here, so no contact upload begins while Stop is
  // waiting for the callback.
  if (!contacts.empty() && !stop_.load()) {
    ErrorManager::GetInstance()->InputContactChange(contacts, false);
  }
}

}  // namespace velk
