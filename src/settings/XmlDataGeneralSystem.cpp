#include "settings/XmlDataGeneralSystem.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"

namespace velk {
namespace {

const char kTag[] = "XmlDatGen";
constexpr uint16_t kMaxCommunicationErrorRetry = 99;

}  // namespace

XmlDataGeneralSystem::XmlDataGeneralSystem(const XmlNode& node) {
  for (const auto& child : node.children) {
    const std::string& name = child->name;
    if (name == kLocaleKeyLocale) {
      locale_ = child->text;
    } else if (name == kLocaleKeyLocaleList) {
      localelist_ = child->text;
    } else if (name == kLocaleKeyTimezone) {
      timezone_ = child->text;
    } else if (name == kPeriodKeySummaryPeriod) {
      summary_period_ = StringUtil::ToInt(child->text);
    } else if (name == kGeneralKeyCommunicationErrorRetry) {
      // The count is kept in 16 bits; larger numbers wrap before the range test.
      communication_error_retry_ = static_cast<uint16_t>(StringUtil::ToInt(child->text));
      if (communication_error_retry_ > kMaxCommunicationErrorRetry) {
        LoggerLog::D(kTag, "communication_error_retry_ value is out of range.");
        communication_error_retry_ = 0;
      }
    }
  }
}

}  // namespace velk
