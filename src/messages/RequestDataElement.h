#pragma once

#include <string>

#include "messages/PVXMLElement.h"

namespace velk {

// The `requestData` element of a request; the command's parameters are its children.
class RequestDataElement : public PVXMLElement {
 public:
  std::string GetTagName() const override;
};

}  // namespace velk
