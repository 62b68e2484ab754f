#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk {

// An XmlNode tree kept between uses in a compact, immutable form: every distinct string (names,
// attribute names and values, texts) is stored once, and the structure is a stream of small
// numbers. A tree of the settings file takes a small fraction of the memory of the XmlNode
// tree, and Unpack gives back an equal tree: the same names, attributes, text of every element
// (whitespace included) and children in the same order.
class PackedXmlTree {
 public:
  explicit PackedXmlTree(const XmlNode& tree);

  PackedXmlTree(const PackedXmlTree&) = delete;
  PackedXmlTree& operator=(const PackedXmlTree&) = delete;

  // A new tree equal to the one packed.
  std::unique_ptr<XmlNode> Unpack() const;
  // Bytes held by the packed form.
  std::size_t ByteSize() const { return strings_.capacity() + structure_.capacity(); }

 private:
  // Each string as its length (a variable-length number) and its bytes, in order of first use.
  std::string strings_;
  uint32_t string_count_ = 0;
  // Per element: name (string index + 1, 0 for an absent child), number of attributes and
  // each name and value index, text index, number of children, then the children.
  std::string structure_;
};

}  // namespace velk
