/*
 * Carries the outcome of an address scan as texts: the setters fill in the identity, and
 * ToStringList turns it, together with the result code, into a success or a failure list.
 */
#include "polling/RS485DeviceResults.h"

#include "devicedef/DeviceInfo.h"

namespace velk {

RS485DeviceScanInfo::RS485DeviceScanInfo(const DeviceInfo* info, int resultCode)
    : result_code_(resultCode) {
  SetFromDeviceInfo(info);
}

// A null definition leaves the texts as they were. Of several models the first one counts; with no
// model the model texts stay untouched, so a freshly built result with code 0 ends as code 5 in
// ToStringList.
void RS485DeviceScanInfo::SetFromDeviceInfo(const DeviceInfo* info) {
  if (info == nullptr) return;
  manufacturer_ = info->manufacturer;
  if (!info->models.empty()) {
    model_ = info->models.front().model;
    model_version_ = info->models.front().version;
  }
  device_type_ = info->type;
  sub_type_ = info->sub_type;
}

void RS485DeviceScanInfo::SetIdentity(const std::string& manufacturer, const std::string& model,
                                      const std::string& version, const std::string& type,
                                      const std::string& subType) {
  manufacturer_ = manufacturer;
  model_ = model;
  model_version_ = version;
  device_type_ = type;
  sub_type_ = subType;
}

void RS485DeviceScanInfo::ToStringList(std::vector<std::string>* list) const {
  if (list == nullptr) return;
  if (result_code_ != 0) {
    list->push_back("FAILURE");
    list->push_back(std::to_string(result_code_));
    return;
  }
  // Version, serial number and sub type may be empty. They are pushed all the same, so each text
  // keeps its place in the list.
  if (!manufacturer_.empty() && !model_.empty() && !device_type_.empty()) {
    AppendSuccessList(list);
    return;
  }
  list->clear();
  list->push_back("FAILURE");
  list->push_back("5");
}

void RS485DeviceScanInfo::AppendSuccessList(std::vector<std::string>* list) const {
  list->push_back("SUCCESS");
  list->push_back(manufacturer_);
  list->push_back(model_);
  list->push_back(model_version_);
  list->push_back(serial_number_);
  list->push_back(device_type_);
  list->push_back(sub_type_);
}

}  // namespace velk
