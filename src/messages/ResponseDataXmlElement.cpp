/*
 * Replaces the base ToXml with one that converts the owned node tree, so SetupAttributes and
 * GetText are not consulted either.
 */
#include "messages/ResponseDataXmlElement.h"

namespace velk {

ResponseDataXmlElement::ResponseDataXmlElement(std::unique_ptr<XmlNode> node)
    : node_(std::move(node)) {}

ResponseDataXmlElement::~ResponseDataXmlElement() = default;

std::string ResponseDataXmlElement::GetTagName() const { return "responseData"; }

Poco::AutoPtr<Poco::XML::Element> ResponseDataXmlElement::ToXml(
    Poco::XML::Document* document) const {
  Poco::AutoPtr<Poco::XML::Element> element = document->createElement(GetTagName());
  // A null node gives an empty element instead of a failure.
  if (node_) {
    Poco::AutoPtr<Poco::XML::Element> tree = node_->ToDomElement(document);
    element->appendChild(tree);
  }
  return element;
}

}  // namespace velk
