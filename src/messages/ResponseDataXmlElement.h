#pragma once

#include <memory>
#include <string>

#include "core/XmlNode.h"
#include "messages/PVXMLElement.h"

namespace velk {

// A `responseData` element whose only child is an XmlNode tree (a settings file, a device
// definition). The tree is written as it is, without the character check; children added with
// AddChild are not written.
class ResponseDataXmlElement : public PVXMLElement {
 public:
  explicit ResponseDataXmlElement(std::unique_ptr<XmlNode> node);
  ~ResponseDataXmlElement() override;

  std::string GetTagName() const override;
  Poco::AutoPtr<Poco::XML::Element> ToXml(Poco::XML::Document* document) const override;

 private:
  std::unique_ptr<XmlNode> node_;
};

}  // namespace velk
