// The discovery of the ECHONET channel: new devices recorded in channel 4 of SystemSetting.xml
// with their definition file, a controller for every recorded device, and the plant's start-up
// date and serial numbers read from the devices.

#include <Poco/Exception.h>

#include <ctime>
#include <exception>
#include <set>

#include "core/DeviceUtility.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperationFactory.h"
#include "echonet/EchonetLoggingInfoDevice.h"
#include "polling/EchonetChannelController.h"
#include "polling/EchonetDeviceController.h"
#include "polling/LoggingManager.h"
#include "polling/MeasurementValueManager.h"
#include "server/SummaryChannel.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannelList.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDataGeneral.h"

namespace velk {

namespace {

const char kDeviceInfoTag[] = "ENDevXML";
const char kMakerCode[] = "0x000C2B";
const char kSolarClass[] = "0x79";
const char kBatteryClass[] = "0x7D";

void AppendChild(XmlNode* parent, const std::string& name, const std::string& text) {
  auto child = std::make_unique<XmlNode>(name);
  child->SetText(text);
  parent->children.push_back(std::move(child));
}

// The address element of channel 4 with the children in their fixed order.
std::unique_ptr<XmlNode> AddressElement(const std::string& no,
                                        const std::vector<std::string>& texts) {
  // The texts are matched to these names by position alone, so a name added, removed or moved here
  // needs the same change in both functions that pass the texts.
  static const char* const kChildren[] = {"deviceId",
                                          "deviceName",
                                          "enable_measurement_time",
                                          "enable_error_time",
                                          "modbusAddress",
                                          "errorWaitingTime",
                                          "ipAddressHostAddress",
                                          "unitId",
                                          "type",
                                          "subtype",
                                          "manufacturer",
                                          "model",
                                          "modelVersion",
                                          "deviceSettingFile",
                                          "databit",
                                          "stopbit",
                                          "parity",
                                          "comInterval",
                                          "comIntervalUnit",
                                          "ignoreMeasurementList",
                                          "comEnabled",
                                          "identificationNumber"};
  auto element = std::make_unique<XmlNode>("address");
  element->SetAttribute("no", no);
  for (size_t i = 0; i < std::size(kChildren); ++i) {
    // A list of texts that is too short leaves the remaining children present but empty; texts
    // beyond the last name are ignored.
    AppendChild(element.get(), kChildren[i], i < texts.size() ? texts[i] : "");
  }
  return element;
}

// Accepts a null node so that calls can be nested without a check between them. The first child of
// that name wins, and the pointer is valid as long as the tree it points into.
const XmlNode* ChildNamed(const XmlNode* node, const std::string& name) {
  if (node == nullptr) return nullptr;
  for (const auto& child : node->children) {
    if (child && child->name == name) return child.get();
  }
  return nullptr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Builds the keys that FindTarget looks up, without "WriteData", since these requests just read.
EchonetChannelController::Request Query(const std::string& classCode, const std::string& serial,
                                        const std::string& epc) {
  return {{"ClassCode", classCode}, {"MakerCode", kMakerCode}, {"Serial", serial}, {"EPC", epc}};
}

std::string Ask(const std::string& classCode, const std::string& serial, const std::string& epc) {
  return LoggingManager::GetInstance()->GetEchonetValueText(Query(classCode, serial, epc));
}

}  // namespace

// An exception ends this run and is logged; the timer stays in place, so the next period tries
// again. Poco's exceptions derive from std::exception and are caught here too.
void EchonetChannelController::OnTimer(Poco::Timer& /*timer*/) {
  try {
    Discover();
  } catch (const std::exception& e) {
    LoggerLog::E(kLogTag, std::string("OnTimer err[") + e.what() + "]");
  }
}

// Takes each discovered device through two stages: a device without an address in channel 4 is
// recorded in the settings first, then a device without a controller gets one. The start-up date
// and the serials are filled in last, when the controllers for this run have been appended.
void EchonetChannelController::Discover() {
  const EchonetLite::DeviceInfoList devices = access_->DiscoverENDev();
  if (!devices || devices->empty()) return;
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  const auto channelList = settings->GetChannelList();
  if (!channelList || channelList->GetChannels().empty()) return;
  int max = channelList->GetMaxDeviceId();
  std::shared_ptr<const XmlDataChannel> channel4;
  for (const auto& channel : channelList->GetChannels()) {
    if (channel && channel->no_ == kChannelNumber) channel4 = channel;
  }
  // Points into channel4, which therefore has to stay held for the whole run.
  const AddressVector* addresses = channel4 ? &channel4->GetAddressList() : nullptr;
  // Numbering goes on after the recorded addresses: with 3 of them the next number is 4.
  int freeNo = addresses ? static_cast<int>(addresses->size()) + 1 : 1;

  for (const auto& device : *devices) {
    // The identification number is half of the key by which ChkRecordDev and ChkLgDev recognise a
    // device, so a device without one cannot be tracked and is passed over.
    if (!device || device->identification_number_.empty()) continue;
    VELK_LOG_D(kLogTag, "Type[" + device->device_type_ + "] Model[" + device->model_ + "] Ver[" +
                            device->version_ + "] ManufactureCode[" + device->manufacturer_code_ +
                            "] IdentificationNo[" + device->identification_number_ + "]");
    std::shared_ptr<const XmlDataChannelAddress> address = ChkRecordDev(device, addresses);
    std::shared_ptr<const XmlDataChannelAddress> meterAddress;
    if (!address) {
      const std::string file =
          FindDeviceXml(device->model_, device->class_group_code_, device->class_code_,
                        device->manufacturer_code_, device->version_);
      // Without a matching definition file the device is neither recorded nor given a controller
      // in this run; a later run looks again.
      if (file.empty()) continue;
      std::unique_ptr<XmlNode> element =
          CreateAddressElement(std::to_string(freeNo), std::to_string(max + 1), file, *device);
      // Parsed before the update below, which takes the element away by move. The copy made from
      // the result is not const, so its number can still be corrected.
      std::unique_ptr<const XmlDataChannelAddress> parsed = XmlDataChannelAddress::Parse(*element);
      if (!parsed) continue;
      auto record = std::make_shared<XmlDataChannelAddress>(*parsed);
      const int oldMax = max;
      std::string outNo;
      // A failed update ends the whole run, including the start-up date and the serials.
      // Controllers added for earlier devices stay in the list.
      if (!settings->UpdateEchonetDeviceList(std::move(element), device->serial_, max, "", outNo)) {
        return;
      }
      // max is changed by the update, and a higher value marks a new entry. If it did not grow,
      // the address number was not used up and serves the next new device.
      if (max > oldMax) ++freeNo;
      // The settings may report another number than the one proposed; the record follows it,
      // because the meter entry below refers to the device by this number.
      if (!outNo.empty()) record->no_ = StringUtil::ToInt(outNo);
      address = record;
      // A newly entered device with a revision gets a second address, for its universal meter.
      // Example: with 3 addresses and max 7 the device is proposed as number 4 with id 8; once the
      // update has raised max to 8, the meter is proposed as number 5 with id 9, and freeNo ends
      // at 6.
      if (device->revision_ != -1 && max > oldMax) {
        std::unique_ptr<XmlNode> meter =
            CreateUniversalMeterAddressElement(std::to_string(freeNo), std::to_string(max + 1));
        // Two equal elements are built because one is moved into the settings while the other is
        // parsed for the controller.
        const std::unique_ptr<XmlNode> meterCopy =
            CreateUniversalMeterAddressElement(std::to_string(freeNo), std::to_string(max + 1));
        std::unique_ptr<const XmlDataChannelAddress> meterParsed =
            XmlDataChannelAddress::Parse(*meterCopy);
        if (meterParsed) meterAddress = std::move(meterParsed);
        std::string meterOutNo;
        if (!settings->UpdateEchonetDeviceList(std::move(meter), "", max,
                                               std::to_string(address->no_), meterOutNo)) {
          return;
        }
        ++freeNo;
      }
    }
    if (device->revision_ != -1) {
      if (!meterAddress) {
        // Reached when no meter address was made above, as for a device recorded in an earlier
        // run; the recorded addresses are then searched by the device's serial.
        meterAddress = XmlDataChannelAddress::FindVirtualPcsAddress(device->serial_, addresses);
      }
      if (!meterAddress || address->no_ == 0) {
        VELK_LOG_D(kLogTag, "VirtualPCS not found.");
      } else if (!ChkLgDev(device, GetDeviceControllers())) {
        AddController(EchonetLoggingInfoDevice::CreateForUniversalMeter(meterAddress), device);
      }
    }
    // The list is fetched again, so a device that appears twice in one discovery result is found
    // here the second time and gets no second controller.
    if (!ChkLgDev(device, GetDeviceControllers())) {
      if (auto info = EchonetLoggingInfoDevice::CreateFromXmlDatAddr(channel4, address)) {
        AddController(info, device);
      }
    }
  }
  FillStartupDate();
  FillDeviceSerials();
}

// A null info adds nothing, so callers may pass on a failed creation unchecked. The append comes
// last because it makes the controller visible to the access cycle, and by then its summary and
// measurement devices are registered.
void EchonetChannelController::AddController(
    const std::shared_ptr<EchonetLoggingInfoDevice>& info,
    const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& device) {
  if (!info) return;
  auto controller = std::make_shared<EchonetDeviceController>(info, device, access_);
  // Null when the settings had no channel 4 at construction; the device is then polled without a
  // summary entry.
  if (summary_channel_) summary_channel_->AddDevice(controller->GetSummaryDevice());
  MeasurementValueManager::GetInstance()->RegisterDevice(controller->GetMeasurementDevice());
  AppendDeviceController(controller);
}

void EchonetChannelController::FillStartupDate() {
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  const auto general = settings->GetGeneral();
  // A date that is already set is kept, so the devices are no longer asked once it has been found.
  if (general && !general->pv_startup_date_.empty()) return;
  const auto deviceList = settings->GetDeviceList();
  if (!deviceList) return;
  // The first entry of the list whose device answers "0x00" or "0x02" for the EPC.
  const auto interconnected = [](const auto& list, const char* classCode, const char* epc) {
    if (!list) return false;
    for (const auto& entry : list->entries_) {
      if (!entry) continue;
      const std::string answer = Ask(classCode, entry->serial_number_, epc);
      // The answer is compared as text, so another spelling of the same number does not count. The
      // first match ends the loop and spares the remaining devices a read.
      if (answer == "0x00" || answer == "0x02") return true;
    }
    return false;
  };
  // The storage batteries are asked just when no solar device gave a matching answer.
  const bool found =
      interconnected(deviceList->house_hold_solar_power_generation_device_list_, kSolarClass,
                     "0xD0") ||
      interconnected(deviceList->storage_battery_device_list_, kBatteryClass, "0xDB");
  if (!found) return;
  // The date is the local day on which discovery first sees such an answer; it is not read from
  // the device. Its ten characters and the terminator fit the buffer of 16.
  const std::time_t now = TimeStamp().EpochSeconds();
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof(date), "%Y-%m-%d", &local);
  settings->UpdatePvStartupDate(date);
}

// Asks just the first entry of each device list, and runs again with each discovery that gets this
// far, so the settings receive fresh values each time.
void EchonetChannelController::FillDeviceSerials() {
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  const auto deviceList = settings->GetDeviceList();
  if (!deviceList) return;
  const auto& solarList = deviceList->house_hold_solar_power_generation_device_list_;
  const auto& batteryList = deviceList->storage_battery_device_list_;
  const auto solar =
      solarList && !solarList->entries_.empty() ? solarList->entries_.front() : nullptr;
  const auto battery =
      batteryList && !batteryList->entries_.empty() ? batteryList->entries_.front() : nullptr;
  if (!solar && !battery) return;
  const std::string pelmoSerial = DeviceUtility::GetSubstrateCode();
  std::string pcsSerial;
  std::string batterySerial;
  std::string revision;
  // 26 characters: "0x" and a twelve-byte serial, its first and its last six characters.
  const auto takeSerials = [&](const std::string& classCode, const std::string& serial) {
    const std::string answer = Ask(classCode, serial, "0x8D");
    // The length check covers both halves: digits 2 to 13 give the first six characters and digits
    // 14 to 25 the last six. A shorter answer leaves both serials as they were.
    if (answer.size() > 25) {
      pcsSerial = DecodeAnswerText(answer, 2, 12);
      batterySerial = DecodeAnswerText(answer, 14, 12);
    }
  };
  if (battery) {
    takeSerials(kBatteryClass, battery->serial_number_);
    const std::string product = Ask(kBatteryClass, battery->serial_number_, "0x8C");
    if (product.size() > 2) {
      // Just the first byte counts: "0x4142" gives "A". A letter other than A or B is dropped, so
      // the settings receive one of the two or an empty text.
      revision = DecodeAnswerText(product, 2, 2);
      if (revision != "A" && revision != "B") revision.clear();
    }
  }
  // The battery's answer takes precedence; the solar device is asked when there is no battery or
  // its answer gave neither serial.
  if (pcsSerial.empty() && batterySerial.empty() && solar) {
    takeSerials(kSolarClass, solar->serial_number_);
  }
  settings->UpdateEchonetDeviceInfo(pcsSerial, batterySerial, pelmoSerial, revision);
}

// Walks the digits in pairs. For "0x303100" with from 2 and count 6, the pairs 30 and 31 give "01"
// and the pair 00 ends the text. An answer shorter than asked for gives what is there, and a
// `from` past its end gives "".
std::string EchonetChannelController::DecodeAnswerText(const std::string& answer, size_t from,
                                                       size_t count) {
  std::string text;
  // Both conditions test i + 1, so a single digit left over at the end of the answer or of the
  // range is not read.
  for (size_t i = from; i + 1 < answer.size() && i + 1 < from + count; i += 2) {
    const int high = HexDigit(answer[i]);
    const int low = HexDigit(answer[i + 1]);
    if (high < 0 || low < 0) break;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

// Identification number and type must both match, and the first such address is returned. Null
// means not recorded, which makes Discover create an entry. Empty numbers are refused because
// meter addresses are written without one and must not be taken for a device.
std::shared_ptr<const XmlDataChannelAddress> EchonetChannelController::ChkRecordDev(
    const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& device, const AddressVector* addresses) {
  if (!device || addresses == nullptr) return nullptr;
  if (device->identification_number_.empty()) {
    VELK_LOG_D(kLogTag, "ChkRecordDev : identification_no is empty.");
    return nullptr;
  }
  for (const auto& address : *addresses) {
    if (address && address->identification_number_ == device->identification_number_ &&
        address->type_ == device->device_type_) {
      return address;
    }
  }
  return nullptr;
}

// Compares the same two values as ChkRecordDev, but against the running controllers instead of the
// settings. Missing input also gives false, so a caller that adds on false has to check the device
// first, as Discover does.
bool EchonetChannelController::ChkLgDev(
    const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& device,
    const DeviceControllerListPtr& controllers) {
  if (!device || !controllers) {
    VELK_LOG_D(kLogTag, "ChkLgDev : EN_dev_inf OR dev_ctl_list is empty");
    return false;
  }
  for (const auto& controller : *controllers) {
    if (!controller) continue;
    const auto& info = controller->GetLoggingInfo();
    if (info && info->identification_number_ == device->identification_number_ &&
        info->type_ == device->device_type_) {
      return true;
    }
  }
  return false;
}

std::string EchonetChannelController::FindDeviceXml(const std::string& model,
                                                    uint8_t classGroupCode, uint8_t classCode,
                                                    const std::string& manufacturerCode,
                                                    const std::string& version) {
  // Model and version are joined the same way here and for the models of a file, so one lookup
  // tests both.
  const std::string key = model + "_" + version;
  const std::string directory = FileUtil::GetInstance()->GetDeviceXmlDir();
  for (const std::string& name : FileUtil::ListDirectory(directory)) {
    std::unique_ptr<XmlNode> root;
    try {
      // A file that cannot be parsed ends the search with "", unlike a file with another root
      // element, which is passed over. The device then stays unrecorded in this run.
      root = DeviceOperationFactory::ParseDefinitionFile(directory + "/" + name);
    } catch (const Poco::Exception& e) {
      // Poco's exception is caught ahead of std::exception, its base, because displayText() gives
      // the message that what() leaves out.
      LoggerLog::W(kDeviceInfoTag,
                   "ENDevXML Load err. file name:[" + name + "] msg:[" + e.displayText() + "]");
      return "";
    } catch (const std::exception& e) {
      LoggerLog::W(kDeviceInfoTag,
                   "ENDevXML Load err. file name:[" + name + "] msg:[" + e.what() + "]");
      return "";
    }
    if (!root || root->name != "lggrdev:EchonetLiteDevices") continue;
    const XmlNode* info =
        ChildNamed(ChildNamed(root.get(), "lggrdev:Device"), "lggrdev:DeviceInfo");
    if (info == nullptr) continue;
    // A file can list several models, each with its own version, and one match is enough. Of the
    // other fields the last one with text counts.
    std::set<std::string> models;
    std::string classGroupText;
    std::string classText;
    int32_t fileMaker = 0;
    bool makerValid = false;
    for (const auto& child : info->children) {
      if (!child || child->text.empty()) continue;
      if (child->name == "lggrdev:Model") {
        models.insert(child->text + "_" + child->GetAttribute("Version"));
      } else if (child->name == "lggrdev:ClassGroup") {
        classGroupText = child->text;
      } else if (child->name == "lggrdev:Class") {
        classText = child->text;
      } else if (child->name == "lggrdev:ManufacturerCode") {
        int32_t error = 0;
        fileMaker = StringUtil::ToInt(child->text, &error);
        // Kept apart from the number, because 0 alone would not tell a code of zero from a text
        // that could not be read.
        makerValid = error == 0;
      }
    }
    if (models.empty() || classGroupText.empty() || classText.empty() || !makerValid) continue;
    // Class group, class and maker are compared as numbers, while model and version must match as
    // text.
    if (models.count(key) != 0 && classGroupCode == StringUtil::ToInt(classGroupText) &&
        classCode == StringUtil::ToInt(classText) &&
        StringUtil::ToInt(manufacturerCode) == fileMaker) {
      const size_t extension = name.find(".xml");
      // The name is cut at the first ".xml", so "Sample.xml" gives "Sample"; this form is what
      // goes into deviceSettingFile.
      return extension == std::string::npos ? name : name.substr(0, extension);
    }
  }
  return "";
}

// The address number is written twice, as the attribute and as modbusAddress, and the device's
// serial becomes its name. Type and identification number carry the two values by which
// ChkRecordDev recognises the device, so they have to be stored unchanged.
std::unique_ptr<XmlNode> EchonetChannelController::CreateAddressElement(
    const std::string& addressNo, const std::string& deviceId, const std::string& fileName,
    const EchonetLite::EchonetDeviceInfo& device) {
  return AddressElement(addressNo, {deviceId,
                                    device.serial_,
                                    "1",
                                    "1",
                                    addressNo,
                                    "300",
                                    "",
                                    "",
                                    device.device_type_,
                                    "",
                                    device.manufacturer_code_,
                                    device.model_,
                                    device.version_,
                                    fileName,
                                    "",
                                    "",
                                    "",
                                    "",
                                    "",
                                    "",
                                    "",
                                    device.identification_number_});
}

// The name is made from the id, so id 9 gives "AutoInputPcs9" and differs between meters. Unlike a
// device's entry, this one fills in the line settings and comEnabled, and leaves the
// identification number empty.
std::unique_ptr<XmlNode> EchonetChannelController::CreateUniversalMeterAddressElement(
    const std::string& addressNo, const std::string& deviceId) {
  return AddressElement(addressNo, {deviceId,
                                    "AutoInputPcs" + deviceId,
                                    "1",
                                    "1",
                                    addressNo,
                                    "300",
                                    "",
                                    "",
                                    "UniversalMeter",
                                    "",
                                    kMakerCode,
                                    "AIPCS",
                                    "",
                                    "PVMeter01",
                                    "3",
                                    "2",
                                    "255",
                                    "0",
                                    "0",
                                    "",
                                    "1",
                                    ""});
}

}  // namespace velk
