#pragma once

#include <memory>
#include <string>

#include "core/XmlNode.h"
#include "messages/PVXMLElement.h"

namespace velk {

// An XmlNode tree written in place of a message element, under its own root name. The tree is
// written as it is, without the character check; children added with AddChild are not
// written.
class XmlNodeDataElement : public PVXMLElement {
 public:
  explicit XmlNodeDataElement(std::unique_ptr<XmlNode> node);
  ~XmlNodeDataElement() override;

  std::string GetTagName() const override;
  Poco::AutoPtr<Poco::XML::Element> ToXml(Poco::XML::Document* document) const override;

 private:
  std::unique_ptr<XmlNode> node_;
};

}  // namespace velk
