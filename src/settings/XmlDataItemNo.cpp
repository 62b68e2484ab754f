/*
 * Checks and builds one entry of the value log. Parse tests the element name, then the number,
 * then the two required children, and returns null at the first failure, so an item obtained from
 * it has a number in range and two non-empty texts.
 */
#include "settings/XmlDataItemNo.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"

namespace velk {
namespace {

const char kTag[] = "XmlItemNo";
constexpr int32_t kMinNo = 1;
constexpr int32_t kMaxNo = 100;

}  // namespace

std::shared_ptr<const XmlDataItemNo> XmlDataItemNo::Parse(const XmlNode& node) {
  if (node.name != kVrmLogKeyItemNo) {
    VELK_LOG_D(kTag, "not exists tag " + kVrmLogKeyItemNo + " " + node.name);
    return nullptr;
  }
  const std::string noText = node.GetAttribute(kVrmLogKeyNo);
  if (noText.empty()) return nullptr;
  // The leading integer counts; trailing characters are tolerated, as sites have written them.
  const int32_t no = StringUtil::ToInt(noText);
  // Both bounds are inclusive: 1 and 100 pass, 0 and 101 are rejected.
  if (no < kMinNo || no > kMaxNo) {
    VELK_LOG_D(kTag, kVrmLogKeyNo + " value is out of range[" + std::to_string(kMinNo) + "-" +
                         std::to_string(kMaxNo) + "]." + std::to_string(no));
    return nullptr;
  }

  std::string valueId;
  std::string branchNo;
  for (const auto& child : node.children) {
    if (LoggerLog::IsEnabled(kLogLevelV)) {
      VELK_LOG_V(kTag, "VrmSetting.xml " + kVrmLogKeyItemNo + "[" + std::to_string(no) + "] " +
                           child->name + "[" + child->text + "]");
    }
    if (child->name == kVrmLogKeyValueId) {
      valueId = child->text;
    } else if (child->name == kVrmLogKeyBranchNo) {
      branchNo = child->text;
    }
  }
  // Tested after the loop, since the two children may come in either order. If one is repeated,
  // its last text decides, even an empty one.
  if (valueId.empty() || branchNo.empty()) return nullptr;
  return std::make_shared<const XmlDataItemNo>(no, valueId, branchNo);
}

}  // namespace velk
