/*
 * Turns one valid-time element into a window made of a month, a start hour and an end hour. Parse
 * gives up on the whole element when the month is unusable, while a bad hour only falls back to 0
 * through ReadHour, so a window returned from here has a month of 1 to 12 and hours of 0 to 24.
 */
#include "settings/XmlDataGeneralValidTime.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"

namespace velk {
namespace {

const char kTag[] = "XmlDatGenVlTm";

// An hour of the day, 0..24; anything else falls back to 0. An empty text changes nothing.
void ReadHour(const std::string& text, const char* message, int32_t* hour) {
  if (text.empty()) return;
  *hour = StringUtil::ToInt(text);
  if (*hour < 0 || *hour > 24) {
    VELK_LOG_D(kTag, message);
    *hour = 0;
  }
}

}  // namespace

std::unique_ptr<const XmlDataGeneralValidTime> XmlDataGeneralValidTime::Parse(const XmlNode& node) {
  if (node.name != kPeriodKeyValidTime) return nullptr;

  auto window = std::make_unique<XmlDataGeneralValidTime>();
  const std::string month = node.GetAttribute(kPeriodKeyMonth);
  if (!month.empty()) window->month_ = StringUtil::ToInt(month);
  // An absent month leaves the default 0, which this same test rejects.
  if (window->month_ < 1 || window->month_ > 12) {
    VELK_LOG_D(kTag, "month_ value is out of range.");
    return nullptr;
  }

  for (const auto& child : node.children) {
    if (child->name == kPeriodKeyStartTime) {
      ReadHour(child->text, "start_time_ value is out of range.", &window->start_time_);
    } else if (child->name == kPeriodKeyEndTime) {
      ReadHour(child->text, "end_time_ value is out of range.", &window->end_time_);
    }
  }
  return window;
}

}  // namespace velk
