#pragma once

#include <memory>

#include "devicedef/Variableinformation.h"

namespace velk {

class XmlNode;

// Turns one "lggrdev:VariableInfo" element into the typed variable its "Type" names, after the
// device-group filters and per-group attribute replacements. Stateless.
class VariableInfoCreator {
 public:
  VariableInfoCreator() = delete;
  // None for an element of another name, without "Type", of an unknown type, or dropped for one
  // of the device's groups.
  static VariablePtr Create(const XmlNode& element);
};

}  // namespace velk
