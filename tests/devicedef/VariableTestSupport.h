/*
 * Builds inputs for the variable tests: attribute pairs become a detached XML element, which the
 * creator turns into a variable, and integer literals become a raw byte buffer.
 */
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/XmlNode.h"
#include "devicedef/VariableInfoCreator.h"

namespace velk::test {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// A "lggrdev:VariableInfo" element with these attributes.
inline std::unique_ptr<XmlNode> VariableElement(const Attributes& attributes) {
  auto node = std::make_unique<XmlNode>("lggrdev:VariableInfo");
  for (const auto& a : attributes) node->SetAttribute(a.first, a.second);
  return node;
}

inline VariablePtr MakeVariable(const Attributes& attributes) {
  return VariableInfoCreator::Create(*VariableElement(attributes));
}

// Keeps the low 8 bits of each value, so 0x1ff becomes 0xff.
inline std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

}  // namespace velk::test
