/*
 * Adapts a ready-made node tree to the message element interface: a null tree gives an empty tag
 * name, but writing it throws SkipXmlElementException rather than returning null.
 */
#include "messages/XmlNodeDataElement.h"

#include <Poco/Exception.h>

namespace velk {

XmlNodeDataElement::XmlNodeDataElement(std::unique_ptr<XmlNode> node) : node_(std::move(node)) {}

XmlNodeDataElement::~XmlNodeDataElement() = default;

std::string XmlNodeDataElement::GetTagName() const { return node_ ? node_->name : ""; }

Poco::AutoPtr<Poco::XML::Element> XmlNodeDataElement::ToXml(Poco::XML::Document* document) const {
  if (!node_) throw SkipXmlElementException("No XML tree to write.");
  return node_->ToDomElement(document);
}

}  // namespace velk
