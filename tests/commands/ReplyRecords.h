#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Node.h>

#include <map>
#include <string>
#include <vector>

namespace velk::test {

// One `p` record of a reply's `responseData`: every attribute by its name, and the text under
// the key "text".
using ReplyRecord = std::map<std::string, std::string>;

// The records of a `commandResponse` text in order; none when it does not parse.
inline std::vector<ReplyRecord> ReplyRecords(const std::string& reply) {
  std::vector<ReplyRecord> records;
  try {
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(reply);
    Poco::XML::Element* root = document->documentElement();
    Poco::XML::Element* data = root != nullptr ? root->getChildElement("responseData") : nullptr;
    if (data == nullptr) return records;
    for (Poco::XML::Node* child = data->firstChild(); child != nullptr;
         child = child->nextSibling()) {
      if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
      ReplyRecord record;
      Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = child->attributes();
      for (unsigned long i = 0; i < attributes->length(); ++i) {
        record[attributes->item(i)->nodeName()] = attributes->item(i)->nodeValue();
      }
      record["text"] = child->innerText();
      records.push_back(record);
    }
  } catch (...) {
    records.clear();
  }
  return records;
}

}  // namespace velk::test
