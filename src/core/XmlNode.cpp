#include "core/XmlNode.h"

#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Text.h>
#include <Poco/Exception.h>
#include <Poco/SAX/AttributesImpl.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/String.h>
#include <Poco/XML/XMLWriter.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"

namespace velk {

namespace {

const char* const kTag = "XmlNode";
// How every XML file and message of the system is written.
const int kSerialiseOptions =
    Poco::XML::XMLWriter::WRITE_XML_DECLARATION | Poco::XML::XMLWriter::PRETTY_PRINT;

// Records how deep the elements of a document nest, without building anything that recurses,
// and passes the element, character and processing-instruction events on to an observer.
class DepthCounter : public Poco::XML::DefaultHandler {
 public:
  explicit DepthCounter(Poco::XML::ContentHandler* observer) : observer_(observer) {}
  void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname,
                    const Poco::XML::Attributes& attributes) override {
    if (++depth_ > max_depth_) max_depth_ = depth_;
    if (observer_ != nullptr) observer_->startElement(uri, localName, qname, attributes);
  }
  void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                  const Poco::XML::XMLString& qname) override {
    --depth_;
    if (observer_ != nullptr) observer_->endElement(uri, localName, qname);
  }
  void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
    if (observer_ != nullptr) observer_->characters(ch, start, length);
  }
  void processingInstruction(const Poco::XML::XMLString& target,
                             const Poco::XML::XMLString& data) override {
    if (observer_ != nullptr) observer_->processingInstruction(target, data);
  }
  int MaxDepth() const { return max_depth_; }

 private:
  Poco::XML::ContentHandler* observer_;
  int depth_ = 0;
  int max_depth_ = 0;
};

void LogException(const std::string& path, const std::string& message) {
  SystemErrorManager::GetInstance()->DetectFileOperationError("file:[" + RootPath::Strip(path) +
                                                              "] [" + message + "]");
  LoggerLog::E(kTag, "Write xml fail (Exception). path[" + RootPath::Strip(path) + "] message[" +
                         message + "]");
}

bool ReplaceWithContent(const std::string& path, const std::string& content) {
  std::string error;
  bool openFailed = false;
  if (!FileUtil::ReplaceFileContent(path, content, &error, &openFailed)) {
    SystemErrorManager::GetInstance()->DetectFileOperationError(
        "file:[" + RootPath::Strip(path) + "] [" + (openFailed ? "open error" : error) + "]");
    if (openFailed) {
      LoggerLog::E(kTag, "Write xml fail (open error). path[" + RootPath::Strip(path) + "]");
    } else {
      LoggerLog::E(kTag, "Write xml fail (write error). path[" + RootPath::Strip(path) +
                             "] message[" + error + "]");
    }
    return false;
  }
  return true;
}

// Builds the document in memory first, so that an exception part-way never touches the file,
// then replaces the file only once the new content is complete on disk.
bool WriteDocument(const std::string& path,
                   const std::function<void(Poco::XML::Document*)>& build) {
  std::string content;
  try {
    Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
    build(document);
    content = XmlNode::Serialise(document);
  } catch (const Poco::Exception& e) {
    LogException(path, e.displayText());
    return false;
  } catch (const std::exception& e) {
    LogException(path, e.what());
    return false;
  }
  return ReplaceWithContent(path, content);
}

}  // namespace

XmlNode::XmlNode(const XmlNode* parent, const Poco::XML::Node* element)
    : XmlNode(parent, element, Namespaces()) {}

XmlNode::XmlNode(const XmlNode* parent, const Poco::XML::Node* element, const Namespaces& inScope) {
  if (element == nullptr) return;
  name = element->nodeName();
  std::vector<const Poco::XML::Node*> prefixed;
  if (!element->prefix().empty()) prefixed.push_back(element);
  if (element->hasAttributes()) {
    Poco::AutoPtr<Poco::XML::NamedNodeMap> list = element->attributes();
    for (unsigned long i = 0; i < list->length(); ++i) {
      const Poco::XML::Node* attribute = list->item(i);
      attributes[attribute->nodeName()] = attribute->nodeValue();
      if (!attribute->prefix().empty()) prefixed.push_back(attribute);
    }
  }
  if (parent == nullptr && !element->namespaceURI().empty()) {
    attributes["xmlns"] = element->namespaceURI();
  }
  // A namespace-aware parse keeps no declarations as attributes. Each prefix used in the copy
  // is declared where it is first used, so that the tree written back reads again.
  Namespaces declared = inScope;
  for (const Poco::XML::Node* node : prefixed) {
    const std::string prefix = node->prefix();
    const std::string& uri = node->namespaceURI();
    if (prefix == "xml" || prefix == "xmlns" || uri.empty()) continue;
    const auto known = declared.find(prefix);
    if (known != declared.end() && known->second == uri) continue;
    attributes.emplace("xmlns:" + prefix, uri);
    declared[prefix] = uri;
  }
  for (const Poco::XML::Node* child = element->firstChild(); child != nullptr;
       child = child->nextSibling()) {
    switch (child->nodeType()) {
      case Poco::XML::Node::TEXT_NODE:
        // The last text piece wins, e.g. the indentation after the last child element.
        text = child->nodeValue();
        break;
      case Poco::XML::Node::ELEMENT_NODE:
        children.push_back(std::unique_ptr<XmlNode>(new XmlNode(this, child, declared)));
        break;
      default:
        break;
    }
  }
}

