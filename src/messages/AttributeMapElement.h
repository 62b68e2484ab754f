#pragma once

#include <string>
#include <unordered_map>

#include "messages/PVXMLElement.h"

namespace velk {

// A message element that a builder can give extra attributes before the document is written;
// they are written after the element's fixed attributes, in the map's order.
class AttributeMapElement : public PVXMLElement {
 public:
  using PVXMLElement::SetAttribute;

  // Adds the attribute or replaces its value.
  void SetAttribute(const std::string& name, const std::string& value);

 protected:
  void SetupExtraAttributes(Poco::AutoPtr<Poco::XML::Element> element) const;

  std::unordered_map<std::string, std::string> attributes_;
};

}  // namespace velk
