/*
 * Answers questions about the devices on the channels: the serial number of one, the definition
 * that answers at an address, and which configured devices are connected. The first two turn
 * requestData into a key table with ParseAddressKeys and hand it to the logging manager; they
 * differ in whether an empty child is kept. Failures at the device are reported as record texts
 * inside a success reply, whereas missing parameters or unfinished settings give an error reply.
 */
#include "commands/DeviceIdentityCommands.h"

#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>

#include <cstdio>
#include <vector>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringConstDeviceAccess.h"
#include "polling/LoggingManager.h"
#include "polling/RS485DeviceResults.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

namespace {

const char kSerialTag[] = "GetDevSrlRqCmd";
const char kConnectionInfoTag[] = "GetDevConInfRqCmd";

// Fills the address key table from the children of `requestData` by their x attribute; a later
// child replaces an earlier one.
void ParseAddressKeys(const Poco::XML::Node* requestData, bool keepEmpty,
                      std::map<std::string, std::string>& keys) {
  // The table then stays empty, which the connection query later rejects as a parameter error.
  if (requestData == nullptr) return;
  // Maps the position number in the request to the key the polling side uses: a child with x "2"
  // and text "5" stores "5" under the 485 address key.
  const std::pair<const char*, const std::string*> kKeys[] = {
      {"1", &kDeviceAccessChannelNumber}, {"2", &kDeviceAccess485Address},
      {"3", &kDeviceAccessModbusAddress}, {"4", &kDeviceAccessManufacture},
      {"5", &kDeviceAccessModelName},     {"6", &kDeviceAccessModelVersion},
  };
  for (const Poco::XML::Node* child = requestData->firstChild(); child != nullptr;
       child = child->nextSibling()) {
    if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
    const auto* element = static_cast<const Poco::XML::Element*>(child);
    // A child without the attribute yields an empty text, matches no row and is ignored, like one
    // with an unknown number.
    const std::string x = element->getAttribute("x");
    for (const auto& [number, key] : kKeys) {
      if (x != number) continue;
      const std::string text = element->innerText();
      // For two children with x "4", the second one empty, keeping empties overwrites the first
      // text with "", while dropping them leaves the first in place.
      if (keepEmpty || !text.empty()) keys[*key] = text;
      break;
    }
  }
}

// Looks a key up without inserting it, so logging an absent key does not change the table passed
// on afterwards.
std::string Lookup(const std::map<std::string, std::string>& keys, const std::string& key) {
  const auto it = keys.find(key);
  return it == keys.end() ? std::string() : it->second;
}

}  // namespace

void GetDeviceSerialRequestCommand::ParseRequestData(KeyTable& keys) const {
  ParseAddressKeys(request_data_, true, keys);
}

std::shared_ptr<SendReplyCommand> GetDeviceSerialRequestCommand::Execute() {
  KeyTable keys;
  ParseRequestData(keys);
  VELK_LOG_D(kSerialTag, "[" + Lookup(keys, kDeviceAccessManufacture) + "]");
  const auto result = LoggingManager::GetInstance()->GetSrlFromDev(keys);
  // No result at all counts as a serial that could not be taken.
  const int code = result ? result->GetResultCode() : 4;
  // Code 0 alone is a success and carries the serial number; another code is returned as text in
  // its place, which is "4" when there was no result.
  if (code == 0)
    return CreateSuccessReply(CreateRecordData({kCommandStatusSuccess, result->GetSerialNumber()}));
  return CreateSuccessReply(CreateRecordData({kCommandStatusFailure, std::to_string(code)}));
}

void GetDeviceConnectionInfoRequestCommand::ParseRequestData(KeyTable& keys) const {
  // Empty children are dropped so that the count test in Execute catches an empty parameter as
  // well as a missing one.
  ParseAddressKeys(request_data_, false, keys);
}

std::shared_ptr<SendReplyCommand> GetDeviceConnectionInfoRequestCommand::Execute() {
  KeyTable keys;
  ParseRequestData(keys);
  // Model name and model version are left out of this check, so a scan may run without them.
  for (const std::string* key : {&kDeviceAccessManufacture, &kDeviceAccess485Address,
                                 &kDeviceAccessModbusAddress, &kDeviceAccessChannelNumber}) {
    if (keys.count(*key) == 0) return CreateErrorReply(kReplyCode400, "Parameter error.");
  }
  VELK_LOG_D(kConnectionInfoTag, "[" + Lookup(keys, kDeviceAccessManufacture) + "]");
  const auto scan = LoggingManager::GetInstance()->ScanDevice(keys);
  std::vector<std::string> texts;
  if (scan) {
    VELK_LOG_D(kConnectionInfoTag, "Rt [" + std::to_string(scan->GetResultCode()) + "]");
    scan->ToStringList(&texts);
  }
  // Covers both a missing scan result and one that lists no texts, so the tool still receives a
  // status and a code.
  if (texts.empty()) texts = {kCommandStatusFailure, "5"};
  return CreateSuccessReply(CreateRecordData(texts));
}

std::shared_ptr<SendReplyCommand> DeviceComConfirmRequestCommand::Execute() {
  // Refused before a device is contacted.
  if (SystemSettingXmlManager::GetInstance()->GetCommunicationState() == 1) {
    return CreateErrorReply(kReplyCode401, "The setting has not been completed.");
  }
  std::vector<std::shared_ptr<RS485DeviceConnectionResult>> results;
  LoggingManager::GetInstance()->ConfirmDeviceConnection(results);
  std::vector<std::string> texts;
  for (const auto& result : results) {
    // Devices that did not answer are left out of the reply, so with none connected it is a
    // success with an empty list.
    if (!result || result->GetConnected() == 0) continue;
    char text[32];
    // Channel 1 and address 12 give "01_12". Larger numbers are not cut, and 32 characters are
    // enough for two full 32-bit values.
    std::snprintf(text, sizeof text, "%02d_%02d", result->GetChannelNumber(), result->GetAddress());
    texts.emplace_back(text);
  }
  return CreateSuccessReply(CreateRecordData(texts));
}

}  // namespace velk
