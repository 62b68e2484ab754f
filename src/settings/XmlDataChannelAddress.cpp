/*
 * Parses one device address of a channel and finds the address that belongs to a household solar
 * device. Parse validates the address number first, because that alone decides whether the record
 * exists, and then copies the child elements into typed fields; a bad value further down is logged
 * but does not reject the address. FindVirtualPcsAddress joins two sources: the raw settings tree
 * maps a serial number to an address text, and the parsed records map that text to an address.
 */
#include "settings/XmlDataChannelAddress.h"

#include <cmath>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/XmlDataEntryRules.h"

namespace velk {

namespace {

const std::string kLogTag = "XmlDatChAddr";

const std::string kIdentificationNumber = "identificationNumber";
const std::string kHouseHoldListPath = "deviceList/houseHoldSolarPowerGenerationDeviceList";

constexpr double kMinDeviceId = 1;
constexpr double kMaxDeviceId = 255;

// Every child with a non-empty text adds its id, whatever the child's name.
void InsertIds(const XmlNode& list, std::set<uint32_t>& ids) {
  for (const auto& item : list.children) {
    // The set drops duplicate ids and keeps them sorted, and a repeated list element adds to the
    // ids already there.
    if (!item->text.empty()) ids.insert(XmlDataEntryRules::ReadUnsigned(item->text));
  }
}

}  // namespace

std::unique_ptr<const XmlDataChannelAddress> XmlDataChannelAddress::Parse(const XmlNode& node) {
  if (node.name != kChannelKeyAddress) return nullptr;
  auto record = std::make_unique<XmlDataChannelAddress>();
  // The number starts at 0, which is below kMinNo, so an attribute that sets nothing ends in the
  // rejection below.
  XmlDataEntryRules::ReadIntIfSet(node.GetAttribute(kChannelKeyAddressNo), record->no_);
  if (record->no_ < kMinNo || record->no_ > kMaxNo) {
    VELK_LOG_D(kLogTag, "no_ value is out of range.");
    return nullptr;
  }

  for (const auto& childPtr : node.children) {
    const XmlNode& child = *childPtr;
    const std::string& name = child.name;
    const std::string& text = child.text;
    if (name == kChannelKeyDeviceId) {
      // The text is stored before the check and stays as it is even when the id is out of range;
      // the check only logs.
      record->device_id_ = text;
      if (!text.empty()) {
        // Compared as a truncated double: a huge or non-finite text must not be cast to int.
        const double id = std::trunc(XmlDataEntryRules::ReadDouble(text));
        // The condition is negated on purpose of NaN: both comparisons are false for it, so it
        // lands in the out-of-range branch, which a test for below or above the bounds would miss.
        if (!(id >= kMinDeviceId && id <= kMaxDeviceId)) {
          VELK_LOG_D(kLogTag, "dev_id value is out of range.");
        }
      }
    } else if (name == kChannelKeyDeviceName) {
      record->device_name_ = text;
    } else if (name == kChannelKeyEnableMeasurementTime) {
      XmlDataEntryRules::ReadIntIfSet(text, record->enable_measurement_time_);
    } else if (name == kChannelKeyEnableErrorTime) {
      XmlDataEntryRules::ReadIntIfSet(text, record->enable_error_time_);
    } else if (name == kChannelKeyModbusAddress) {
      XmlDataEntryRules::ReadIntIfSet(text, record->modbus_address_);
    } else if (name == kChannelKeyErrorWaitingTime) {
      XmlDataEntryRules::ReadIntIfSet(text, record->error_waiting_time_);
    } else if (name == kChannelKeyIpAddressHostAddress) {
      XmlDataEntryRules::ReadIntIfSet(text, record->ip_address_host_address_);
    } else if (name == kChannelKeyUnitId) {
      XmlDataEntryRules::ReadIntIfSet(text, record->unit_id_);
    } else if (name == kDeviceEntryKeyType) {
      record->type_ = text;
    } else if (name == kDeviceEntryKeySubtype) {
      record->subtype_ = text;
    } else if (name == kDeviceEntryKeyManufacturer) {
      record->manufacturer_ = text;
    } else if (name == kDeviceEntryKeyModel) {
      record->model_ = text;
    } else if (name == kDeviceEntryKeyModelVersion) {
      record->model_version_ = text;
    } else if (name == kDeviceEntryKeyDeviceSettingFile) {
      // An empty element keeps a file name read earlier, unlike the other text fields, which an
      // empty element clears.
      if (!text.empty()) record->device_setting_file_ = text;
    } else if (name == kDeviceEntryKeyDatabit) {
      XmlDataEntryRules::ReadIntIfSet(text, record->databit_);
    } else if (name == kDeviceEntryKeyStopbit) {
      XmlDataEntryRules::ReadIntIfSet(text, record->stopbit_);
    } else if (name == kDeviceEntryKeyParity) {
      XmlDataEntryRules::ReadIntIfSet(text, record->parity_);
    } else if (name == kDeviceEntryKeyComInterval) {
      XmlDataEntryRules::ReadUnsignedIfSet(text, record->com_interval_);
      // Unsigned, so a negative interval fails the check as well.
      if (record->com_interval_ > kMaxComInterval) {
        VELK_LOG_D(kLogTag, "com_interval_ value is out of range.");
        // Only the interval falls back to 0 and the address itself is kept: 31 stays 31, 32
        // becomes 0.
        record->com_interval_ = 0;
      }
    } else if (name == kDeviceEntryKeyComIntervalUnit) {
      XmlDataEntryRules::ReadIntIfSet(text, record->com_interval_unit_);
    } else if (name == kDeviceEntryKeyIgnoreMeasurementList) {
      InsertIds(child, record->ignore_measurement_list_);
    } else if (name == kDeviceEntryKeyApplyPowerRatioList) {
      InsertIds(child, record->apply_power_ratio_list_);
      // The check spares the walk over the set when debug logging is off.
      if (LoggerLog::IsEnabled(kLogLevelD)) {
        for (uint32_t id : record->apply_power_ratio_list_) {
          VELK_LOG_D(kLogTag, "applyPowerRatioList address:" + std::to_string(id));
        }
      }
    } else if (name == kDeviceEntryKeySelfConsumptionControlEnabled) {
      XmlDataEntryRules::ReadIntIfSet(text, record->self_consumption_control_enabled_);
    } else if (name == kDeviceEntryKeyComEnabled) {
      XmlDataEntryRules::ReadIntIfSet(text, record->com_enabled_);
    } else if (name == kIdentificationNumber) {
      record->identification_number_ = text;
    }
  }
  return record;
}

std::shared_ptr<const XmlDataChannelAddress> XmlDataChannelAddress::FindVirtualPcsAddress(
    const std::string& serialNumber, const AddressVector* addresses, const XmlNode* settingsRoot) {
  if (addresses == nullptr || settingsRoot == nullptr) return nullptr;
  const XmlNode* devices = settingsRoot->Find(kHouseHoldListPath);
  if (devices == nullptr) return nullptr;

  std::string addressText;
  for (const auto& device : devices->children) {
    // The search does not stop at a match, so the last device with this serial number decides,
    // even if its address text is empty.
    if (device->GetChildText(kEchonetListKeySerialNumber) == serialNumber) {
      addressText = device->GetChildText(kEchonetListKeyVirtualPcsCommunicationAddress);
    }
  }
  // Covers both an unknown serial number and a device that has no virtual PCS address.
  if (addressText.empty()) return nullptr;

  for (const auto& address : *addresses) {
    // The first address with the number wins. The returned pointer shares ownership, so the record
    // outlives the vector it came from.
    if (address && std::to_string(address->no_) == addressText) return address;
  }
  return nullptr;
}

}  // namespace velk
