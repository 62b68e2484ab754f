/*
 * Loads the output fluctuation suppression settings from an XML node through one static table of
 * keys, each with a range, a switch rule or a set of accepted texts. The enabled attribute is
 * applied before anything else, and a block that is off returns with its defaults untouched. When
 * it is on, the children are matched to the table by name in document order, and the final state
 * of the record is logged.
 */
#include "settings/XmlDataGeneralOutputFluctuationSuppression.h"

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/XmlDataGeneralKeyTable.h"

namespace velk {
namespace {

using Record = XmlDataGeneralOutputFluctuationSuppression;
using Key = general_block::RangedKey<Record>;
using general_block::IntKey;
using general_block::RealKey;
using general_block::SwitchKey;
using general_block::TextSetKey;

const char kTag[] = "XmlDatGen OFS";

// Ratios of the voltage transformers the analog input supports, as exact texts.
const std::vector<std::string> kAcceptedVt1 = {"66000", "33000", "22000", "11000", "6600",
                                               "3300",  "440",   "220",   "110"};
// These are compared as text, not as numbers: 0440 is rejected although it converts to 440, and so
// is 300 although it lies between two accepted ratios.
const std::vector<std::string> kAcceptedVt2 = {"440", "220", "110"};

// Every member in declaration order. `enabled` is only the block's attribute: a child of that
// name is not a key of this block.
const std::vector<Key>& Keys() {
  // The order matters twice: the constructor takes the first entry as the enabled switch, and the
  // log dump follows the table. Each range is tested on its own, so nothing here relates two
  // members; code that needs the start before the end, or a minimum below its maximum, has to
  // compare them itself.
  static const std::vector<Key> keys = {
      SwitchKey(kOfsKeyEnabled, &Record::enabled_, /*childKey=*/false),
      SwitchKey(kOfsKeyOcBehavior, &Record::oc_behavior_),
      RealKey(kOfsKeyCofSpec, &Record::cof_spec_, 0.0, 10.0),
      IntKey(kOfsKeyNodMax, &Record::nod_max_, 0, 300000),
      IntKey(kOfsKeyStartHour, &Record::start_hour_, 0, 23),
      IntKey(kOfsKeyStartMinute, &Record::start_minute_, 0, 59),
      IntKey(kOfsKeyEndHour, &Record::end_hour_, 0, 24),
      IntKey(kOfsKeyEndMinute, &Record::end_minute_, 0, 59),
      SwitchKey(kOfsKeyPvpcsBehavior, &Record::pvpcs_behavior_),
      SwitchKey(kOfsKeyBatteryBehavior, &Record::battery_behavior_),
      RealKey(kOfsKeyOfsMaxRate, &Record::ofs_max_rate_, 0.0, 100.0),
      RealKey(kOfsKeyOfsMinRate, &Record::ofs_min_rate_, 0.0, 100.0),
      RealKey(kOfsKeyOfsThresholdMaxrate, &Record::ofs_threshold_maxrate_, 0.0, 100.0),
      RealKey(kOfsKeyOfsThresholdMinRate, &Record::ofs_threshold_min_rate_, 0.0, 100.0),
      RealKey(kOfsKeyInvMarge, &Record::inv_marge_, 0.0, 50.0),
      RealKey(kOfsKeyInvMargeNight, &Record::inv_marge_night_, 0.0, 50.0),
      IntKey(kOfsKeyBatStopTime, &Record::bat_stop_time_, 0, 600),
      IntKey(kOfsKeyBatteryRatedOutput, &Record::battery_rated_output_, 0, 10000),
      IntKey(kOfsKeyInhibitionRatio, &Record::inhibition_ratio_, 0, 100),
      IntKey(kOfsKeyAnalogPowerValueMin, &Record::analog_power_value_min_, -999999, 999999),
      IntKey(kOfsKeyAnalogPowerValueMax, &Record::analog_power_value_max_, -999999, 999999),
      IntKey(kOfsKeyAnalogPowerValueUnit, &Record::analog_power_value_unit_, 0, 1),
      TextSetKey(kOfsKeyAnalogVt1, &Record::analog_vt1_, &kAcceptedVt1),
      TextSetKey(kOfsKeyAnalogVt2, &Record::analog_vt2_, &kAcceptedVt2),
      IntKey(kOfsKeyAnalogCt1, &Record::analog_ct1_, 1, 10000),
      IntKey(kOfsKeyAnalogCt2, &Record::analog_ct2_, 1, 10000),
      IntKey(kOfsKeyAnalogUpperLimit, &Record::analog_upper_limit_, 4000, 4095),
      IntKey(kOfsKeyAnalogLowerLimit, &Record::analog_lower_limit_, 0, 800),
      IntKey(kOfsKeyAnalogLimitOverTime, &Record::analog_limit_over_time_, 0, 255),
      IntKey(kOfsKeyPowerMinTargetValue, &Record::power_min_target_value_, -100, 100),
      IntKey(kOfsKeyPvpcsPowerValue, &Record::pvpcs_power_value_, -100, 100),
      IntKey(kOfsKeyGridMinPowerValue, &Record::grid_min_power_value_, -100, 100),
      RealKey(kOfsKeyHysteresis, &Record::hysteresis_, 0.0, 10.0),
  };
  return keys;
}

}  // namespace

XmlDataGeneralOutputFluctuationSuppression::XmlDataGeneralOutputFluctuationSuppression(
    const XmlNode& node) {
  LoggerLog::I(kTag, "outputFluctuationSuppression SystemSetting.xml load start");

  const auto& keys = Keys();
  // This must run before the test below, since enabled_ is false until the attribute supplies a
  // valid 1. A text such as 2 is logged and leaves it false.
  general_block::ApplyRangedKey(*this, keys.front(), node.GetAttribute(kOfsKeyEnabled), kTag);
  if (!enabled_) {
    LoggerLog::I(kTag, "enabled:" + std::to_string(enabled_ ? 1 : 0));
    LoggerLog::I(kTag, "outputFluctuationSuppression SystemSetting.xml load disable end");
    return;
  }

  // The table was built with childKey false for enabled, so no child can change the switch during
  // this loop. An end hour of 24 is accepted, while 25 is logged and keeps 18, or the value of an
  // earlier valid child.
  for (const auto& child : node.children)
    general_block::ApplyRangedChild(*this, keys, *child, kTag);

  // Runs after the last child, so the dump shows what is in effect, including the defaults of keys
  // that were absent or rejected.
  general_block::LogRangedMembers(*this, keys, kTag);
  LoggerLog::I(kTag, "outputFluctuationSuppression systemsetting.xml load enable end");
}

}  // namespace velk
