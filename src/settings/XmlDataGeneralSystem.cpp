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
      // The whole value is range-checked before it is kept in 16 bits, so a large number
      // cannot wrap into the valid range (65541 would otherwise read as 5).
      const int retry = StringUtil::ToInt(child->text);
      if (retry < 0 || retry > kMaxCommunicationErrorRetry) {
        VELK_LOG_D(kTag, "communication_error_retry_ value is out of range.");
        communication_error_retry_ = 0;
      } else {
        communication_error_retry_ = static_cast<uint16_t>(retry);
      }
    }
  }
}

}  // namespace velk
