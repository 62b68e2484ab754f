// Feeds ECHONET device-definition documents to the loader's model build: the device identity,
// property groups and containers, and the attribute rules of every entry. Without device
// information the unit scale factor is never read from the network. Nothing may crash or throw.

#include <Poco/DOM/DOMParser.h>
#include <Poco/Exception.h>
#include <Poco/SAX/XMLReader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/XmlNode.h"
#include "echonet/EchonetDeviceOperationFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<velk::XmlNode> root;
  try {
    Poco::XML::DOMParser parser;
    parser.setEncoding("UTF-8");
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    auto document = velk::XmlNode::ParseString(parser, text);
    if (document->documentElement() == nullptr) return 0;
    root = std::make_shared<velk::XmlNode>(nullptr, document->documentElement());
  } catch (const Poco::Exception&) {
    return 0;
  }
  velk::EchonetDeviceOperationFactory::CreateENDev(root, nullptr);
  return 0;
}
