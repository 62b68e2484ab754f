/*
 * Changes only the tag: the inherited ToXml asks the virtual GetTagName and writes the tree
 * beneath it.
 */
#include "messages/RequestXmlNodeDataElement.h"

namespace velk {

RequestXmlNodeDataElement::RequestXmlNodeDataElement(std::unique_ptr<XmlNode> node)
    : ResponseDataXmlElement(std::move(node)) {}

std::string RequestXmlNodeDataElement::GetTagName() const { return "requestData"; }

}  // namespace velk
