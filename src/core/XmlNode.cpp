#include "core/XmlNode.h"

#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/Text.h>
#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/SAX/AttributesImpl.h>
#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/String.h>
#include <Poco/XML/XMLException.h>
#include <Poco/XML/XMLWriter.h>
#include <expat.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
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

// Texts the scan hands expat at a time: its buffer stays this small, where one call with the
// whole text would first copy all of it.
constexpr std::size_t kScanChunkBytes = 64 * 1024;

// The guarded scan: expat without namespace processing, its element handlers counting the
// nesting and its document-type handler refusing a DOCTYPE the moment it starts, before the
// internal subset declares anything. Either stops the parser at once, so that expat's element
// stack never grows past the cap. Events go on to an observer; an exception the observer throws
// is kept and thrown again once expat has returned, so that none unwinds through expat.
class GuardedScan {
 public:
  enum class Stop { kNone, kDocumentType, kTooDeep, kObserverFailed };

  GuardedScan(const std::string& encoding, Poco::XML::ContentHandler* observer)
      : parser_(XML_ParserCreate(encoding.empty() ? nullptr : encoding.c_str())),
        observer_(observer) {
    if (parser_ == nullptr) throw Poco::OutOfMemoryException("XML parser");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &GuardedScan::OnStart, &GuardedScan::OnEnd);
    XML_SetStartDoctypeDeclHandler(parser_, &GuardedScan::OnDocumentType);
    if (observer_ != nullptr) {
      XML_SetCharacterDataHandler(parser_, &GuardedScan::OnCharacters);
      XML_SetProcessingInstructionHandler(parser_, &GuardedScan::OnProcessingInstruction);
    }
  }
  ~GuardedScan() { XML_ParserFree(parser_); }
  GuardedScan(const GuardedScan&) = delete;
  GuardedScan& operator=(const GuardedScan&) = delete;

  // Whether expat took the whole text; otherwise stop() tells whether a rule stopped it.
  bool Run(const std::string& text) {
    std::size_t offset = 0;
    do {
      const std::size_t length = std::min(kScanChunkBytes, text.size() - offset);
      const bool last = offset + length == text.size();
      if (XML_Parse(parser_, text.data() + offset, static_cast<int>(length), last ? 1 : 0) !=
          XML_STATUS_OK) {
        return false;
      }
      offset += length;
    } while (offset < text.size());
    return true;
  }

  Stop stop() const { return stop_; }
  void RethrowObserverFailure() const {
    if (observer_failure_) std::rethrow_exception(observer_failure_);
  }
  std::string ErrorText() const {
    return std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " in line " +
           std::to_string(XML_GetCurrentLineNumber(parser_)) + " column " +
           std::to_string(XML_GetCurrentColumnNumber(parser_));
  }

 private:
  static GuardedScan* Self(void* data) { return static_cast<GuardedScan*>(data); }

  void Halt(Stop why) {
    stop_ = why;
    XML_StopParser(parser_, XML_FALSE);
  }

  template <typename Call>
  void Observe(Call call) {
    try {
      call();
    } catch (...) {
      observer_failure_ = std::current_exception();
      Halt(Stop::kObserverFailed);
    }
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    GuardedScan* self = Self(data);
    // expat may still report an event or two after a stop.
    if (self->stop_ != Stop::kNone) return;
    if (++self->depth_ > XmlNode::kMaxParseDepth) {
      self->Halt(Stop::kTooDeep);
      return;
    }
    if (self->observer_ == nullptr) return;
    self->Observe([&] {
      Poco::XML::AttributesImpl list;
      for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
        list.addAttribute("", "", at[0], "CDATA", at[1]);
      }
      self->observer_->startElement("", "", name, list);
    });
  }

  static void XMLCALL OnEnd(void* data, const XML_Char* name) {
    GuardedScan* self = Self(data);
    if (self->stop_ != Stop::kNone) return;
    --self->depth_;
    if (self->observer_ == nullptr) return;
    self->Observe([&] { self->observer_->endElement("", "", name); });
  }

  static void XMLCALL OnCharacters(void* data, const XML_Char* text, int length) {
    GuardedScan* self = Self(data);
    if (self->stop_ != Stop::kNone) return;
    self->Observe([&] { self->observer_->characters(text, 0, length); });
  }

  static void XMLCALL OnProcessingInstruction(void* data, const XML_Char* target,
                                              const XML_Char* content) {
    GuardedScan* self = Self(data);
    if (self->stop_ != Stop::kNone) return;
    self->Observe([&] { self->observer_->processingInstruction(target, content); });
  }

  static void XMLCALL OnDocumentType(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                     int) {
    GuardedScan* self = Self(data);
    if (self->stop_ == Stop::kNone) self->Halt(Stop::kDocumentType);
  }

  XML_Parser parser_;
  Poco::XML::ContentHandler* observer_;
  int depth_ = 0;
  Stop stop_ = Stop::kNone;
  std::exception_ptr observer_failure_;
};

// Throws the exception Poco's own parser gives for a malformed text, so that replies and log
// lines name the fault as they always did. Only called once the guarded scan found the text
// malformed: up to the fault it nests within the cap and declares no document type, so this
// second pass stops at the same place and costs as little.
[[noreturn]] void ThrowMalformed(const std::string& text, const std::string& encoding,
                                 const std::string& scanError) {
  Poco::XML::SAXParser parser;
  if (!encoding.empty()) parser.setEncoding(encoding);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
  Poco::MemoryInputStream stream(text.data(), text.size());
  Poco::XML::InputSource source(stream);
  parser.parse(&source);
  // Poco's parser took what expat refused: name the fault as expat did.
  throw Poco::XML::XMLException(scanError);
}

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
  // The DOM and the tree copy recurse as deep as the input nests and hold every entity
  // expansion, so a hostile document must be turned away before either is built.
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
  GuardedScan scan(encoding, observer);
  if (scan.Run(text)) return;
  switch (scan.stop()) {
    case GuardedScan::Stop::kTooDeep:
      throw Poco::DataFormatException("XML input nests too deep",
                                      "more than " + std::to_string(kMaxParseDepth) + " levels");
    case GuardedScan::Stop::kDocumentType:
      throw Poco::XML::XMLException("Document type declarations are not accepted");
    case GuardedScan::Stop::kObserverFailed:
      scan.RethrowObserverFailure();
      break;
    case GuardedScan::Stop::kNone:
      break;
  }
  ThrowMalformed(text, encoding, scan.ErrorText());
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
  // The text takes the file's size at once; grown by doubling it could hold twice that.
  struct stat info {};
  if (::stat(real.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxParseBytes) {
      throw Poco::DataFormatException("XML input too large", RootPath::Strip(path));
    }
    text.reserve(static_cast<std::size_t>(info.st_size));
  }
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
