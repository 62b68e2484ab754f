/*
 * Turns plant events into status-log rows and into jobs for the request channel. Report picks a
 * rule by event kind, cleans the texts, stores the row and then queues an upload and a mail as the
 * rule and the alert policy allow; InputContactChange does the same for a list of contacts without
 * a rule. The jobs run later, check the server link again at that point, and mark a row sent only
 * after a successful reply. Marking finds the row by time, level, physical id and code, so the
 * stored and the queued values must stay identical.
 */
#include "server/ErrorManager.h"

#include <Poco/Exception.h>

#include <exception>

#include "core/DaemonServices.h"
#include "core/DeviceUtility.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/SystemErrorManager.h"
#include "server/AlertMailManager.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/InputContactResult.h"
#include "storage/StatusLogDataBase.h"

namespace velk {

VELK_SINGLETON_DEFINE(ErrorManager)

namespace {

const char kTag[] = "ErrMgr";
const char kContactTag[] = "DI/DO";
const char kAnalogPhysicalId[] = "0000";
const char kAnalogCode[] = "8";
// Only a device of this type also has its name passed to the mail as the PCS name.
const char kPcsType[] = "PCS";
// The contact name of the alert mail of a power event.
const char kPowerOutageText[] = "停電";
const char kPowerRestoredText[] = "停電復帰";

// Every text of one report (but its level), cleaned once so the row, the upload, the later sent
// mark and the log line all carry the same text.
ErrorManager::ErrorEvent Cleaned(ErrorManager::ErrorEvent event) {
  // The event arrives by value, so the caller's texts stay unchanged. The level is left out
  // because it is compared with the level constants as given.
  for (std::string* text : {&event.physical_id, &event.code, &event.detail, &event.description,
                            &event.device_name, &event.device_number}) {
    *text = ErrorManager::CleanText(*text);
  }
  return event;
}

// Runs a job's body; a job never lets an exception reach the channel's worker.
template <class Body>
void RunJob(const char* name, Body body) {
  // Poco::Exception derives from std::exception, so its handler has to come first; otherwise
  // displayText() would never be logged.
  try {
    body();
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, std::string(name) + " fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string(name) + " fail." + e.what());
  } catch (...) {
    LoggerLog::E(kTag, std::string(name) + " fail.");
  }
}

}  // namespace

// ---- Jobs ----

ErrorManager::SendErrorLogRequest::SendErrorLogRequest(std::string physicalId, std::string level,
                                                       std::string code,
                                                       std::shared_ptr<TimeStamp> time,
                                                       std::string deviceName,
                                                       std::string deviceNumber)
    : physical_id_(std::move(physicalId)),
      level_(std::move(level)),
      code_(std::move(code)),
      time_(std::move(time)),
      device_name_(std::move(deviceName)),
      device_number_(std::move(deviceNumber)) {}

void ErrorManager::SendErrorLogRequest::Execute() {
  RunJob("SendErrorLogRequest", [this] {
    // With the server link disabled the job ends quietly and the row stays unsent.
    if (!time_ || !SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
    // get() holds the channel's worker until the reply is there. The time is copied because time_
    // is needed again to find the row.
    const auto result =
        ServerSendManager::GetInstance()
            ->SendReceiveError(physical_id_, level_, code_, std::make_unique<TimeStamp>(*time_),
                               device_name_, device_number_)
            .get();
    if (result && result->IsSuccess()) {
      StatusLogDataBase::GetInstance()->UdErrRecordInSent(*time_, level_, physical_id_, code_);
    }
  });
}

ErrorManager::SendSendLoggerAlertMailRequest::SendSendLoggerAlertMailRequest(
    std::string level, std::string code, std::string description, std::string pcsName,
    std::string deviceName, std::string contactNumber, std::string contactName, bool force)
    : level_(std::move(level)),
      code_(std::move(code)),
      description_(std::move(description)),
      pcs_name_(std::move(pcsName)),
      device_name_(std::move(deviceName)),
      contact_number_(std::move(contactNumber)),
      contact_name_(std::move(contactName)),
      force_(force) {}

// The settings and the mail policy are read when the job runs, so a change made after queueing
// still counts. The outcome is only logged; no row is marked and the job does not queue itself
// again.
void ErrorManager::SendSendLoggerAlertMailRequest::Execute() {
  RunJob("SendSendLoggerAlertMailRequest", [this] {
    if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
    AlertMailManager policy(level_);
    if (!policy.IsEnableSendMail(force_)) return;
    const auto result = policy.SendLoggerAlertMail(code_, description_, pcs_name_, device_name_,
                                                   contact_number_, contact_name_);
    if (result && result->IsSuccess()) {
      LoggerLog::E(kTag, "Snd SendLoggerAlertMail to server succeced. ");
    } else {
      LoggerLog::E(kTag, "Snd SendLoggerAlertMail to server fail. ");
    }
  });
}

ErrorManager::SendInputContactChangeRequest::SendInputContactChangeRequest(ContactList list)
    : list_(std::move(list)) {}

void ErrorManager::SendInputContactChangeRequest::Execute() {
  RunJob("SendInputContactChangeRequest", [this] {
    // Entries are dereferenced unchecked below; InputContactChange removes null ones before it
    // queues the list.
    if (list_.empty() || !SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
    ServerSendManager::Records records;
    for (const auto& contact : list_) records.push_back(contact->ToConnectionRecordElements());
    const auto result = ServerSendManager::GetInstance()->SendOutputContactChanged(records).get();
    if (!result || !result->IsSuccess()) {
      LoggerLog::E(kTag, "Execute in ct Dat retransmission fail.");
      return;
    }
    // Exactly the rows of this list: other contact rows of the same minutes may still wait for
    // their own upload.
    StatusLogDataBase* store = StatusLogDataBase::GetInstance();
    // These key values repeat the ones InputContactChange inserts: level "3", the contact number
    // as physical id and the cleaned name as code. A change on one side alone would leave rows
    // unsent after a successful upload.
    for (const auto& contact : list_) {
      store->UdErrRecordInSent(contact->GetTime(), kErrorLevel3, std::to_string(contact->GetNo()),
                               CleanText(contact->GetName()));
    }
  });
}

// ---- The manager ----

ErrorManager::ErrorManager() = default;
ErrorManager::~ErrorManager() = default;

// Copies the text character by character, so a cut never splits a UTF-8 sequence. For "A", a
// newline and "停", the newline is dropped and the result has two characters in four bytes.
// Cleaning a cleaned text changes nothing, so texts that ErrorInformation has already cleaned may
// pass through again. The sequences themselves are not validated.
std::string ErrorManager::CleanText(const std::string& text) {
  std::string clean;
  // Only a starting size: a longer result grows as needed, and a huge input does not reserve its
  // full length.
  clean.reserve(text.size() < 64 ? text.size() : 64);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Tabs and line breaks fall in this range too. Dropped bytes do not count towards the limit.
    if (c < 0x20 || c == 0x7f) {
      ++i;
      continue;
    }
    // One character: a lead byte and its continuation bytes.
    std::size_t end = i + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
    // The limit counts characters, not bytes: 255 characters of three bytes each give 765 bytes.
    // Testing it here rather than in the loop condition lets control characters be skipped first.
    if (characters == kMaxTextLength) break;
    clean.append(text, i, end - i);
    ++characters;
    i = end;
  }
  return clean;
}

namespace {

// What one kind of report writes and queues.
struct KindRule {
  // The log line: "[<physical id>] <text> err level[<level>] err cd[<code>]".
  const char* text;
  // The line ends in " err det:<detail>".
  bool line_detail;
  // The level of the row and the mail; null: the given one.
  const std::string* fixed_level;
  // Derives the row's level from the given one through RecoveryLevel; consulted only when
  // fixed_level is null.
  bool recovery_level;
  // Lets the analog input's own name replace the device name found in the settings.
  bool analog_mail_name;
  // When false, the upload is queued without asking the alert policy.
  bool ask_policy;
  // When false, Report ends after queueing the upload.
  bool mail;
};

// The rules are function statics, so the returned reference stays valid after the call. The switch
// has no default, which lets a compiler warn when a new kind is not handled; such a kind would get
// the notification rule, which uploads without asking the policy and sends no mail.
const KindRule& RuleOf(ErrorManager::EventKind kind) {
  using K = ErrorManager::EventKind;
  static const KindRule kDetect{"Err detect.", true, nullptr, false, false, true, true};
  static const KindRule kRecover{"Err recover.", false, nullptr, true, false, true, true};
  static const KindRule kDetectCom{"Com err detect.", false, nullptr, false, true, true, true};
  static const KindRule kRecoverCom{
      "Com err recover detect.", false, &kErrorLevelR7, false, true, true, true};
  static const KindRule kRecoverR9{"Err recover.", false, &kErrorLevelR9, false, false, true, true};
  static const KindRule kDetectUnknown{
      "Unknown err detect.", false, nullptr, false, false, true, true};
  static const KindRule kRecoverUnknown{
      "Unknown err recover detect.", false, nullptr, false, false, true, true};
  static const KindRule kNotification{"Err detect.", true, nullptr, false, false, false, false};
  switch (kind) {
    case K::kDetect:
      return kDetect;
    case K::kRecover:
      return kRecover;
    case K::kDetectCommunication:
      return kDetectCom;
    case K::kRecoverCommunication:
      return kRecoverCom;
    case K::kRecoverR9:
      return kRecoverR9;
    case K::kDetectUnknown:
      return kDetectUnknown;
    case K::kRecoverUnknown:
      return kRecoverUnknown;
    case K::kDetectNotification:
      break;
  }
  return kNotification;
}

}  // namespace

// The row is inserted before the upload is queued, because the job may run at once on another
// thread and must find the row to mark it. The log line shows the level as given, while row,
// upload and mail use the derived one: a recovery of level "2" is logged with "2" and stored as
// "R2".
void ErrorManager::Report(const ErrorEvent& event) {
  const KindRule& rule = RuleOf(event.kind);
  const ErrorEvent a = Cleaned(event);
  std::string line = "[" + a.physical_id + "] " + rule.text + " err level[" + event.level +
                     "] err cd[" + a.code + "]";
  if (rule.line_detail) line += " err det:" + a.detail;
  LoggerLog::I(kTag, line);
  // A fixed level wins over a derived one: kRecoverR9 gives "R9" for any input, kRecover turns "1"
  // into "R1", and kDetect keeps "1".
  const std::string level = rule.fixed_level != nullptr ? *rule.fixed_level
                            : rule.recovery_level       ? RecoveryLevel(event.level)
                                                        : event.level;
  StatusLogDataBase::GetInstance()->Insert(event.time, level, a.physical_id, a.code, a.detail,
                                           a.device_name, a.device_number);
  // A refusal stops the mail as well as the upload; the row is already stored and stays unsent.
  // The mail job later asks a separate mail policy.
  if (rule.ask_policy && !AlertMailManager(level).IsEnableSendCloud(false)) return;
  DaemonServices::Get().EnqueueRequest(
      new SendErrorLogRequest(a.physical_id, level, a.code, std::make_shared<TimeStamp>(event.time),
                              a.device_name, a.device_number));
  if (!rule.mail) return;
  std::string pcsName;
  std::string deviceName;
  // The mail's names come from the settings, not from the event. For a physical id that is not
  // found there, both stay empty.
  if (const auto device =
          SystemSettingXmlManager::GetInstance()->FindDeviceInfoByKey(a.physical_id)) {
    deviceName = device->device_name_;
    if (device->type_ == kPcsType) pcsName = device->device_name_;
  }
  if (rule.analog_mail_name && a.device_name == kErrorLevelAnalog1) deviceName = kErrorLevelAnalog1;
  DaemonServices::Get().EnqueueRequest(new SendSendLoggerAlertMailRequest(
      level, a.code, a.description, pcsName, deviceName, "", "", false));
}

// Null entries are skipped, although the sizes in the log lines count them. The upload and the
// mails are queued whether or not rows are stored, and Report's upload policy is not asked here.
void ErrorManager::InputContactChange(const ContactList& list, bool storeStatusLog) {
  LoggerLog::I(kTag, "InputContactChange list size:" + std::to_string(list.size()));
  ContactList records;
  for (const auto& result : list) {
    if (!result) continue;
    records.push_back(result);
    const std::string number = std::to_string(result->GetNo());
    const std::string name = CleanText(result->GetName());
    if (storeStatusLog) {
      // The contact's number takes the place of the physical id, its name that of the code and its
      // state text that of the detail.
      StatusLogDataBase::GetInstance()->Insert(result->GetTime(), kErrorLevel3, number, name,
                                               result->ToString(), "", "");
    }
    LoggerLog::W(kContactTag,
                 "output ct chg [" + number + "-" + result->ToString() + "]. err_cd:" + name);
  }
  // A list of three contacts gives one upload job and three mail jobs.
  if (!records.empty()) {
    DaemonServices::Get().EnqueueRequest(new SendInputContactChangeRequest(records));
    for (const auto& result : records) {
      std::string powerText;
      // State true means the outage and false the return of power. Other contacts leave the text
      // empty and are not forced, so the mail policy decides on them in the usual way.
      if (result->IsPowerOutage()) {
        powerText = result->GetState() ? kPowerOutageText : kPowerRestoredText;
      }
      DaemonServices::Get().EnqueueRequest(new SendSendLoggerAlertMailRequest(
          kErrorLevel3, "", "", "", "", std::to_string(result->GetNo()), powerText,
          result->IsPowerOutage()));
    }
  }
  LoggerLog::I(kTag, "InputContactChange end list size:" + std::to_string(list.size()));
}

// Does not look at the open flag first, so each call writes a row, even when the state is
// unchanged. The flag follows the report; if Report throws, it keeps its old value.
void ErrorManager::SetAnalogError(bool error, const std::string& detail) {
  VELK_LOG_V(kTag,
             std::string("SetAnalogError ") + (error ? "error" : "recover") + " detail:" + detail);
  const auto now = TimeStamp::Now();
  Report({error ? EventKind::kDetectCommunication : EventKind::kRecoverCommunication, *now,
          error ? kErrorLevel7 : kErrorLevelR7, kAnalogPhysicalId, kAnalogCode, detail, "",
          kErrorLevelAnalog1, "0"});
  SetAnalogErrorOpen(error);
}

// Returns a copy made under the lock, so the caller can use it while another thread stores a newer
// error.
StatusLogData ErrorManager::GetLastVelkocdError() const {
  std::lock_guard<std::mutex> lock(velkocd_mutex_);
  return last_velkocd_error_;
}

// The flag is atomic and is set outside the lock; the mutex guards only the stored error. A reader
// that fetches both makes two separate reads.
void ErrorManager::SetVelkocdErrorOpen(bool open, const StatusLogData* last) {
  velkocd_error_open_ = open;
  if (last == nullptr) return;
  std::lock_guard<std::mutex> lock(velkocd_mutex_);
  last_velkocd_error_ = *last;
}

// Returns a reference to one of the level constants, never to the argument, so it outlives a
// temporary passed in.
const std::string& ErrorManager::RecoveryLevel(const std::string& level) {
  return level == kErrorLevel2 ? kErrorLevelR2 : kErrorLevelR1;
}

// A level outside this list is refused without asking the alert settings. ErrorInformation uses
// the answer to decide whether to report at all; Report itself does not call it.
bool ErrorManager::IsNotifyTarget(const std::string& level) {
  for (const std::string* target :
       {&kErrorLevel1, &kErrorLevel2, &kErrorLevel3, &kErrorLevelR, &kErrorLevelR1, &kErrorLevelR2,
        &kErrorLevelS, &kErrorLevel8, &kErrorLevelR8, &kErrorLevel9, &kErrorLevelR9}) {
    if (level == *target) return AlertMailManager(level).IsNotifyEnabled();
  }
  return false;
}

void ErrorManager::InstallSystemErrorRaise() {
  SystemErrorManager::GetInstance()->SetRaiseWithDetailFunction(
      [](const std::string& kind, const std::string& detail) {
        ErrorManager::GetInstance()->RaiseSystemError(kind, detail);
      });
}

// Exceptions derived from std::exception, Poco's included, are logged here and do not reach the
// code that raised the error.
void ErrorManager::RaiseSystemError(const std::string& kind, const std::string& detail) {
  try {
    std::string physicalId = SystemSettingXmlManager::GetInstance()->GetLoggerId();
    if (physicalId.empty()) physicalId = DeviceUtility::GetSubstrateCode();
    Report({EventKind::kDetect, *TimeStamp::Now(), kErrorLevel8, physicalId, kind, detail, "", "",
            ""});
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "RaiseSystemError fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("RaiseSystemError fail.") + e.what());
  }
}

}  // namespace velk
