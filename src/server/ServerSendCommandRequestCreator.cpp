/*
 * Builds the outgoing commands as ready requests. A factory method arranges its arguments as
 * children of a data element, Build adds the command name, a fresh id and the frame, and Wrap
 * turns the document into a reference-counted request. Ids come from one atomic counter and are
 * taken while building, so they follow the order of building, not of sending.
 * CreateSettingEditEndForLogger stands apart: it also empties two history databases, and it is the
 * one factory method that can return null.
 */
#include "server/ServerSendCommandRequestCreator.h"

#include <atomic>
#include <unordered_map>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/PackageVersionUtil.h"
#include "core/StringConst.h"
#include "messages/CommandDocumentBuilder.h"
#include "messages/ErrorRecordElement.h"
#include "messages/ListCombinedPowerHistoryDataElement.h"
#include "messages/ListDataElement.h"
#include "messages/ListNodCountDataElement.h"
#include "messages/ListOCHistoryDataElement.h"
#include "messages/ListORHistoryDataElement.h"
#include "messages/ListOcScheduleDataElement.h"
#include "messages/RecordDataElement.h"
#include "messages/RequestDataElement.h"
#include "messages/RequestXmlNodeDataElement.h"
#include "messages/ScheduleDataElement.h"
#include "messages/SimpleElement.h"
#include "messages/SunSummaryCreator.h"
#include "messages/XmlNodeDataElement.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OCHistoryDatabase.h"
#include "storage/ORHistoryDatabase.h"
#include "storage/OutputControlScheduleData.h"

