#pragma once

#include <string>

#include "messages/PVXMLElement.h"

namespace velk {

// The `status` element of a reply: "SUCCESS" or "FAILURE".
class CommandStatusElement : public PVXMLElement {
 public:
  explicit CommandStatusElement(bool success);

  std::string GetTagName() const override;
  std::string GetText() const override;

 private:
  bool success_;
};

}  // namespace velk
