/*
 * Copies the identity attributes of the root element into a record as plain text. Only the plant
 * name is checked, for its length.
 */
#include "settings/XmlDataLoggerAttribute.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"

namespace velk {

namespace {

const std::string kLogTag = "XmlDatLAtt";

const std::string kLogger = "logger";

}  // namespace

std::unique_ptr<const XmlDataLoggerAttribute> XmlDataLoggerAttribute::Parse(const XmlNode& node) {
  if (node.name != kLogger) return nullptr;
  auto record = std::make_unique<XmlDataLoggerAttribute>();
  record->timestamp_ = node.GetAttribute(kLoggerAttrTimestamp);
  record->serial_ = node.GetAttribute(kLoggerAttrSerial);
  record->version_ = node.GetAttribute(kLoggerAttrVersion);
  record->appversion_ = node.GetAttribute(kLoggerAttrAppversion);
  record->logger_id_ = node.GetAttribute(kLoggerAttrLoggerId);
  record->plant_id_ = node.GetAttribute(kLoggerAttrPlantId);
  record->plant_name_ = node.GetAttribute(kLoggerAttrPlaneName);
  // The limit counts bytes, not characters: 100 characters of three bytes each make 300 and are
  // too long, while exactly 256 bytes pass. A longer name is emptied, not shortened, so no
  // character is cut in half.
  if (record->plant_name_.size() > kMaxPlantNameBytes) {
    VELK_LOG_D(kLogTag,
               "plant_name has a len greater than " + std::to_string(kMaxPlantNameBytes) + ".");
    record->plant_name_.clear();
  }
  return record;
}

}  // namespace velk
