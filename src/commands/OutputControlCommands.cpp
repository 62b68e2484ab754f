/*
 * Answers five output-control requests through the daemon, the settings and the server. Execute is
 * the entry point; where a request carries parameters, it first maps the numbered children to
 * names and rejects bad input with an error reply. Four commands talk to the daemon and share one
 * outcome format: once the input passes they send a success reply whose first record says SUCCESS
 * or FAILURE, so a failed daemon call shows only in the records. The transfer command sends stored
 * rows to the server instead and turns its failures into error replies. An edit saves the settings
 * before notifying the daemon, while a fixed-schedule update saves them after the daemon's answer.
 */
#include "commands/OutputControlCommands.h"

#include <utility>
#include <vector>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/TimeStamp.h"
#include "messages/RecordDataElement.h"
#include "messages/ResponseDataElement.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlRecords.h"
#include "polling/LoggingManager.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OutputControlScheduleDatabase.h"

namespace velk {

namespace {

const char kTransferTag[] = "TOCtlSCmd";
const char kParameterError[] = "Parameter error.";
const char kNullResponse[] = "velkocd null response.";
// The path field of the fixed-schedule request holds 255 characters and its final zero byte; a
// longer path would be cut there and name another file.
constexpr size_t kMaxPathBytes = OutputControlRecords::kValueFilePathField - 1;
// Flags of ChangeOutputControlSettings.
constexpr int kPlantIdFlag = 1;
// The flags are separate bits, so one call can select several settings: 1 | 4 = 5 selects the
// plant id and stand-alone but not the URL.
constexpr int kPlantUrlFlag = 2;
constexpr int kStandAloneFlag = 4;

// Fills `parameters` with the texts of the children whose `x` is a key of `names` (x -> name).
void FillParameters(const ReceiveRequestCommand& command,
                    const std::vector<std::pair<std::string, std::string>>& names,
                    OutputControlParameters* parameters) {
  const std::map<std::string, std::string> byX = command.GetParameters();
  for (const auto& [x, name] : names) {
    // A missing child still creates its name with an empty text, so callers need only test for
    // empty and never for an absent key.
    const auto found = byX.find(x);
    (*parameters)[name] = found == byX.end() ? "" : found->second;
  }
}

// The daemon's answer judged: no answer, a result other than 0, or result 0 (true, `message`
// left as it is).
template <class Reply>
bool JudgeDaemonReply(const std::shared_ptr<Reply>& reply, std::string* message) {
  if (!reply) {
    *message = kNullResponse;
    return false;
  }
  // The text joins result, detail code and message with colons: result 3, detail 12 and "busy"
  // give "velkocd error. result:3:12:busy".
  if (reply->result_ != 0) {
    *message = "velkocd error. result:" + std::to_string(reply->result_) + ":" +
               std::to_string(reply->detail_code_) + ":" + reply->message_;
    return false;
  }
  return true;
}

// Record 1 carries the status and record 2 the message. An empty message adds no second record, so
// a plain success has one record only.
std::shared_ptr<PVXMLElement> OutcomeData(bool success, const std::string& message) {
  auto data = std::make_shared<ResponseDataElement>();
  data->AddChild(std::make_shared<RecordDataElement>(success ? "SUCCESS" : "FAILURE", 1));
  if (!message.empty()) data->AddChild(std::make_shared<RecordDataElement>(message, 2));
  return data;
}

// A "%Y%m%d%H%M%S" text as an instant; empty when it is not one.
std::shared_ptr<TimeStamp> ParseCompact(const std::string& text) {
  auto time = TimeStamp::CreateFromCompactString(text);
  // Formatting the parsed time back and comparing it catches texts the parser might accept
  // loosely. If "20240231000000" were rolled over into March, the round trip would give a
  // different text and the input would be rejected.
  if (!time || time->ToCompactString() != text) return nullptr;
  return time;
}

}  // namespace

bool UpdateOutputControlScheduleCommand::RequestUpdateToOutputControl(std::string* message) {
  return JudgeDaemonReply(OutputControlManager::GetInstance()->SendUpdateOutputControlSchedule(),
                          message);
}

std::shared_ptr<SendReplyCommand> UpdateOutputControlScheduleCommand::Execute() {
  std::string message;
  // The message stays empty on success, because JudgeDaemonReply writes to it only on failure;
  // OutcomeData then leaves out the second record.
  const bool success = RequestUpdateToOutputControl(&message);
  return CreateSuccessReply(OutcomeData(success, message));
}

void UpdateFixedScheduleCommand::ParseRequestData(OutputControlParameters* parameters) const {
  FillParameters(*this, {{"1", "ValueFilePath"}, {"2", "ValueOverWriteFlag"}}, parameters);
}

// Runs in two stages: the daemon loads the file, then any plant id it returns is saved. False can
// therefore also mean that the daemon succeeded and only the settings failed, which the message
// tells apart.
bool UpdateFixedScheduleCommand::RequestUpdateToOutputControl(const std::string& path,
                                                              bool overwrite,
                                                              std::string* message) {
  const auto reply = OutputControlManager::GetInstance()->SendUpdateFixedSchedule(path, overwrite);
  if (!JudgeDaemonReply(reply, message)) return false;
  // Without a plant id in the answer there is nothing to save, so the settings stay untouched and
  // the update still counts as a success.
  if (reply->plant_id_.empty()) return true;
  // The flags select plant id and stand-alone (1 | 4 = 5), so the empty URL argument is only a
  // placeholder for a setting that is not selected. Stand-alone is set to "1" together with the
  // id. The daemon's update is not undone when this step fails.
  if (!SystemSettingXmlManager::GetInstance()->ChangeOutputControlSettings(
          kPlantIdFlag | kStandAloneFlag, reply->plant_id_, "", "1")) {
    *message = "success velkocd update fixed schedule. but SystemSetting.xml is not updated.";
    return false;
  }
  return true;
}

std::shared_ptr<SendReplyCommand> UpdateFixedScheduleCommand::Execute() {
  OutputControlParameters parameters;
  ParseRequestData(&parameters);
  // References into the map stay valid while it is used here, since std::map does not move its
  // elements when others are looked up or inserted.
  const std::string& path = parameters["ValueFilePath"];
  const std::string& flag = parameters["ValueOverWriteFlag"];
  // The length is checked before the daemon is contacted, so an overlong path gets an error reply
  // instead of being cut. A path of exactly kMaxPathBytes still passes.
  if (path.empty() || flag.empty() || path.size() > kMaxPathBytes) {
    return CreateErrorReply(kReplyCode400, kParameterError);
  }
  std::string message;
  // Only the exact text "1" asks for overwriting; another non-empty value passes the check above
  // and means no overwrite.
  const bool success = RequestUpdateToOutputControl(path, flag == "1", &message);
  auto reply = CreateSuccessReply(OutcomeData(success, message));
  // Output control restarts only when both the daemon and the settings step succeeded. The reply
  // is already built by then, so the outcome of the restart is not part of it.
  if (success) LoggingManager::GetInstance()->StartOutputControl();
  return reply;
}

void EditOutputControlParameterCommand::ParseRequestData(
    OutputControlParameters* parameters) const {
  FillParameters(*this,
                 {{"1", "IsNeedUpdatePlantId"},
                  {"2", "ValueUpdatePlantId"},
                  {"3", "IsNeedUpdateStandAlone"},
                  {"4", "ValueUpdateStandAlone"},
                  {"5", "IsNeedUpdatePlantUrl"},
                  {"6", "ValueUpdatePlantUrl"}},
                 parameters);
}

// Collects the selected settings into one flag set, saves them in a single call and then notifies
// the daemon. Only parameters whose IsNeedUpdate text is exactly "1" are selected; with none
// selected, the call still goes out with flags 0 and the notification follows.
bool EditOutputControlParameterCommand::RequestEditToOutputControl(
    const OutputControlParameters& parameters, std::string* message) {
  // The map is const, so operator[] cannot be used; a missing name reads as an empty text.
  const auto value = [&parameters](const char* name) {
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
  };
  int flags = 0;
  std::string plantId;
  std::string url;
  std::string standAlone;
  if (value("IsNeedUpdatePlantId") == "1") {
    flags |= kPlantIdFlag;
    plantId = value("ValueUpdatePlantId");
  }
  if (value("IsNeedUpdatePlantUrl") == "1") {
    flags |= kPlantUrlFlag;
    url = value("ValueUpdatePlantUrl");
  }
  if (value("IsNeedUpdateStandAlone") == "1") {
    flags |= kStandAloneFlag;
    standAlone = value("ValueUpdateStandAlone");
  }
  // The settings must be saved before the notification, so that the daemon is told of a change
  // already made. If saving fails, the daemon is not notified.
  if (!SystemSettingXmlManager::GetInstance()->ChangeOutputControlSettings(flags, plantId, url,
                                                                           standAlone)) {
    *message = "Edit SystemSetting.xml error.";
    return false;
  }
  // A daemon failure here is reported as FAILURE although the settings are already saved; nothing
  // rolls them back.
  return JudgeDaemonReply(OutputControlManager::GetInstance()->SendChangeSettingNotify(), message);
}

std::shared_ptr<SendReplyCommand> EditOutputControlParameterCommand::Execute() {
  OutputControlParameters parameters;
  ParseRequestData(&parameters);
  // The values for stand-alone and URL are required even when their IsNeedUpdate text is not "1".
  // ValueUpdatePlantId is not in the list, so an empty plant id passes and is handed on if its
  // flag is "1".
  for (const char* required :
       {"IsNeedUpdatePlantId", "IsNeedUpdateStandAlone", "ValueUpdateStandAlone",
        "IsNeedUpdatePlantUrl", "ValueUpdatePlantUrl"}) {
    if (parameters[required].empty()) return CreateErrorReply(kReplyCode400, kParameterError);
  }
  std::string message;
  const bool success = RequestEditToOutputControl(parameters, &message);
  return CreateSuccessReply(OutcomeData(success, message));
}

void OutputControlPlantIdCheckCommand::ParseRequestData(OutputControlParameters* parameters) const {
  FillParameters(*this, {{"1", "ValueCheckPlantId"}, {"2", "ValueCheckPlantUrl"}}, parameters);
}

bool OutputControlPlantIdCheckCommand::RequestCheckToOutputControl(const std::string& plantId,
                                                                   const std::string& url,
                                                                   std::string* message) {
  return JudgeDaemonReply(OutputControlManager::GetInstance()->SendCheckPlantId(plantId, url),
                          message);
}

std::shared_ptr<SendReplyCommand> OutputControlPlantIdCheckCommand::Execute() {
  OutputControlParameters parameters;
  ParseRequestData(&parameters);
  const std::string& plantId = parameters["ValueCheckPlantId"];
  const std::string& url = parameters["ValueCheckPlantUrl"];
  // Both texts are needed for the check, so one missing or empty child ends the command before the
  // daemon is asked.
  if (plantId.empty() || url.empty()) return CreateErrorReply(kReplyCode400, kParameterError);
  std::string message;
  const bool success = RequestCheckToOutputControl(plantId, url, &message);
  return CreateSuccessReply(OutcomeData(success, message));
}

void TransferOutputControlScheduleCommand::ParseRequestData(
    OutputControlParameters* parameters) const {
  FillParameters(*this, {{"1", "StartDate"}, {"2", "EndDate"}}, parameters);
}

// Checks run from cheap to costly: parameters, dates, server link, update info, stored rows, then
// the send. Each failure returns at once, so the sent flags are touched only after the server has
// confirmed success.
std::shared_ptr<SendReplyCommand> TransferOutputControlScheduleCommand::Execute() {
  // Logs a short text as a warning and returns the error reply with the longer message, so each
  // failure below is a single return.
  const auto fail = [this](const char* log, const std::string& code, const char* message) {
    LoggerLog::W(kTransferTag, log);
    return CreateErrorReply(code, message);
  };
  OutputControlParameters parameters;
  ParseRequestData(&parameters);
  const std::string& startText = parameters["StartDate"];
  const std::string& endText = parameters["EndDate"];
  if (startText.empty() || endText.empty()) {
    return fail("Param err..", kReplyCode400, kParameterError);
  }
  const auto start = ParseCompact(startText);
  const auto end = ParseCompact(endText);
  if (!start || !end) return fail("Date format err.", kReplyCode400, "Date format error.");
  if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) {
    return fail("Not a cloud con st.", kReplyCode403, "Not a cloud connection state.");
  }
  auto info = std::make_shared<OutputControlUpdateScheduleInfoData>();
  OutputControlUpdateScheduleInfoDatabase::GetInstance()->GetUpdateScheduleInfo(info);
  // An empty plant id after the read is taken to mean that no update info is stored, since the
  // read's own result is not used.
  if (info->plant_id_.empty()) {
    return fail("OCtlSUdInf not exist.", kReplyCode702,
                "OutputControlScheduleUpdateInfo not exist.");
  }
  // The store reads an empty last-update text as the epoch: no time held.
  const std::string date = info->last_update_time_.EpochSeconds() == 0
                               ? std::string()
                               : info->last_update_time_.ToCompactString();
  if (date.empty()) {
    return fail("OCtlSUdInf last ud time not exist.", kReplyCode702,
                "OutputControlScheduleUpdateInfo last update time not exist.");
  }
  OutputControlScheduleDatabase* schedule = OutputControlScheduleDatabase::GetInstance();
  const auto rows = schedule->GetOCtlSDBFromDate(*start, *end);
  if (rows.empty()) {
    return fail("OCtlS not exist.", kReplyCode702, "OutputControlSchedule not exist.");
  }
  // The get() call blocks this command until the send has finished. A null result and an
  // unsuccessful one are treated alike, and both leave the rows unmarked.
  const auto result =
      ServerSendManager::GetInstance()->SendUpdateOutputControlSchedule(date, rows).get();
  if (!result || !result->IsSuccess()) {
    return fail("cloud send fail.", kReplyCode403, "cloud send failed.");
  }
  // Exactly the rows sent: one the daemon stored in the period since the read stays unsent.
  std::vector<TimeStamp> times;
  // The times identify the rows to mark, so they are taken from the list that was sent and not
  // from a second query over the period.
  times.reserve(rows.size());
  for (const auto& row : rows) times.push_back(row->time_);
  schedule->UdSentFlag(times, true);
  return CreateSuccessReply();
}

}  // namespace velk
