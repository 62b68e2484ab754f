/*
 * Builds the XML requests that the command tests send and turns the XML answers into plain fields.
 * A test passes the text from CommandRequestText to an executor and gives the returned text to
 * CommandReply::Parse, then compares strings and flags instead of DOM nodes. The has_ flags keep
 * an absent element apart from an empty one.
 */
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeList.h>

#include <string>
#include <vector>

namespace velk::test {

// The parts of a `commandResponse` text that the command tests compare.
struct CommandReply {
  bool parsed = false;
  std::string id;
  std::string status;
  bool has_detail = false;
  bool has_code = false;
  bool has_message = false;
  std::string code;
  std::string message;
  bool has_response_data = false;
  // The `p` records of `responseData` as "x=text".
  std::vector<std::string> records;

  static CommandReply Parse(const std::string& text) {
    CommandReply reply;
    try {
      Poco::XML::DOMParser parser;
      // The parser hands over ownership of the document; AutoPtr releases it on each way out, and
      // the reply keeps only copied strings.
      Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(text);
      Poco::XML::Element* root = document->documentElement();
      if (root == nullptr || root->nodeName() != "commandResponse") return reply;
      reply.parsed = true;
      reply.id = root->getAttribute("id");
      if (auto* status = root->getChildElement("status")) reply.status = status->innerText();
      if (auto* detail = root->getChildElement("detail")) {
        reply.has_detail = true;
        if (auto* code = detail->getChildElement("code")) {
          reply.has_code = true;
          reply.code = code->innerText();
        }
        if (auto* message = detail->getChildElement("message")) {
          reply.has_message = true;
          reply.message = message->innerText();
        }
      }
      if (auto* data = root->getChildElement("responseData")) {
        reply.has_response_data = true;
        for (Poco::XML::Node* child = data->firstChild(); child != nullptr;
             child = child->nextSibling()) {
          // Whitespace between the elements arrives as text nodes, which are not records.
          if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
          auto* element = static_cast<Poco::XML::Element*>(child);
          reply.records.push_back(element->getAttribute("x") + "=" + element->innerText());
        }
      }
    } catch (...) {
      // A throw after the root was accepted would leave this true. Fields read before the throw
      // keep their values, so `parsed` decides whether they count.
      reply.parsed = false;
    }
    return reply;
  }
};

// A `commandRequest` text with the id, the command and the positional parameters.
inline std::string CommandRequestText(const std::string& id, const std::string& command,
                                      const std::vector<std::string>& parameters = {}) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"" + id +
                     "\">\n<command>" + command + "</command>\n";
  if (!parameters.empty()) {
    text += "<requestData>";
    // Keys count from 1, so {"a", "b"} becomes x="1" and x="2". Values are inserted unescaped and
    // must already be valid XML text.
    for (size_t i = 0; i < parameters.size(); ++i) {
      text += "<p x=\"" + std::to_string(i + 1) + "\">" + parameters[i] + "</p>";
    }
    text += "</requestData>\n";
  }
  return text + "</commandRequest>\n";
}

}  // namespace velk::test
