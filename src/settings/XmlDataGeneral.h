#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/XmlNode.h"
#include "settings/XmlDataGeneralBatteryMode.h"
#include "settings/XmlDataGeneralEchonetDeviceInfo.h"
#include "settings/XmlDataGeneralFrequencyContainmentReserve.h"
#include "settings/XmlDataGeneralOutputFluctuationSuppression.h"
#include "settings/XmlDataGeneralPurchaseMeterControl.h"
#include "settings/XmlDataGeneralSelfConsumptionControl.h"
#include "settings/XmlDataGeneralSystem.h"
#include "settings/XmlDataGeneralValidTime.h"

namespace velk {

// The `general` block of SystemSetting.xml: the logger's network and server identity, output
// control identity, the valid-time windows and the control option blocks. A parsed record is
// an immutable snapshot (held as std::shared_ptr<const XmlDataGeneral>); its sub-records are
// shared immutable snapshots too, so a record can be copied cheaply into a changed one.
class XmlDataGeneral {
 public:
  XmlDataGeneral() = default;
  XmlDataGeneral(const XmlDataGeneral&) = default;
  XmlDataGeneral& operator=(const XmlDataGeneral&) = default;
  virtual ~XmlDataGeneral() = default;

  // Null when the node is not `general`; otherwise the filled record. Bad values are logged and
  // handled key by key, so no content makes the parse fail.
  static std::unique_ptr<const XmlDataGeneral> Parse(const XmlNode& node);

  // Cloud cooperation is on and a server is named.
  bool IsCloudCooperation() const;

  // A copy in which output control and fluctuation suppression are switched off: the output
  // control plant id is cleared and the fluctuation-suppression block, when present, reads as
  // disabled. The function-mode choice swaps this in for the loaded record when another control
  // takes precedence; the file itself keeps its settings.
  std::unique_ptr<const XmlDataGeneral> WithOutputControlCleared() const;

  std::string logger_ip_;
  std::string logger_default_gw_;
  std::string server_url_;
  bool cloud_cooperation_ = false;
  // A null block pointer means the block is absent.
  std::shared_ptr<const XmlDataGeneralSystem> system_;
  std::shared_ptr<const XmlDataGeneralSelfConsumptionControl> self_consumption_control_;
  std::shared_ptr<const XmlDataGeneralOutputFluctuationSuppression> output_fluctuation_suppression_;
  std::shared_ptr<const XmlDataGeneralFrequencyContainmentReserve> frequency_containment_reserve_;
  std::shared_ptr<const XmlDataGeneralBatteryMode> battery_mode_;
  std::shared_ptr<const XmlDataGeneralPurchaseMeterControl> purchase_meter_control_;
  std::shared_ptr<const XmlDataGeneralEchonetDeviceInfo> echonet_device_info_;
  std::string pv_startup_date_;
  std::string output_control_plant_id_;
  std::string output_schedule_information_server_url_;
  bool output_control_stand_alone_ = false;
  bool step_control_for_oc_ = false;
  std::string facility_certified_capacity_;
  std::string electricity_sales_type_;
  std::string output_control_electricity_meter_;
  // Output-control keys met, in document order (a key present with an empty text counts).
  std::vector<std::string> present_keys_;
  std::vector<std::shared_ptr<const XmlDataGeneralValidTime>> error_valid_times_;
  std::vector<std::shared_ptr<const XmlDataGeneralValidTime>> measurement_valid_times_;
  bool use_mqtt_ = false;
};

}  // namespace velk
