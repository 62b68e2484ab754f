#pragma once

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/XML/XMLString.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/XmlNode.h"

namespace velk::test {

// Parses an XML text as the settings loader does and copies its document element.
inline std::unique_ptr<XmlNode> XmlTreeFromText(const std::string& text) {
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, text);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(VELK_FIXTURE_DIR) + "/" + name);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Visits the node and everything below it, parents before children.
inline void ForEachNode(XmlNode& node, const std::function<void(XmlNode&)>& visit) {
  visit(node);
  for (auto& child : node.children) ForEachNode(*child, visit);
}

// Removes the element that ForEachNode visits `victim`th, counting the root as 0; false when the
// tree has fewer nodes.
inline bool RemoveNthNode(XmlNode& root, std::size_t victim) {
  std::size_t index = 0;
  std::function<bool(XmlNode&)> remove = [&](XmlNode& node) {
    for (auto it = node.children.begin(); it != node.children.end(); ++it) {
      if (++index == victim) {
        node.children.erase(it);
        return true;
      }
      if (remove(**it)) return true;
    }
    return false;
  };
  return remove(root);
}

}  // namespace velk::test