XmlNode::XmlNode(const std::string& name) : name(name) {}

XmlNode::~XmlNode() = default;

std::string XmlNode::GetAttribute(const std::string& attributeName) const {
  const auto it = attributes.find(attributeName);
  return it == attributes.end() ? std::string() : it->second;
}

void XmlNode::SetAttribute(const std::string& attributeName, const std::string& value) {
  attributes[attributeName] = value;
}

void XmlNode::SetText(const std::string& value) { text = value; }

std::string XmlNode::GetChildText(const std::string& childName) const {
  for (const auto& child : children) {
    if (child->name == childName) return child->text;
  }
  return std::string();
}

XmlNode* XmlNode::Find(const std::string& path) const {
  static const std::regex kCondition("([a-zA-Z0-9]+)\\[([a-zA-Z0-9]+):([a-zA-Z0-9]+)\\]");
  if (path.empty()) return nullptr;

  std::vector<std::string> segments;
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  const std::vector<std::unique_ptr<XmlNode>>* current = &children;
  XmlNode* result = nullptr;
  for (const std::string& segment : segments) {
    if (segment.empty()) return nullptr;
    std::string wanted = segment;
    std::string attribute;
    std::string value;
    bool conditional = false;
    std::smatch match;
    if (std::regex_search(segment, match, kCondition)) {
      wanted = match.prefix().str() + match[1].str() + match.suffix().str();
      attribute = match[2].str();
      value = match[3].str();
      conditional = true;
    }
    XmlNode* matched = nullptr;
    for (const auto& node : *current) {
      if (node->name != wanted) continue;
      if (conditional && node->GetAttribute(attribute) != value) continue;
      matched = node.get();
    }
    if (matched == nullptr) return nullptr;
    result = matched;
    current = &matched->children;
  }
  return result;
}

Poco::AutoPtr<Poco::XML::Element> XmlNode::ToDomElement(Poco::XML::Document* document) const {
  Poco::AutoPtr<Poco::XML::Element> element = document->createElement(name);
  for (const auto& entry : attributes) element->setAttribute(entry.first, entry.second);
  if (!children.empty()) {
    // A DOM node keeps no pointer to its last child, so appending walks all siblings before it
    // (quadratic in the number of children). Putting each child in front of the first one, from
    // the last child back, costs the same for every child.
    Poco::XML::Node* first = nullptr;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      Poco::AutoPtr<Poco::XML::Element> converted = (*it)->ToDomElement(document);
      first = element->insertBefore(converted, first);
    }
  } else if (!text.empty()) {
    Poco::AutoPtr<Poco::XML::Text> node = document->createTextNode(text);
    element->appendChild(node);
  }
  return element;
}

namespace {

void WriteElement(Poco::XML::XMLWriter& writer, const XmlNode& node) {
  Poco::XML::AttributesImpl attributes;
  for (const auto& entry : node.attributes) {
    attributes.addAttribute("", "", entry.first, "CDATA", entry.second);
  }
  writer.startElement("", "", node.name, attributes);
  if (!node.children.empty()) {
    for (const auto& child : node.children) WriteElement(writer, *child);
  } else if (!node.text.empty()) {
    writer.characters(node.text);
  }
  writer.endElement("", "", node.name);
}

}  // namespace

std::string XmlNode::SerialiseTree() const {
  std::ostringstream out;
  Poco::XML::XMLWriter writer(out, kSerialiseOptions);
  writer.setNewLine("\n");
  writer.startDocument();
  WriteElement(writer, *this);
  writer.endDocument();
  return out.str();
}

bool XmlNode::WriteFile(const std::string& path) const {
  std::string content;
  try {
    content = SerialiseTree();
  } catch (const Poco::Exception& e) {
    LogException(path, e.displayText());
    return false;
  } catch (const std::exception& e) {
    LogException(path, e.what());
    return false;
  }
  return ReplaceWithContent(path, content);
}

bool XmlNode::WriteDomNodeToFile(const std::string& path, const Poco::XML::Node* node) {
  return WriteDocument(path, [node](Poco::XML::Document* document) {
    if (node == nullptr) throw Poco::NullPointerException("no node to write");
    Poco::XML::Node* source = const_cast<Poco::XML::Node*>(node);
    // A whole document stands for its document element.
    if (source->nodeType() == Poco::XML::Node::DOCUMENT_NODE) {
      source = static_cast<Poco::XML::Document*>(source)->documentElement();
      if (source == nullptr) throw Poco::NullPointerException("document without element");
    }
    Poco::AutoPtr<Poco::XML::Node> imported = document->importNode(source, true);
    document->appendChild(imported);
  });
}