namespace velk {

namespace {

const char kTag[] = "SvrSndCmdRqCtr";

// The one process-wide request id counter; unsigned, so it wraps from 4294967295 to 0.
std::atomic<std::uint32_t> g_next_request_id{1};

using RequestPtr = ServerSendCommandRequestCreator::RequestPtr;

// AutoPtr takes over the reference that comes with `new`, so no duplicate() is needed. The
// request's constructor fills in the URL from the settings; a caller who wants another one calls
// SetUrl afterwards.
RequestPtr Wrap(std::unique_ptr<PVXMLDocument> document) {
  return RequestPtr(
      new ServerSendCommandRequest(std::make_unique<SendRequestCommand>(std::move(document))));
}

// The frame with the ids of the loaded settings around the request data.
RequestPtr Build(const std::string& command, std::shared_ptr<PVXMLElement> requestData) {
  // The id is used up even when the request is later dropped unsent, so the server can see gaps:
  // if the request with id 5 is dropped, 4 is followed by 6.
  const std::string id = std::to_string(ServerSendCommandRequestCreator::TakeRequestId());
  return Wrap(CreateCommandRequestDocument(id, command, requestData));
}

std::shared_ptr<PVXMLElement> RequestData() { return std::make_shared<RequestDataElement>(); }

// `requestData` holding the solar summary block of the records.
std::shared_ptr<PVXMLElement> SummaryBlock(
    const ServerSendCommandRequestCreator::Records& records) {
  auto data = RequestData();
  data->AddChild(std::shared_ptr<PVXMLElement>(SunSummaryCreator::Create(records)));
  return data;
}

// A null time becomes an empty text, so the record made from it still exists and the records after
// it keep their positions.
std::string FormatTime(const std::shared_ptr<TimeStamp>& time, const char* pattern) {
  return time ? time->Format(pattern) : std::string();
}

// A device-definition file name as the server names it: a plain name inside the directory.
bool IsPlainFileName(const std::string& name) {
  // The name is later joined to a directory path. "a.xml" passes, "../a.xml" fails on its slash,
  // and ".." has no slash and so needs its own test.
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name) {
    // A std::string can hold a zero byte, but C file functions stop at it and would open a
    // different, shorter name. The backslash is refused on every platform.
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::uint32_t ServerSendCommandRequestCreator::TakeRequestId() {
  // fetch_add returns the value from before the addition: with the counter at 7 the caller gets 7
  // and 8 is left. Being one atomic step, it gives two threads different ids.
  return g_next_request_id.fetch_add(1);
}

void ServerSendCommandRequestCreator::SetNextRequestIdForTest(std::uint32_t next) {
  g_next_request_id = next;
}

RequestPtr ServerSendCommandRequestCreator::CreateReceiveLog(const Records& records) {
  return Build("ReceiveLog", SummaryBlock(records));
}

RequestPtr ServerSendCommandRequestCreator::CreateReceiveMeasurementData(const Records& records) {
  return Build("ReceiveMeasurementData", SummaryBlock(records));
}

RequestPtr ServerSendCommandRequestCreator::CreateReceiveErrorList(const Records& records) {
  return Build("ReceiveError", SummaryBlock(records));
}

RequestPtr ServerSendCommandRequestCreator::CreateReceiveError(const std::string& physicalId,
                                                               const std::string& level,
                                                               const std::string& code,
                                                               std::shared_ptr<TimeStamp> time,
                                                               const std::string& deviceName,
                                                               const std::string& deviceNumber) {
  // The single record carries number 1 and goes through the same summary block as a list, so the
  // command has the same name and shape as one from CreateReceiveErrorList.
  Records records{std::make_shared<ErrorRecordElement>(physicalId, level, code, std::move(time),
                                                       deviceName, deviceNumber, 1)};
  return Build("ReceiveError", SummaryBlock(records));
}

RequestPtr ServerSendCommandRequestCreator::CreateOutputContactChanged(const Records& records) {
  return Build("OutputContactChanged", SummaryBlock(records));
}

RequestPtr ServerSendCommandRequestCreator::CreateReceiveConfig(std::unique_ptr<XmlNode> settings) {
  // Null settings are no failure here: the command is still built, around an empty data element. A
  // caller who would rather send nothing has to test for null first, as
  // ServerSendManager::SendSystemSetting does.
  std::shared_ptr<PVXMLElement> data;
  if (settings) {
    data = std::make_shared<RequestXmlNodeDataElement>(std::move(settings));
  } else {
    data = RequestData();
  }
  return Build(kCommandNameReceiveConfig, data);
}

RequestPtr ServerSendCommandRequestCreator::CreateSettingEditEndForLogger() {
  // Read quietly: a plant without default settings is no file error of the system.
  std::unique_ptr<XmlNode> defaults =
      SystemSettingXmlManager::GetInstance()->LoadSystemSettingXmlNode(
          FileUtil::GetInstance()->GetDefaultSystemSettingPath(), true);
  if (!defaults) return RequestPtr();
  // Comes after the null check on purpose: the histories are only emptied once the default
  // settings are in hand. The two deletions do not depend on each other, and a failed one is
  // logged while the command is still built.
  if (!OCHistoryDatabase::GetInstance()->DeleteOCHistoryInfo()) {
    VELK_LOG_D(kTag, "Del OCtl His fail.");
  }
  if (!ORHistoryDatabase::GetInstance()->DeleteORHistoryInfo()) {
    VELK_LOG_D(kTag, "Del OVGR,UPR,RPR His fail.");
  }
  return Build(kCommandNameSettingEditEndForLogger,
               std::make_shared<RequestXmlNodeDataElement>(std::move(defaults)));
}

RequestPtr ServerSendCommandRequestCreator::CreateUpdateDeviceConfig(const std::string& fileName) {
  std::shared_ptr<PVXMLElement> data;
  if (IsPlainFileName(fileName)) {
    try {
      const std::string path = FileUtil::GetInstance()->GetDeviceXmlDir() + "/" + fileName;
      // A null root leaves `data` unset without a log line, while a Poco exception is logged
      // below. Exceptions of other kinds pass on to the caller.
      std::unique_ptr<XmlNode> root = XmlNode::ParseFileRoot(path, "lggrdev:Devices");
      if (root) data = std::make_shared<RequestXmlNodeDataElement>(std::move(root));
    } catch (const Poco::Exception& e) {
      LoggerLog::W(kTag, "CreateUpdateDeviceConfig read fail. [" + e.displayText() + "]");
    }
  } else {
    LoggerLog::W(kTag, "CreateUpdateDeviceConfig bad file name.");
  }
  // Three ways lead here without data: a refused name, a null root and a caught exception. In each
  // of them the command still goes out and uses up an id.
  if (!data) data = RequestData();
  return Build(kCommandNameUpdateDeviceConfig, data);
}

RequestPtr ServerSendCommandRequestCreator::CreateRelocateDevice(std::unique_ptr<XmlNode> node) {
  std::shared_ptr<PVXMLElement> data;
  if (node) {
    // This is a different element class from the RequestXmlNodeDataElement used for the settings
    // and device files, so the two should not be swapped.
    data = std::make_shared<XmlNodeDataElement>(std::move(node));
  } else {
    data = RequestData();
  }
  return Build("RelocateDevice", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateRelocateDeviceList(
    const std::vector<std::string>& list) {
  auto data = RequestData();
  // Numbers start at 1 and follow the list order: {"a", "b"} gives "a" number 1 and "b" number 2.
  // An empty text still takes a number, and an empty list leaves the data element without
  // children.
  int x = 1;
  for (const std::string& text : list)
    data->AddChild(std::make_shared<ListDataElement>(text, "", x++));
  return Build("RelocateDevice", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateReplaceConfig(const std::string& plantId,
                                                                const std::string& loggerId,
                                                                const std::string& serial) {
  auto data = RequestData();
  // The values are told apart by number alone: 1 is the plant, 2 the logger, 3 the serial.
  // Changing the order changes the meaning of the message.
  data->AddChild(std::make_shared<RecordDataElement>(plantId, 1));
  data->AddChild(std::make_shared<RecordDataElement>(loggerId, 2));
  data->AddChild(std::make_shared<RecordDataElement>(serial, 3));
  // Build would put the ids of the settings into the frame, so the id is taken and the document
  // framed here. Mind the argument order: the frame takes the logger id before the plant id, the
  // reverse of the records above. Both are strings, so the compiler would not notice a swap.
  const std::string id = std::to_string(TakeRequestId());
  return Wrap(CreateCommandRequestDocument(id, loggerId, plantId, "ReplaceConfig", data));
}

RequestPtr ServerSendCommandRequestCreator::CreateUpdateApplicationResponse(
    const std::string& status, const std::string& statusId, const std::string& detail) {
  auto data = RequestData();
  std::unordered_map<std::string, std::string> versions;
  PackageVersionUtil::GetPackageVersions(versions);
  int x = 1;
  // The map has no fixed order, so a package can have number 1 in one message and 3 in the next.
  // The `name` attribute says which package a version belongs to.
  for (const auto& [name, version] : versions) {
    auto record = std::make_shared<RecordDataElement>(version, x++);
    record->SetAttribute("name", name);
    data->AddChild(record);
  }
  // Status and detail follow the version records and are added even when their texts are empty.
  auto statusElement = std::make_shared<SimpleElement>("status", status);
  statusElement->SetAttribute("id", statusId);
  data->AddChild(statusElement);
  data->AddChild(std::make_shared<SimpleElement>("detail", detail));
  return Build("UpdateApplicationResponse", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateUpdateOutputControlSchedule(
    const std::string& date, const std::vector<std::shared_ptr<OutputControlScheduleData>>& rows) {
  auto data = RequestData();
  auto list = std::make_shared<ListOcScheduleDataElement>();
  list->SetAttribute("date", date);
  for (const auto& row : rows) {
    // A null row is skipped and leaves no gap, as the schedule elements carry no number. With no
    // usable rows the list is still sent, holding only its date.
    if (!row) continue;
    list->AddChild(std::make_shared<ScheduleDataElement>(
        std::to_string(row->control_rate_), row->time_.Format(TimeStamp::kCompactPattern)));
  }
  data->AddChild(list);
  return Build("UpdateOutputControlSchedule", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateUpdateOutputControlHistory(
    const std::vector<std::shared_ptr<OutputControlHistoryData>>& rows) {
  auto data = RequestData();
  // This method and the three after it share one shape: the rows go whole to a list element of
  // their own kind, which makes the records. Unlike the schedule above, nothing is filtered here,
  // so null rows reach that element.
  data->AddChild(std::make_shared<ListOCHistoryDataElement>(rows));
  return Build("UpdateOutputControlHistory", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateUpdateOvgrUprRprHistory(
    const std::vector<std::shared_ptr<OvgrRprHistoryData>>& rows) {
  auto data = RequestData();
  data->AddChild(std::make_shared<ListORHistoryDataElement>(rows));
  return Build("UpdateOvgrUprRprHistory", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateOfsUpdateCombinedPowerHistory(
    const std::vector<std::shared_ptr<CombinedPowerHistoryData>>& rows) {
  auto data = RequestData();
  data->AddChild(std::make_shared<ListCombinedPowerHistoryDataElement>(rows));
  return Build("OfsUpdateCombinedPowerHistory", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateOfsSendNodCount(
    const std::vector<std::shared_ptr<NodCountData>>& rows) {
  auto data = RequestData();
  data->AddChild(std::make_shared<ListNodCountDataElement>(rows));
  return Build("OfsSendNodCount", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateCalendarGetCommand(
    const std::shared_ptr<TimeStamp>& date, const std::string& value) {
  auto data = RequestData();
  // A null date gives an empty record 1, so the value stays record 2.
  data->AddChild(std::make_shared<RecordDataElement>(FormatTime(date, TimeStamp::kDatePattern), 1));
  data->AddChild(std::make_shared<RecordDataElement>(value, 2));
  return Build("CalendarGetCommand", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateGetUseParticularThreshold() {
  auto data = RequestData();
  // The time is that of building the command, not of sending it; a message that waits in the queue
  // carries the earlier time.
  data->AddChild(std::make_shared<SimpleElement>(
      "date", TimeStamp::Now()->Format(TimeStamp::kCompactPattern)));
  return Build("GetUseParticularThreshold", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateSendLoggerAlertMail(
    const std::string& level, const std::shared_ptr<TimeStamp>& time, const std::string& code,
    const std::string& description, const std::string& pcsName, const std::string& deviceName,
    const std::string& contactNumber, const std::string& contactName) {
  auto data = RequestData();
  // The order of this array is the message format: the loop below numbers the texts from 1, so the
  // level is 1, the time 2 and the contact name 8. Inserting a text in the middle would renumber
  // those after it. A null time keeps place 2 with an empty text.
  const std::string texts[] = {level,         FormatTime(time, TimeStamp::kCompactPattern),
                               code,          description,
                               pcsName,       deviceName,
                               contactNumber, contactName};
  int x = 1;
  for (const std::string& text : texts)
    data->AddChild(std::make_shared<RecordDataElement>(text, x++));
  return Build("SendLoggerAlertMail", data);
}

RequestPtr ServerSendCommandRequestCreator::CreateGetDeviceConfigList() {
  // The command has no arguments, so its data element stays empty.
  return Build(kCommandNameGetDeviceConfigList, RequestData());
}

}  // namespace velk
