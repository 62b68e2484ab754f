#include "settings/XmlDataEntryRules.h"

#include <cmath>

namespace velk {

std::string XmlDataEntryRules::ApplyThreeDecimalRule(const std::string& text,
                                                     const std::string& tag,
                                                     const std::string& message) {
  if (text.empty()) return text;
  const double value = ReadDouble(text);
  // std::round rounds halves away from zero.
  const double rounded = std::round(value * 1000.0) / 1000.0;
  if (!(value > rounded)) return text;
  VELK_LOG_D(tag, message);
  return std::to_string(rounded);  // "%f" form, six decimals
}

}  // namespace velk
