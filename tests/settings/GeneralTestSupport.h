#pragma once

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/XML/XMLString.h>

#include <fstream>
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

}  // namespace velk::test
