#pragma once

#include <string>

#include "messages/PVXMLElement.h"

namespace velk {

// The `detail` element of a reply: the result code and a readable message, each written only
// when it is not empty.
class CommandDetailElement : public PVXMLElement {
 public:
  CommandDetailElement(const std::string& code, const std::string& message);

  std::string GetTagName() const override;
};

}  // namespace velk
