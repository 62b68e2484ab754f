/*
 * Reads and writes single properties of ECHONET Lite devices, and resets storage batteries by
 * sending a fixed write to each unit in the settings. Requests are tables of named texts that the
 * logging manager carries out. Read and write fill theirs from the numbered positions of
 * requestData and refuse it when a text is empty. The reset builds the same five keys itself and
 * reports one result for the whole set of units.
 */
#include "commands/EchonetCommands.h"

#include "messages/CommandDocumentBuilder.h"
#include "polling/LoggingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataDeviceList.h"

namespace velk {

namespace {

// The keys of the positions "1", "2", ...; a write has the fifth.
const char* const kKeys[] = {"ClassCode", "MakerCode", "Serial", "EPC", "WriteData"};
// These counts take a leading part of kKeys, so the order of that array is the order of the
// positions in the request; moving a name changes what the tool's numbers mean.
constexpr size_t kReadKeys = 4;
constexpr size_t kWriteKeys = 5;
const char kResetFailed[] = "蓄電池リセットにてEPC書き込みに失敗しました。";

// The first `count` keys, each "" unless a child of requestData has its position.
EchonetRequest ParsePositions(const ReceiveRequestCommand& command, size_t count) {
  EchonetRequest request;
  const std::map<std::string, std::string> parameters = command.GetParameters();
  for (size_t i = 0; i < count; ++i) {
    const auto found = parameters.find(std::to_string(i + 1));
    // The key is stored even when the position is missing, which is what lets AnyEmpty notice it.
    // Position "4" lands in kKeys[3], "EPC".
    request[kKeys[i]] = found == parameters.end() ? std::string() : found->second;
  }
  return request;
}

// Sees only keys that are in the table, so it depends on ParsePositions having entered the full
// set.
bool AnyEmpty(const EchonetRequest& request) {
  for (const auto& entry : request) {
    if (entry.second.empty()) return true;
  }
  return false;
}

// The reply holds the success flag and the id, with neither a reply code nor data.
std::shared_ptr<SendReplyCommand> Bare(const ReceiveRequestCommand& command, bool success) {
  return std::make_shared<SendReplyCommand>(
      CreateCommandResponseDocument(success, command.GetId(), nullptr, nullptr));
}

}  // namespace

EchonetRequest ReadFromEchonetDeviceCommand::ParseRequestData() const {
  return ParsePositions(*this, kReadKeys);
}

std::shared_ptr<SendReplyCommand> ReadFromEchonetDeviceCommand::Execute() {
  const EchonetRequest request = ParseRequestData();
  if (AnyEmpty(request)) return CreateErrorReply("400", "Parameter error.");
  const std::string value = LoggingManager::GetInstance()->GetEchonetValueText(request);
  // An empty value text means the read failed. The reply then has the failure flag but still
  // contains one record, with an empty text.
  return std::make_shared<SendReplyCommand>(
      CreateCommandResponseDocument(!value.empty(), id_, nullptr, CreateRecordData({value})));
}

EchonetRequest WriteToEchonetDeviceCommand::ParseRequestData() const {
  return ParsePositions(*this, kWriteKeys);
}

std::shared_ptr<SendReplyCommand> WriteToEchonetDeviceCommand::Execute() {
  const EchonetRequest request = ParseRequestData();
  if (AnyEmpty(request)) return Bare(*this, false);
  // A result other than 0 counts as success.
  return Bare(*this, LoggingManager::GetInstance()->ExecuteEchonetRequest(request) != 0);
}

// Appends one write per unit and returns false when the settings have no such units. Empty slots
// in the list are skipped.
bool ResetStorageBatteryCommand::CreateWriteRequests(std::vector<EchonetRequest>* requests) {
  const auto deviceList = SystemSettingXmlManager::GetInstance()->GetDeviceList();
  if (!deviceList) return false;
  const auto& units = deviceList->house_hold_solar_power_generation_device_list_;
  if (!units || units->entries_.empty()) return false;
  for (const auto& unit : units->entries_) {
    if (!unit) continue;
    // The keys must match those of an ordinary write, as both go to the same call; only the serial
    // number differs from unit to unit.
    requests->push_back({{"ClassCode", "0x79"},
                         {"MakerCode", "0x000C2B"},
                         {"Serial", unit->serial_number_},
                         {"EPC", "0xF1"},
                         {"WriteData", "0xFF"}});
  }
  return true;
}

std::shared_ptr<SendReplyCommand> ResetStorageBatteryCommand::Execute() {
  std::vector<EchonetRequest> requests;
  bool success = CreateWriteRequests(&requests);
  if (success) {
    // Every unit is written, whatever the ones before answered.
    for (const EchonetRequest& request : requests) {
      // Only a result of 1 counts. With three units and a failure at the second, the third is
      // still written and the reply is the 500 error.
      if (LoggingManager::GetInstance()->ExecuteEchonetRequest(request) != 1) success = false;
    }
  }
  if (!success) return CreateErrorReply("500", kResetFailed);
  return Bare(*this, true);
}

}  // namespace velk
