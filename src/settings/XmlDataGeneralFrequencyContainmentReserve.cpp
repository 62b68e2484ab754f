/*
 * Fills a settings record from one XML node, driven by a static table that pairs each key with its
 * member and valid range. The constructor applies the enabled attribute first and returns early
 * when the switch is off, leaving the other members at their defaults. Otherwise each child is
 * looked up in the table, and the resulting values are logged in table order.
 */
#include "settings/XmlDataGeneralFrequencyContainmentReserve.h"

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "settings/XmlDataGeneralKeyTable.h"

namespace velk {
namespace {

using Record = XmlDataGeneralFrequencyContainmentReserve;
using Key = general_block::RangedKey<Record>;
using general_block::IntKey;
using general_block::RealKey;
using general_block::SwitchKey;

const char kTag[] = "XmlDatGen FCR";

// Every member in declaration order. `enabled` is a key of its own too: a child of that name
// switches the block after the attribute was read.
const std::vector<Key>& Keys() {
  // Built once, on first use. An entry keeps the address of its name, not a copy, so the constants
  // must outlive the table. The enabled switch must stay first, because the constructor picks it
  // with front().
  static const std::vector<Key> keys = {
      SwitchKey(kFcrKeyEnabled, &Record::enabled_),
      IntKey(kFcrKeyFrequencyContainmentReserveMeter, &Record::meter_, 0, 255),
      SwitchKey(kFcrKeyFrequencyContainmentReserveGridFrequency, &Record::grid_frequency_),
      RealKey(kFcrKeyFrequencyContainmentReserveDroopRate, &Record::droop_rate_, 0.0, 100.0),
      RealKey(kFcrKeyFrequencyContainmentReserveAbnormalThreshold, &Record::abnormal_threshold_,
              0.0, 60.0),
      RealKey(kFcrKeyFrequencyContainmentReserveRangeMax, &Record::range_max_, 0.0, 99.9),
      RealKey(kFcrKeyFrequencyContainmentReserveRangeMin, &Record::range_min_, 0.0, 99.9),
      IntKey(kFcrKeyFrequencyContainmentReserveAnalogUpperLimit, &Record::analog_upper_limit_, 4000,
             4095),
      IntKey(kFcrKeyFrequencyContainmentReserveAnalogLowerLimit, &Record::analog_lower_limit_, 0,
             800),
      IntKey(kFcrKeyFrequencyContainmentReserveAnalogLimitOverTime,
             &Record::analog_limit_over_time_, 0, 255),
      IntKey(kFcrKeyFrequencyContainmentReserveMeasuringPowerMeter, &Record::measuring_power_meter_,
             0, 255),
  };
  return keys;
}

}  // namespace

XmlDataGeneralFrequencyContainmentReserve::XmlDataGeneralFrequencyContainmentReserve(
    const XmlNode& node) {
  LoggerLog::I(kTag, "frequencyContainmentReserve SystemSetting.xml load start");

  const auto& keys = Keys();
  // A rejected attribute text leaves enabled_ at its default of false, so the block then counts as
  // disabled.
  general_block::ApplyRangedKey(*this, keys.front(), node.GetAttribute(kFcrKeyEnabled), kTag);
  if (!enabled_) {
    LoggerLog::I(kTag, "enabled:" + std::to_string(enabled_ ? 1 : 0));
    LoggerLog::I(kTag, "frequencyContainmentReserve SystemSetting.xml load disable end");
    return;
  }

  // A droop rate of 150 exceeds 100 and leaves 5.0 in place, while 4.5 replaces it. With repeated
  // children the last accepted one wins.
  for (const auto& child : node.children)
    general_block::ApplyRangedChild(*this, keys, *child, kTag);

  general_block::LogRangedMembers(*this, keys, kTag);
}

}  // namespace velk
