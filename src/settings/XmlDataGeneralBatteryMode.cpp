/*
 * Loads the battery mode settings through a table that ties each key to a member and, for numbers,
 * to a permitted range. The constructor applies the enabled attribute first and stops there if the
 * block is off; otherwise it runs every child through the table and finally logs the members.
 * Defaults come from the member initialisers, so they are in place before any key is applied.
 */
#include "settings/XmlDataGeneralBatteryMode.h"

#include <vector>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/XmlDataGeneralKeyTable.h"

namespace velk {
namespace {

using Record = XmlDataGeneralBatteryMode;
using Key = general_block::RangedKey<Record>;
using general_block::IntKey;
using general_block::RealKey;
using general_block::SwitchKey;
using general_block::TextKey;

const char kTag[] = "XmlDatGen BMC";
constexpr bool kOneDecimal = true;

// Every member in declaration order. `enabled` is a key of its own too: a child of that name
// switches the block after the attribute was read.
const std::vector<Key>& Keys() {
  // Built once on first use and then shared by all instances. The enabled key must stay first,
  // because the constructor takes it with keys.front(). Ranges belong to the key alone: an upper
  // limit of 3999 lies outside 4000 to 4095, so the member keeps its default.
  static const std::vector<Key> keys = {
      SwitchKey(kBatteryModeKeyEnabled, &Record::enabled_),
      IntKey(kBatteryModeKeyBatteryModeAnalogUpperLimit, &Record::analog_upper_limit_, 4000, 4095),
      IntKey(kBatteryModeKeyBatteryModeAnalogLowerLimit, &Record::analog_lower_limit_, 0, 800),
      IntKey(kBatteryModeKeyBatteryModeAnalogLimitOverTime, &Record::analog_limit_over_time_, 0,
             255),
      IntKey(kBatteryModeKeyBatteryModeBatteryRatedOutput, &Record::battery_rated_output_, 0,
             10000),
      IntKey(kBatteryModeKeyBatteryModeInhibitionRatio, &Record::inhibition_ratio_, 0, 100),
      IntKey(kBatteryModeKeyBatteryModeChargeDischargeRaiseRate,
             &Record::charge_discharge_raise_rate_, 0, 100),
      IntKey(kBatteryModeKeyBatteryModeChargeDischargeLoweringRate,
             &Record::charge_discharge_lowering_rate_, 0, 100),
      IntKey(kBatteryModeKeyBatteryModeDischargeThreshold, &Record::discharge_threshold_, 0, 10000),
      IntKey(kBatteryModeKeyBatteryModeChargeThreshold, &Record::charge_threshold_, 0, 10000),
      SwitchKey(kBatteryModeKeyBatteryModePowerOutageMode, &Record::power_outage_mode_),
      TextKey(kBatteryModeKeyBatteryModePvSetting, &Record::pv_setting_),
      IntKey(kBatteryModeKeyBatteryModeContactDetectionNo, &Record::contact_detection_no_, 1, 4),
      RealKey(kBatteryModeKeyBatteryModePvStopInitiationSoc, &Record::pv_stop_initiation_soc_, 0.1,
              100.0, kOneDecimal),
      RealKey(kBatteryModeKeyBatteryModePvChargeRestartSoc, &Record::pv_charge_restart_soc_, 0.0,
              99.9, kOneDecimal),
  };
  return keys;
}

}  // namespace

XmlDataGeneralBatteryMode::XmlDataGeneralBatteryMode(const XmlNode& node) {
  LoggerLog::I(kTag, "batteryMode SystemSetting.xml load start");

  const auto& keys = Keys();
  // The attribute goes through the same table entry as a child element would, so both forms follow
  // one rule.
  general_block::ApplyRangedKey(*this, keys.front(), node.GetAttribute(kBatteryModeKeyEnabled),
                                kTag);
  // Returning here leaves every other member at its default, whatever the children contain.
  if (!enabled_) {
    LoggerLog::I(kTag, "enabled:" + std::to_string(enabled_ ? 1 : 0));
    LoggerLog::I(kTag, "batteryMode SystemSetting.xml load disable end");
    return;
  }

  // Children are applied in document order. An enabled child that switches the block off does not
  // end the loop, so later children are still applied.
  for (const auto& child : node.children)
    general_block::ApplyRangedChild(*this, keys, *child, kTag);

  // Runs after the loop so that the log reflects the final values, defaults included.
  general_block::LogRangedMembers(*this, keys, kTag);
}

}  // namespace velk
