#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// One `inputContact` of the contact list: a dry-contact input of the logger with its group,
// name, effective switch and priority.
class XmlDataInputContact {
 public:
  XmlDataInputContact(int32_t no, const std::string& groupName, bool contactType,
                      const std::string& contactName, bool effective, int32_t priority)
      : no_(no),
        group_name_(groupName),
        contact_type_(contactType),
        contact_name_(contactName),
        effective_(effective),
        priority_(priority) {}
  virtual ~XmlDataInputContact() = default;

  // Null when the element is not named "inputContact".
  static std::unique_ptr<const XmlDataInputContact> Parse(const XmlNode& node);

  int32_t GetNo() const { return no_; }
  const std::string& GetGroupName() const { return group_name_; }
  const std::string& GetContactName() const { return contact_name_; }
  bool IsEffective() const { return effective_; }
  int32_t GetPriority() const { return priority_; }

  int32_t no_ = 0;
  std::string group_name_;
  bool contact_type_ = false;
  std::string contact_name_;
  bool effective_ = false;
  int32_t priority_ = 0;
};

}  // namespace velk
