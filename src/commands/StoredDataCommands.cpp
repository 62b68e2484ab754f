/*
 * Serves two requests on stored data. The first checks a period, the connection state and the
 * database files, then hands the period to the resending manager and replies without sending data
 * itself. The second joins the configured contact names with the stored switch times and returns
 * one record for each reported contact that has a row. Both read the shared settings manager, and
 * the on/off state is worked out here from the two stored times.
 */
#include "commands/StoredDataCommands.h"

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/TimeStamp.h"
#include "messages/RecordDataElement.h"
#include "messages/ResponseDataElement.h"
#include "server/SummaryDataResendingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataContactList.h"
#include "storage/ContactInputStatusDatabase.h"
#include "storage/SummaryDatabase.h"

namespace velk {

namespace {

const char kMeasurementTag[] = "GetMmDatCmd";
const char kContactTag[] = "GetCtInHis";
constexpr int kCloudConnectionState = 4;
const char kEmergencyContactName[] = "緊急制御";
// Runs parallel to the names built in Execute: entry i is reported under names[i], so "9" at index
// 4 takes the fifth name. Change the order of both together.
const char* const kReportedContacts[] = {"1", "2", "3", "4", "9"};

// A "%Y%m%d%H%M%S" text as an instant; empty when it is not one.
std::shared_ptr<TimeStamp> ParseCompact(const std::string& text) {
  auto time = TimeStamp::CreateFromCompactString(text);
  // The time is written back and compared with the input, so a text the parser takes but reads as
  // a different time is refused as well.
  if (!time || time->ToCompactString() != text) return nullptr;
  return time;
}

// A stored switch time in epoch seconds: the store writes "%Y-%m-%d %H:%M:%S"; the compact form
// is read too. Empty, or neither form, counts as 0.
std::time_t EpochOf(const std::string& text) {
  if (text.empty()) return 0;
  const auto dateTime = TimeStamp::CreateFromDateTimeString(text);
  if (dateTime && dateTime->ToString() == text) return dateTime->EpochSeconds();
  const auto compact = ParseCompact(text);
  return compact ? compact->EpochSeconds() : 0;
}

}  // namespace

std::shared_ptr<SendReplyCommand> GetMeasurementDataCommand::Execute() {
  const std::string startText = GetParameter("1");
  const std::string endText = GetParameter("2");
  const std::string commonId = GetParameter("3");
  const std::string echo = " [" + startText + "] [" + endText + "]";
  // Gives the log line and the reply the same " [start] [end]" ending, so a refused request can be
  // matched to its log entry.
  const auto fail = [&](const std::string& log, const std::string& code,
                        const std::string& message) {
    LoggerLog::W(kMeasurementTag, log + echo);
    return CreateErrorReply(code, message + echo);
  };
  if (startText.empty() || endText.empty()) {
    return fail("Param err.", kReplyCode400, "Parameter error.");
  }
  const auto start = ParseCompact(startText);
  const auto end = ParseCompact(endText);
  if (!start || !end) return fail("Date format err.", kReplyCode400, "Date format error.");
  // The checks run from the parameters to the stored files, and the first that fails decides the
  // reply code: a malformed date gives 400 even when the logger is not connected.
  if (SystemSettingXmlManager::GetInstance()->GetCommunicationState() != kCloudConnectionState) {
    return fail("Not a cloud con st.", kReplyCode401, "Not a cloud connection state.");
  }
  if (!SummaryDatabase::GetInstance()->HasDatabaseFiles(*start, *end)) {
    return fail("Dat not exist.", kReplyCode702, "Data not exist.");
  }
  // Only a result of 1 counts as started; every other result is answered as already being sent.
  if (SummaryDataResendingManager::GetInstance()->Start(start, end, commonId) != 1) {
    return fail("It is already being sent.", kReplyCode701, "It is already being sent.");
  }
  return CreateSuccessReply();
}

GetContactInputHistory::GetContactInputHistory(const std::string& id,
                                               const std::string& commandName,
                                               const Poco::XML::Node* requestData)
    : ReceiveRequestCommand(id, commandName, requestData) {
  VELK_LOG_V(kContactTag, "GetContactInputHistory");
}

std::shared_ptr<SendReplyCommand> GetContactInputHistory::Execute() {
  VELK_LOG_V(kContactTag, "Execute");
  // Slots 0 to 3 belong to contacts 1 to 4; the emergency name is appended afterwards as slot 4. A
  // contact without a configured name keeps an empty one.
  std::vector<std::string> names(4);
  if (const auto contacts = SystemSettingXmlManager::GetInstance()->GetContactList()) {
    for (const auto& contact : contacts->GetInputContacts()) {
      // A null contact gets number 0, which the range test below drops. Where a number occurs
      // twice, the first non-empty name stays.
      const int no = contact ? contact->GetNo() : 0;
      if (no >= 1 && no <= 4 && names[no - 1].empty()) names[no - 1] = contact->GetContactName();
    }
  }
  names.push_back(kEmergencyContactName);

  const ContactInputStatusDatabase::StatusList rows =
      ContactInputStatusDatabase::GetInstance()->GetStatusData();
  auto data = std::make_shared<ResponseDataElement>();
  // Counts the records made, not the contacts looked at, so the numbering has no gaps: with rows
  // for 1, 3 and 9 only, the records are numbered 1, 2 and 3.
  int x = 0;
  for (size_t i = 0; i < sizeof kReportedContacts / sizeof kReportedContacts[0]; ++i) {
    for (const auto& row : rows) {
      if (!row || row->no_ != kReportedContacts[i]) continue;
      const std::time_t on = EpochOf(row->on_time_);
      const std::time_t off = EpochOf(row->off_time_);
      // On means the last switch-on is later than the last switch-off. On at 10:00:00 and off at
      // 09:00:00 gives "1"; an empty off time counts as 0, so a contact that has only switched on
      // gives "1" too. Equal times, or two empty ones, give "0".
      const std::string state = off < on ? "1" : "0";
      VELK_LOG_V(kContactTag,
                 "on:" + std::to_string(on) + " > off:" + std::to_string(off) + " state:" + state);
      auto record = std::make_shared<RecordDataElement>(state, ++x);
      record->SetAttribute("name", names[i]);
      record->SetAttribute("on", row->on_time_);
      record->SetAttribute("off", row->off_time_);
      data->AddChild(record);
      VELK_LOG_V(kContactTag, "on:" + row->on_time_ + " off:" + row->off_time_ + " no:" + row->no_);
      // Only the first row of a contact is reported; further rows with the same number are passed
      // over.
      break;
    }
  }
  return CreateSuccessReply(data);
}

}  // namespace velk
