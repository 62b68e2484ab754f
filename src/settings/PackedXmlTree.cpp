/*
 * Flattens an element tree into two byte strings and rebuilds it from them. Packer walks the tree
 * depth first, writing numbers to the structure stream and each new string to the string table;
 * Unpacker indexes that table first, then reads the structure in the same order. The two Node
 * methods mirror each other field by field, so a change to one needs the same change in the other.
 */
#include "settings/PackedXmlTree.h"

#include <Poco/Exception.h>

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk {

namespace {

// Writes seven bits per byte, lowest first, with the top bit meaning that more follow: 300 becomes
// 0xAC 0x02, and values below 128 take one byte.
void PutNumber(std::string& out, std::size_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Reads what PutNumber wrote; the packed form is our own, so a short stream is a fault.
std::size_t GetNumber(const std::string& in, std::size_t& pos) {
  std::size_t value = 0;
  int shift = 0;
  while (true) {
    if (pos >= in.size() || shift > 63) throw Poco::DataFormatException("packed tree truncated");
    const auto byte = static_cast<unsigned char>(in[pos++]);
    value |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
    shift += 7;
  }
}

class Packer {
 public:
  Packer(std::string& strings, std::string& structure) : strings_(strings), structure_(structure) {}

  void Node(const XmlNode* node) {
    if (node == nullptr) {
      PutNumber(structure_, 0);
      return;
    }
    // The shift by one keeps 0 free for an absent child. An element "a" with text "a", no
    // attributes and no children packs as 1 0 0 0, sharing string 0.
    PutNumber(structure_, Index(node->name) + 1);
    PutNumber(structure_, node->attributes.size());
    for (const auto& entry : node->attributes) {
      PutNumber(structure_, Index(entry.first));
      PutNumber(structure_, Index(entry.second));
    }
    PutNumber(structure_, Index(node->text));
    PutNumber(structure_, node->children.size());
    for (const auto& child : node->children) Node(child.get());
  }

  uint32_t Count() const { return static_cast<uint32_t>(indices_.size()); }

 private:
  std::size_t Index(const std::string& value) {
    // The keys view the strings of the tree being packed, which outlives the packer.
    const auto inserted = indices_.emplace(std::string_view(value), indices_.size());
    // Bytes are appended only on first sight, so a string's index equals its position in the
    // table.
    if (inserted.second) {
      PutNumber(strings_, value.size());
      strings_.append(value);
    }
    return inserted.first->second;
  }

  std::string& strings_;
  std::string& structure_;
  std::unordered_map<std::string_view, std::size_t> indices_;
};

class Unpacker {
 public:
  Unpacker(const std::string& strings, uint32_t count, const std::string& structure)
      : structure_(structure) {
    table_.reserve(count);
    std::size_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const std::size_t size = GetNumber(strings, pos);
      // Comparing with the bytes left, rather than adding size to pos, cannot overflow on a huge
      // length.
      if (size > strings.size() - pos) throw Poco::DataFormatException("packed tree truncated");
      // The table holds views, so the packed strings must outlive the unpacker; String copies them
      // out for the new tree.
      table_.emplace_back(strings.data() + pos, size);
      pos += size;
    }
  }

  std::unique_ptr<XmlNode> Node() {
    const std::size_t name = GetNumber(structure_, pos_);
    if (name == 0) return nullptr;
    auto node = std::make_unique<XmlNode>(String(name - 1));
    const std::size_t attributes = GetNumber(structure_, pos_);
    node->attributes.reserve(attributes);
    for (std::size_t i = 0; i < attributes; ++i) {
      std::string key = String(GetNumber(structure_, pos_));
      node->attributes.emplace(std::move(key), String(GetNumber(structure_, pos_)));
    }
    node->text = String(GetNumber(structure_, pos_));
    const std::size_t children = GetNumber(structure_, pos_);
    node->children.reserve(children);
    for (std::size_t i = 0; i < children; ++i) node->children.push_back(Node());
    return node;
  }

 private:
  std::string String(std::size_t index) const {
    if (index >= table_.size()) throw Poco::DataFormatException("packed tree string index");
    return std::string(table_[index]);
  }

  const std::string& structure_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> table_;
};

}  // namespace

PackedXmlTree::PackedXmlTree(const XmlNode& tree) {
  Packer packer(strings_, structure_);
  packer.Node(&tree);
  // The count is complete only after the walk, and Unpack needs it to know where the table ends.
  string_count_ = packer.Count();
  strings_.shrink_to_fit();
  structure_.shrink_to_fit();
}

std::unique_ptr<XmlNode> PackedXmlTree::Unpack() const {
  Unpacker unpacker(strings_, string_count_, structure_);
  return unpacker.Node();
}

}  // namespace velk
