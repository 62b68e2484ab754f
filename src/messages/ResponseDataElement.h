#pragma once

#include <string>

#include "messages/PVXMLElement.h"

namespace velk {

// The `responseData` element of a reply; the command's results are its children.
class ResponseDataElement : public PVXMLElement {
 public:
  std::string GetTagName() const override;
};

}  // namespace velk
