#pragma once

#include <string>

#include "messages/PVXMLElement.h"

namespace velk {

// The `command` element of a request: the name of the command asked for.
class CommandElement : public PVXMLElement {
 public:
  explicit CommandElement(const std::string& command);

  std::string GetTagName() const override;
  std::string GetText() const override;

 private:
  std::string command_;
};

}  // namespace velk
