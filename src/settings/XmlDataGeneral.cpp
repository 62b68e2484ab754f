/*
 * Fills one record from the children of the general block in a single pass, dispatching on the
 * element name. Plain settings are stored as text or flags, control blocks are built by their own
 * classes, and valid-time lists are collected window by window. Unknown names are skipped. Once
 * returned, a record is const; a variation is made by copying it and replacing the parts that
 * differ.
 */
#include "settings/XmlDataGeneral.h"

#include "core/StringConst.h"

namespace velk {
namespace {

const std::string kFlagOn = "1";
const std::string kFlagOff = "0";

// Appends to the given vector without clearing it, so several lists of the same kind add up in
// document order. A child for which Parse returns null is left out, which keeps null pointers out
// of the windows.
void AppendValidTimes(const XmlNode& list,
                      std::vector<std::shared_ptr<const XmlDataGeneralValidTime>>* windows) {
  for (const auto& child : list.children) {
    std::shared_ptr<const XmlDataGeneralValidTime> window = XmlDataGeneralValidTime::Parse(*child);
    if (window) windows->push_back(std::move(window));
  }
}

}  // namespace

std::unique_ptr<const XmlDataGeneral> XmlDataGeneral::Parse(const XmlNode& node) {
  if (node.name != kSystemSettingBlockGeneral) return nullptr;

  auto general = std::make_unique<XmlDataGeneral>();
  for (const auto& child_ptr : node.children) {
    const XmlNode& child = *child_ptr;
    const std::string& name = child.name;
    const std::string& text = child.text;

    if (name == kGeneralKeyLoggerIp) {
      general->logger_ip_ = text;
    } else if (name == kGeneralKeyLoggerDefaultGw) {
      general->logger_default_gw_ = text;
    } else if (name == kGeneralKeyServerUrl) {
      general->server_url_ = text;
    } else if (name == kGeneralKeyPvStartupDate) {
      general->pv_startup_date_ = text;
    } else if (name == kGeneralKeyFacilityCertifiedCapacity) {
      general->facility_certified_capacity_ = text;
    } else if (name == kGeneralKeyCloudCooperation) {
      // Anything except exactly "0" switches this on, including an empty element; only when the
      // element is missing does the default false remain.
      general->cloud_cooperation_ = text != kFlagOff;
    } else if (name == kGeneralKeyUseMqtt) {
      // The opposite leaning to cloud cooperation: only exactly "1" switches this on, so "true" or
      // an empty text gives false.
      general->use_mqtt_ = text == kFlagOn;
    } else if (name == kGeneralKeyOutputControlPlantId) {
      general->output_control_plant_id_ = text;
      // The key is noted whatever its text, which lets a reader tell an empty element from a
      // missing one. A repeated element is noted again, while the value itself is overwritten.
      general->present_keys_.push_back(name);
    } else if (name == kGeneralKeyOutputScheduleInformationServerUrl) {
      general->output_schedule_information_server_url_ = text;
      general->present_keys_.push_back(name);
    } else if (name == kGeneralKeyElectricitySalesType) {
      general->electricity_sales_type_ = text;
      general->present_keys_.push_back(name);
    } else if (name == kGeneralKeyOutputControlElectricityMeter) {
      general->output_control_electricity_meter_ = text;
      general->present_keys_.push_back(name);
    } else if (name == kGeneralKeyOutputControlStandAlone) {
      general->output_control_stand_alone_ = text == kFlagOn;
      general->present_keys_.push_back(name);
    } else if (name == kGeneralKeyStepControlforOc) {
      general->step_control_for_oc_ = text == kFlagOn;
      general->present_keys_.push_back(name);
    } else if (name == kGeneralKeySystem) {
      // A block repeated in the file replaces the earlier record completely, since every match
      // builds a new one.
      general->system_ = std::make_shared<const XmlDataGeneralSystem>(child);
    } else if (name == kEchonetDeviceInfoKeyEchonetDeviceInfo) {
      general->echonet_device_info_ =
          std::make_shared<const XmlDataGeneralEchonetDeviceInfo>(child);
    } else if (name == kGeneralControlBlockPurchaseMeterControl) {
      general->purchase_meter_control_ =
          std::make_shared<const XmlDataGeneralPurchaseMeterControl>(child);
    } else if (name == kGeneralControlBlockSelfConsumptionControl) {
      general->self_consumption_control_ =
          std::make_shared<const XmlDataGeneralSelfConsumptionControl>(child);
    } else if (name == kGeneralControlBlockOutputFluctuationSuppression) {
      general->output_fluctuation_suppression_ =
          std::make_shared<const XmlDataGeneralOutputFluctuationSuppression>(child);
    } else if (name == kGeneralControlBlockFrequencyContainmentReserve) {
      general->frequency_containment_reserve_ =
          std::make_shared<const XmlDataGeneralFrequencyContainmentReserve>(child);
    } else if (name == kGeneralControlBlockBatteryMode) {
      general->battery_mode_ = std::make_shared<const XmlDataGeneralBatteryMode>(child);
    } else if (name == kGeneralKeyErrorValidTime) {
      AppendValidTimes(child, &general->error_valid_times_);
    } else if (name == kGeneralKeyMeasurementValidTime) {
      AppendValidTimes(child, &general->measurement_valid_times_);
    }
  }
  return general;
}

bool XmlDataGeneral::IsCloudCooperation() const {
  // Both conditions are needed because the flag alone can be on without a server URL having been
  // given.
  return cloud_cooperation_ && !server_url_.empty();
}

std::unique_ptr<const XmlDataGeneral> XmlDataGeneral::WithOutputControlCleared() const {
  // Copies strings and vectors but shares the sub-records, which is sound because they are held as
  // const. The copied present_keys_ is not altered, so it still lists the plant id key after the
  // id is cleared.
  auto copy = std::make_unique<XmlDataGeneral>(*this);
  copy->output_control_plant_id_.clear();
  if (output_fluctuation_suppression_) {
    // The block may be shared with other records, this one included, so a separate copy is made
    // and changed. Its other settings survive; only enabled_ differs.
    auto ofs = std::make_shared<XmlDataGeneralOutputFluctuationSuppression>(
        *output_fluctuation_suppression_);
    ofs->enabled_ = false;
    // Assigning converts the pointer to one to const, so the changed block is read-only from here
    // on.
    copy->output_fluctuation_suppression_ = std::move(ofs);
  }
  return copy;
}

}  // namespace velk
