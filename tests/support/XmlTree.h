#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>

#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace velk::test {

// The tree of an XML text, as the settings managers take it.
inline std::unique_ptr<XmlNode> Tree(const std::string& text) {
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, text);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

}  // namespace velk::test