std::string XmlNode::Serialise(Poco::XML::Document* document) {
  Poco::XML::DOMWriter writer;
  writer.setNewLine("\n");
  writer.setOptions(kSerialiseOptions);
  std::ostringstream out;
  writer.writeNode(out, document);
  return out.str();
}

std::string XmlNode::ToString() const {
  std::string out = "<" + name;
  for (const auto& entry : attributes) {
    out += " " + entry.first + "=\"" + entry.second + "\"";
  }
  if (!children.empty()) {
    out += ">\n";
    for (const auto& child : children) out += child->ToString();
  } else {
    out += ">";
    out += text;
  }
  out += "</" + name + ">\n";
  return out;
}

void XmlNode::DisableExternalEntities(Poco::XML::DOMParser& parser) {
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
}

Poco::AutoPtr<Poco::XML::Document> XmlNode::ParseString(Poco::XML::DOMParser& parser,
                                                        const std::string& text) {
  // A first pass measures the nesting: the DOM and the tree copy recurse as deep as the input
  // nests, so a hostile document must be turned away before either is built.
  ScanString(text, parser.getEncoding(), nullptr);
  return ParseScanned(parser, text);
}

void XmlNode::ScanString(const std::string& text, const std::string& encoding,
                         Poco::XML::ContentHandler* observer) {
  if (text.size() > kMaxParseBytes) {
    throw Poco::DataFormatException("XML input too large", std::to_string(text.size()) + " bytes");
  }
  // A byte-order mark or a NUL byte makes expat read the text as UTF-16 whatever encoding is
  // asked for; names it accepts there are refused when the tree is written back as UTF-8, so a
  // file read that way could never be read again. Every text the daemon reads is UTF-8.
  if (Poco::icompare(encoding, "UTF-8") == 0 &&
      (text.find('\0') != std::string::npos ||
       (text.size() >= 2 && ((static_cast<unsigned char>(text[0]) == 0xFF &&
                              static_cast<unsigned char>(text[1]) == 0xFE) ||
                             (static_cast<unsigned char>(text[0]) == 0xFE &&
                              static_cast<unsigned char>(text[1]) == 0xFF))))) {
    throw Poco::DataFormatException("XML input is not UTF-8");
  }
  Poco::XML::SAXParser scanner;
  if (!encoding.empty()) scanner.setEncoding(encoding);
  scanner.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
  scanner.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, false);
  scanner.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  scanner.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
  DepthCounter counter(observer);
  scanner.setContentHandler(&counter);
  scanner.parseMemoryNP(text.data(), text.size());
  if (counter.MaxDepth() > kMaxParseDepth) {
    throw Poco::DataFormatException("XML input nests too deep",
                                    std::to_string(counter.MaxDepth()) + " levels");
  }
}

Poco::AutoPtr<Poco::XML::Document> XmlNode::ParseScanned(Poco::XML::DOMParser& parser,
                                                         const std::string& text) {
  DisableExternalEntities(parser);
  return Poco::AutoPtr<Poco::XML::Document>(parser.parseMemory(text.data(), text.size()));
}

Poco::AutoPtr<Poco::XML::Document> XmlNode::ParseFile(Poco::XML::DOMParser& parser,
                                                      const std::string& path) {
  const std::string real = RootPath::Apply(path);
  std::ifstream in(real, std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    if (!FileUtil::Exists(real)) throw Poco::FileNotFoundException(RootPath::Strip(path));
    throw Poco::OpenFileException(RootPath::Strip(path));
  }
  std::string text;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof(buffer));
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxParseBytes) {
      throw Poco::DataFormatException("XML input too large", RootPath::Strip(path));
    }
  }
  if (in.bad()) throw Poco::ReadFileException(RootPath::Strip(path));
  return ParseString(parser, text);
}

Poco::AutoPtr<Poco::XML::Document> XmlNode::ParseSettingsFile(Poco::XML::DOMParser& parser,
                                                              const std::string& path) {
  const std::string real = RootPath::Apply(path);
  struct stat info {};
  if (::stat(real.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > kMaxSettingsFileBytes) {
    throw Poco::DataFormatException("Settings file too large",
                                    RootPath::Strip(path) + " " + std::to_string(info.st_size) +
                                        " bytes (at most " + std::to_string(kMaxSettingsFileBytes) +
                                        ")");
  }
  return ParseFile(parser, path);
}

std::unique_ptr<XmlNode> XmlNode::ParseFileRoot(const std::string& path,
                                                const std::string& rootName) {
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  Poco::AutoPtr<Poco::XML::Document> document = ParseSettingsFile(parser, path);
  Poco::XML::Element* root = document->documentElement();
  if (root == nullptr || root->nodeName() != rootName) return nullptr;
  return std::make_unique<XmlNode>(nullptr, root);
}

}  // namespace velk
