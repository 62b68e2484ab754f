/*
 * Reads the purchase meter settings from an XML node by matching each child against a small table
 * of names, members and ranges. Every matched value is stored, but only one in range adds its key
 * to valid_keys_, so the record keeps the raw number and its verdict side by side.
 */
#include "settings/XmlDataGeneralPurchaseMeterControl.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"

namespace velk {
namespace {

const char kTag[] = "XmlDatGen";
constexpr int kBase10 = 10;

struct PurchaseMeterKey {
  const std::string* name;
  int32_t XmlDataGeneralPurchaseMeterControl::*member;
  int32_t min;
  int32_t max;
  const char* message;
};

// Bounds are inclusive. A rated primary current of 5 is listed as valid; 3 is stored too, but only
// logged.
const PurchaseMeterKey kKeys[] = {
    {&kPurchaseMeterControlKeyApplicableCircuit,
     &XmlDataGeneralPurchaseMeterControl::applicable_circuit_, 0, 2,
     "applicable_circuit_ value is out of range."},
    {&kPurchaseMeterControlKeyCtType, &XmlDataGeneralPurchaseMeterControl::ct_type_, 0, 5,
     "ct_type_ value is out of range."},
    {&kPurchaseMeterControlKeyRatedPrimaryCurrent,
     &XmlDataGeneralPurchaseMeterControl::rated_primary_current_, 5, 9999,
     "rated_primary_current_ value is out of range."},
    {&kPurchaseMeterControlKeyPrimaryVoltage, &XmlDataGeneralPurchaseMeterControl::primary_voltage_,
     0, 7, "primary_voltage_ value is out of range."},
    {&kPurchaseMeterControlKeySecondaryVoltage,
     &XmlDataGeneralPurchaseMeterControl::secondary_voltage_, 0, 1,
     "secondary_voltage_ value is out of range."},
    {&kPurchaseMeterControlKeyAlarmLowerLimit,
     &XmlDataGeneralPurchaseMeterControl::alarm_lower_limit_, 0, 1500,
     "alarm_lower_limit_ value is out of range."},
};

}  // namespace

XmlDataGeneralPurchaseMeterControl::XmlDataGeneralPurchaseMeterControl(const XmlNode& node) {
  // Folds the attribute to 0 or 1: a value of 2 gives 0, not 2.
  enabled_ = StringUtil::ToIntBase(node.GetAttribute(kPurchaseMeterControlKeyEnabled), nullptr,
                                   kBase10) == 1
                 ? 1
                 : 0;

  // The keys are read whether or not the block is enabled.
  for (const auto& child : node.children) {
    for (const auto& key : kKeys) {
      if (child->name != *key.name) continue;
      const int32_t value = StringUtil::ToIntBase(child->text, nullptr, kBase10);
      // Stored before the range test, so a member alone does not tell whether its value was
      // accepted.
      this->*key.member = value;
      if (value >= key.min && value <= key.max) {
        valid_keys_.push_back(child->name);
      } else {
        LoggerLog::W(kTag, key.message);
      }
      // A child belongs to one key at most, so the scan ends at the first name that matches.
      break;
    }
  }
}

}  // namespace velk
