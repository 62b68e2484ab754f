// The XML tree parse every reader of the daemon uses: XmlNode::ParseString on the bytes, the
// copy into an XmlNode tree, path queries, and writing the tree back as the settings editors do.
// A tree that was read must write out as XML that reads again.

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/XmlNode.h"

namespace {

std::unique_ptr<velk::XmlNode> ReadTree(const std::string& text) {
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  Poco::AutoPtr<Poco::XML::Document> document = velk::XmlNode::ParseString(parser, text);
  Poco::XML::Element* root = document ? document->documentElement() : nullptr;
  if (root == nullptr) return nullptr;
  return std::make_unique<velk::XmlNode>(nullptr, root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<velk::XmlNode> tree;
  try {
    tree = ReadTree(text);
  } catch (const Poco::Exception&) {
    return 0;
  }
  if (!tree) return 0;

  tree->GetAttribute("id");
  tree->GetChildText("general");
  // The daemon's paths are short names of its own; a path built from a long input name would
  // only time the regular expression.
  if (!tree->children.empty() && tree->children.front()->name.size() <= 64) {
    const velk::XmlNode& first = *tree->children.front();
    tree->Find(first.name);
    tree->Find(first.name + "/" + first.name);
    if (!first.attributes.empty()) {
      const auto& attribute = *first.attributes.begin();
      if (attribute.first.size() + attribute.second.size() <= 64) {
        tree->Find(first.name + "[" + attribute.first + ":" + attribute.second + "]");
      }
    }
  }
  tree->Find("general/system");
  tree->Find("channelList/channel[no:1]/addressList");
  (void)tree->ToString();

  std::string written;
  try {
    Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
    Poco::AutoPtr<Poco::XML::Element> root = tree->ToDomElement(document);
    document->appendChild(root);
    written = velk::XmlNode::Serialise(document);
  } catch (const Poco::Exception& e) {
    std::fprintf(stderr, "a tree that was read cannot be written: %s\n", e.displayText().c_str());
    std::abort();
  }
  try {
    if (!ReadTree(written)) std::abort();
  } catch (const Poco::Exception& e) {
    std::fprintf(stderr, "the written tree does not read again: %s\n%s\n", e.displayText().c_str(),
                 written.c_str());
    std::abort();
  }
  return 0;
}
