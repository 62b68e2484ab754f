#pragma once

#include <memory>
#include <vector>

#include "core/XmlNode.h"
#include "settings/XmlDataInputContact.h"

namespace velk {

// The parsed `contactList` block: the logger's contact inputs in document order.
class XmlDataContactList {
 public:
  using ContactVector = std::vector<std::shared_ptr<const XmlDataInputContact>>;

  virtual ~XmlDataContactList() = default;

  // Null when the element is not named "contactList".
  static std::unique_ptr<const XmlDataContactList> Parse(const XmlNode& node);

  const ContactVector& GetInputContacts() const { return input_contacts_; }

  ContactVector input_contacts_;
};

}  // namespace velk
