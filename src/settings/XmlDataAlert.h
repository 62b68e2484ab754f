#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/XmlNode.h"

namespace velk {

// The parsed `alert` block: per error level, whether and how an alert mail is sent.
class XmlDataAlert {
 public:
  // One `alertLevelList`: the mail of one error level.
  class AlertLevel {
   public:
    using AddressVector = std::vector<std::shared_ptr<const std::string>>;

    virtual ~AlertLevel() = default;

    std::string error_level_;
    int32_t disable_outside_error_valid_time_ = 0;
    int32_t is_enable_notify_alert_ = 0;
    std::string title_;
    std::string head_;
    std::string body_;
    std::string footer_;
    AddressVector sender_mail_address_list_;
    AddressVector sender_mail_bcc_address_list_;
  };

  using LevelVector = std::vector<std::shared_ptr<const AlertLevel>>;

  virtual ~XmlDataAlert() = default;

  // Null when the element is not named "alert".
  static std::unique_ptr<const XmlDataAlert> Parse(const XmlNode& node);
  // Builds one level from an `alertLevelList` element and its (non-empty) level text.
  static std::unique_ptr<const AlertLevel> ParseAlertLevel(const XmlNode& node,
                                                           const std::string& level);

  LevelVector alert_levels_;
};

}  // namespace velk
