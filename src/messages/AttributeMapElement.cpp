/*
 * Collects attributes by name in a map, where a later value replaces an earlier one, and copies
 * them to the XML element when a subclass calls SetupExtraAttributes.
 */
#include "messages/AttributeMapElement.h"

namespace velk {

void AttributeMapElement::SetAttribute(const std::string& name, const std::string& value) {
  attributes_[name] = value;
}

void AttributeMapElement::SetupExtraAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  for (const auto& [name, value] : attributes_) {
    PVXMLElement::SetAttribute(name, value, element);
  }
}

}  // namespace velk
