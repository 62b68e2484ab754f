#pragma once

#include <memory>
#include <string>

#include "messages/ResponseDataXmlElement.h"

namespace velk {

// A `requestData` element whose only child is an XmlNode tree (the settings sent to the
// server, a device definition).
class RequestXmlNodeDataElement : public ResponseDataXmlElement {
 public:
  explicit RequestXmlNodeDataElement(std::unique_ptr<XmlNode> node);

  std::string GetTagName() const override;
};

}  // namespace velk
