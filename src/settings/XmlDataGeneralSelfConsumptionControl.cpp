/*
 * Turns the self-consumption block of the settings into a record plus a list of the keys that held
 * valid values. The constructor reads the enabled attribute, then sends each child either to
 * special handling for meters and the particular threshold switch or to a table of numeric keys.
 * ApplyNumeric converts, stores and tests a table value, and its result decides whether the key
 * joins valid_keys_. Small builder functions create the table entries, and wrappers around them
 * switch on the exceptions to the common rule.
 */
#include "settings/XmlDataGeneralSelfConsumptionControl.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "settings/XmlDataGeneralKeyTable.h"

namespace velk {
namespace {

using Record = XmlDataGeneralSelfConsumptionControl;

const char kTag[] = "XmlDatGen";

// How one numeric key is read, tested and reported.
struct NumericKey {
  // Selects which of the three member pointers below is used. The builders set that one and leave
  // the other two null, so the kind and the pointer must always agree.
  enum class Kind { kSigned, kUnsigned, kReal };

  const std::string* name;
  Kind kind;
  int32_t Record::*signed_member;
  uint32_t Record::*unsigned_member;
  double Record::*real_member;
  // Held as double for all kinds, which is exact for every 32-bit signed or unsigned integer, so
  // one comparison serves them all.
  double min;
  double max;
  // 0 is valid besides [min, max] (the intervals: 0 switches the periodic action off).
  bool zero_valid;
  // A set conversion error rejects the value whatever the number.
  bool use_error_flag;
  const char* message;
  // The message is followed by the raw text instead of the converted number.
  bool message_with_text;
  // An empty element is skipped without a trace.
  bool skip_empty;
  // A rejected value is replaced by reset_value instead of staying.
  bool reset_on_reject;
  // Written through signed_member only, so a reset fits kSigned keys alone; on the other kinds
  // that pointer is null.
  int32_t reset_value;
  // A valid value lists the key in valid_keys_.
  bool list_when_valid;
};

// The initializer is positional, so its order must follow the fields of NumericKey. useFlag fills
// two of them: a key that rejects conversion errors also shows the raw text in its warning, since
// the converted number would say little about a text that is not one.
NumericKey Signed(const std::string& name, int32_t Record::*member, double min, double max,
                  bool useFlag, const char* message) {
  return {&name,   NumericKey::Kind::kSigned,
          member,  nullptr,
          nullptr, min,
          max,     false,
          useFlag, message,
          useFlag, false,
          false,   0,
          true};
}

// Takes no useFlag: for unsigned keys the range alone decides, and the warning shows the converted
// number.
NumericKey Unsigned(const std::string& name, uint32_t Record::*member, double min, double max,
                    const char* message) {
  return {&name,   NumericKey::Kind::kUnsigned,
          nullptr, member,
          nullptr, min,
          max,     false,
          false,   message,
          false,   false,
          false,   0,
          true};
}

NumericKey Real(const std::string& name, double Record::*member, double min, double max,
                bool useFlag, const char* message) {
  return {&name,   NumericKey::Kind::kReal,
          nullptr, nullptr,
          member,  min,
          max,     false,
          useFlag, message,
          useFlag, false,
          false,   0,
          true};
}

// Like the other wrappers, this takes the entry by value and returns the changed copy, which lets
// them be nested around a builder in the table.
NumericKey ZeroOr(NumericKey key) {
  key.zero_valid = true;
  return key;
}

NumericKey SkipEmpty(NumericKey key) {
  key.skip_empty = true;
  return key;
}

// The value is not checked against the key's own range, so the caller has to pass one that readers
// can use.
NumericKey ResetTo(NumericKey key, int32_t value) {
  key.reset_on_reject = true;
  key.reset_value = value;
  return key;
}

// A key wrapped this way never appears in valid_keys_, even when its value is good, so readers
// cannot use the list to judge it.
NumericKey Unlisted(NumericKey key) {
  key.list_when_valid = false;
  return key;
}

// Every key that follows the common rule; the ones with rules of their own are handled apart.
const std::vector<NumericKey>& NumericKeys() {
  // Built on first use and shared by all records. calendar_threshold_days_ shows two wrappers at
  // work: 30 is stored, 400 is logged and replaced by 7, and neither lists the key. Its member
  // therefore holds a usable number of days in both cases.
  static const std::vector<NumericKey> keys = {
      ZeroOr(Real(kSelfConsumptionKeyPurchaseMeterInterval, &Record::purchase_meter_interval_, 0.5,
                  30, false, "purchase_meter_interval_ value is out of range.")),
      Signed(kSelfConsumptionKeyPowerValueMax, &Record::power_value_max_, -999999, 999999, false,
             "power_value_max_ value is out of range."),
      Signed(kSelfConsumptionKeyPowerValueMaxUnit, &Record::power_value_max_unit_, 0, 1, false,
             "power_value_max_unit_ value is out of range."),
      Signed(kSelfConsumptionKeyPowerValueMin, &Record::power_value_min_, -999999, 999999, false,
             "power_value_min_ value is out of range."),
      Signed(kSelfConsumptionKeyPowerValueMinUnit, &Record::power_value_min_unit_, 0, 1, false,
             "power_value_min_unit_ value is out of range."),
      SkipEmpty(Signed(kSelfConsumptionKeyVt1, &Record::vt1_, 110, 66000, false,
                       "vt1_ value is out of range.")),
      SkipEmpty(Signed(kSelfConsumptionKeyVt2, &Record::vt2_, 110, 440, false,
                       "vt2_ value is out of range.")),
      SkipEmpty(Signed(kSelfConsumptionKeyCt1, &Record::ct1_, 1, 10000, false,
                       "ct1_ value is out of range.")),
      SkipEmpty(Signed(kSelfConsumptionKeyCt2, &Record::ct2_, 1, 10000, false,
                       "ct2_ value is out of range.")),
      Real(kSelfConsumptionKeyThreshold, &Record::threshold_, -100, 2000, true,
           "threshold_ value is out of range."),
      Signed(kSelfConsumptionKeyThresholdUnit, &Record::threshold_unit_, 0, 1, true,
             "threshold_unit_value is out of range."),
      ResetTo(Signed(kSelfConsumptionKeyTargetPhasePower, &Record::target_phase_power_, 0, 1, true,
                     "target_phase_power value is out of range."),
              0),
      Signed(kSelfConsumptionKeyParticularThreshold, &Record::particular_threshold_, -100, 2000,
             false, "particular_threshold_ value is out of range."),
      Unsigned(kSelfConsumptionKeyHysteresis, &Record::hysteresis_, 0, 99,
               "hysteresis_ value is out of range."),
      Unsigned(kSelfConsumptionKeyRaiseRate, &Record::raise_rate_, 1, 100,
               "raise_rate_ value is out of range."),
      Unsigned(kSelfConsumptionKeyLoweringRate, &Record::lowering_rate_, 1, 100,
               "lowering_rate_ value is out of range."),
      Real(kSelfConsumptionKeyUprThreshold, &Record::upr_threshold_, -100, 2000, true,
           "upr_threshold_ value is out of range."),
      Signed(kSelfConsumptionKeyUprThresholdUnit, &Record::upr_threshold_unit_, 0, 1, true,
             "upr_threshold_unit_ value is out of range."),
      Real(kSelfConsumptionKeyKp, &Record::kp_, 0, 1, false, "kp_ value is out of range."),
      Real(kSelfConsumptionKeyKd, &Record::kd_, 0, 1, false, "kd_ value is out of range."),
      Signed(kSelfConsumptionKeyBroadcast, &Record::broadcast_, 0, 1, false,
             "broadcast_ value is out of range."),
      ZeroOr(Real(kSelfConsumptionKeyBroadcastInterval, &Record::broadcast_interval_, 0.5, 30,
                  false, "broadcast_interval_ value is out of range.")),
      Signed(kSelfConsumptionKeyStep, &Record::step_, 0, 100, false,
             "step_ value is out of range."),
      Signed(kSelfConsumptionKeyResponseUp, &Record::response_up_, 0, 10000, true,
             "response_up_ value is out of range."),
      Signed(kSelfConsumptionKeyResponseUpUnit, &Record::response_up_unit_, 0, 1, true,
             "response_up_unit_ value is out of range."),
      Signed(kSelfConsumptionKeyResponseDown, &Record::response_down_, 0, 10000, true,
             "response_down_ value is out of range."),
      Signed(kSelfConsumptionKeyResponseDownUnit, &Record::response_down_unit_, 0, 1, true,
             "response_down_unit_ value is out of range."),
      Signed(kSelfConsumptionKeyAnalogUpperLimit, &Record::analog_upper_limit_, 0, 4095, false,
             "analog_upper_limit_ value is out of range."),
      Signed(kSelfConsumptionKeyAnalogLowerLimit, &Record::analog_lower_limit_, 0, 4095, false,
             "analog_lower_limit_ value is out of range."),
      Signed(kSelfConsumptionKeyAnalogLimitOverTime, &Record::analog_limit_over_time_, 0, 255,
             false, "analog_limit_over_time_ value is out of range."),
      Signed(kSelfConsumptionKeyUprControlBehavior, &Record::upr_control_behavior_, 0, 1, true,
             "upr_control_behavior_ value is out of range."),
      Unlisted(ResetTo(
          Signed(kSelfConsumptionKeyCalendarThresholdDays, &Record::calendar_threshold_days_, 7,
                 366, true, "calendar_threshold_days_ value is out of range."),
          7)),
  };
  return keys;
}

// Converts, stores and tests one numeric key; returns whether it was valid.
bool ApplyNumeric(Record& record, const NumericKey& key, const std::string& text) {
  // Stays 0 unless the conversion reports a failure. It is passed for every key, but only those
  // with use_error_flag act on it.
  int32_t error = 0;
  double number = 0.0;  // the value in a form every range test can take
  std::string shown;    // the converted value as the message shows it
  switch (key.kind) {
    case NumericKey::Kind::kSigned: {
      const int32_t value = StringUtil::ToInt(text, &error);
      // The member is overwritten before the test, so a rejected number stays there unless the key
      // has a reset. The default survives only when the key is absent or skipped as empty.
      record.*key.signed_member = value;
      number = value;
      shown = std::to_string(value);
      break;
    }
    case NumericKey::Kind::kUnsigned: {
      // A negative text wraps to a large number and fails the range test.
      const uint32_t value = static_cast<uint32_t>(StringUtil::ToInt(text, &error));
      record.*key.unsigned_member = value;
      number = value;
      shown = std::to_string(value);
      break;
    }
    case NumericKey::Kind::kReal: {
      const double value = StringUtil::ToDouble(text, &error);
      record.*key.real_member = value;
      number = value;
      shown = general_block::FormatReal(value);
      break;
    }
  }

  // For an interval with bounds 0.5 and 30, 0 passes through the second condition, 0.3 fails both
  // and 0.5 passes the first. NaN fails both as well.
  const bool in_range =
      general_block::InRange(number, key.min, key.max) || (key.zero_valid && number == 0.0);
  // The error flag is tested apart from the range because a failed conversion may still yield a
  // number that lies inside it.
  if ((key.use_error_flag && error != 0) || !in_range) {
    LoggerLog::W(kTag, std::string(key.message) + (key.message_with_text ? text : shown));
    // Has to follow the store above, which has already put the rejected number into the member.
    if (key.reset_on_reject) record.*key.signed_member = key.reset_value;
    return false;
  }
  return true;
}

}  // namespace

XmlDataGeneralSelfConsumptionControl::XmlDataGeneralSelfConsumptionControl(const XmlNode& node) {
  LoggerLog::I(kTag, "selfconsumptioncontrol systemsetting.xml load start");

  const std::string enabled_text = node.GetAttribute(kPeriodKeyEnabled);
  const int32_t enabled = StringUtil::ToInt(enabled_text);
  if (LoggerLog::IsEnabled(kLogLevelV)) {
    VELK_LOG_V(kTag, "enabled:" + enabled_text + ":[" + std::to_string(enabled) + "]");
  }
  // Any other number leaves the default of 0. The raw text was logged before this point, so the
  // trace shows what was given.
  if (enabled == 1 || enabled == 2) enabled_ = enabled;

  // The keys are read whatever `enabled` says.
  for (const auto& child_ptr : node.children) {
    const XmlNode& child = *child_ptr;
    VELK_LOG_V(kTag, child.name + ":" + child.text);

    if (child.name == kSelfConsumptionKeyPurchaseMeter) {
      // Clears all five slots first, so a single meter replaces whatever an earlier list element
      // supplied. Whichever of the two forms comes last in the document determines the slots.
      purchase_meters_.assign(kPurchaseMeterSlots, std::string());
      purchase_meters_[0] = child.text;
      valid_keys_.push_back(kSelfConsumptionKeyPurchaseMeter);
      continue;
    }
    if (child.name == kSelfConsumptionKeyPurchaseMeterList) {
      ParsePurchaseMeterList(child);
      continue;
    }
    if (child.name == kSelfConsumptionKeyConsumptionMeter) {
      consumption_meter_ = child.text;
      valid_keys_.push_back(child.name);
      continue;
    }
    if (child.name == kSelfConsumptionKeyUseParticularThreshold) {
      ParseUseParticularThreshold(child);
      continue;
    }
    // Reached only by children that none of the special cases above took. A name that is not in
    // the table falls out of the loop and is ignored.
    for (const auto& key : NumericKeys()) {
      if (child.name != *key.name) continue;
      // Leaves the member as it was and the key unlisted, with no warning. Without this an empty
      // vt1 would go through conversion and the range test like any other text.
      if (key.skip_empty && child.text.empty()) break;
      // ApplyNumeric stands first so that it runs for unlisted keys too; with the operands swapped
      // their values would never be stored.
      if (ApplyNumeric(*this, key, child.text) && key.list_when_valid) {
        valid_keys_.push_back(child.name);
      }
      break;
    }
  }

  LoggerLog::I(kTag, "selfconsumptioncontrol systemsetting.xml load end");
}

void XmlDataGeneralSelfConsumptionControl::ParsePurchaseMeterList(const XmlNode& list) {
  // Makes every slot exist before the loop, so that meters can arrive in any order and numbers
  // that are missing read as empty strings.
  purchase_meters_.assign(kPurchaseMeterSlots, std::string());
  for (const auto& meter : list.children) {
    if (meter->name != kSelfConsumptionKeyPurchaseMeter) continue;
    int32_t error = 0;
    const int32_t no = StringUtil::ToInt(meter->GetAttribute(kSelfConsumptionKeyNo), &error);
    // Meter numbers start at 1 while slots start at 0: 1 goes to index 0 and 5 to index 4. The
    // check keeps the index below inside the vector, and an entry that fails it is skipped without
    // a warning.
    if (error != 0 || no < 1 || no > kPurchaseMeterSlots) continue;
    purchase_meters_[no - 1] = meter->text;
    if (LoggerLog::IsEnabled(kLogLevelV)) {
      VELK_LOG_V(kTag, meter->name + " no=" + std::to_string(no) + ":" + meter->text);
    }
    // Only meter 1 makes the key valid. A list holding just meter 2 fills the second slot but
    // leaves the key out of valid_keys_.
    if (no == 1) valid_keys_.push_back(kSelfConsumptionKeyPurchaseMeter);
  }
}

// Kept apart from the numeric table because the member is a bool. Unlike the table keys, a
// rejected value such as 2 is not stored, so the switch keeps its previous state.
void XmlDataGeneralSelfConsumptionControl::ParseUseParticularThreshold(const XmlNode& child) {
  const int32_t value = StringUtil::ToInt(child.text);
  if (value != 0 && value != 1) {
    LoggerLog::W(kTag, "use_particular_threshold_ value is out of range." + std::to_string(value));
    return;
  }
  use_particular_threshold_ = value == 1;
  valid_keys_.push_back(child.name);
}

}  // namespace velk
