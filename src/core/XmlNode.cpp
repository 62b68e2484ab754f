#include "core/XmlNode.h"

#include <Poco/DOM/Attr.h>
#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/CDATASection.h>
#include <Poco/DOM/Comment.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/ProcessingInstruction.h>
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
#include <ostream>
#include <regex>
#include <sstream>
#include <streambuf>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/ParseMemoryBudget.h"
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
// nesting, the elements and the attributes, and its document-type handler refusing a DOCTYPE
// the moment it starts, before the internal subset declares anything. Any of them stops the
// parser at once, so that expat's element stack never grows past the cap and no more of the
// text is read. Comments, processing instructions and CDATA sections are counted as elements:
// a DOM holds a node for each. Events go on to an observer; an exception the observer throws
// is kept and thrown again once expat has returned, so that none unwinds through expat.
class GuardedScan {
 public:
  enum class Stop {
    kNone,
    kDocumentType,
    kTooDeep,
    kTooManyElements,
    kTooManyAttributes,
    kObserverFailed
  };

  GuardedScan(const std::string& encoding, Poco::XML::ContentHandler* observer)
      : parser_(XML_ParserCreate(encoding.empty() ? nullptr : encoding.c_str())),
        observer_(observer) {
    if (parser_ == nullptr) throw Poco::OutOfMemoryException("XML parser");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &GuardedScan::OnStart, &GuardedScan::OnEnd);
    XML_SetStartDoctypeDeclHandler(parser_, &GuardedScan::OnDocumentType);
    XML_SetProcessingInstructionHandler(parser_, &GuardedScan::OnProcessingInstruction);
    XML_SetCommentHandler(parser_, &GuardedScan::OnComment);
    XML_SetStartCdataSectionHandler(parser_, &GuardedScan::OnCdataSection);
    if (observer_ != nullptr) {
      XML_SetCharacterDataHandler(parser_, &GuardedScan::OnCharacters);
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
  const XmlNode::ScanCounts& counts() const { return counts_; }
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

  // Counts one more node of the DOM; false once there are too many.
  bool CountElement() {
    if (++counts_.elements <= XmlNode::kMaxParseElements) return true;
    Halt(Stop::kTooManyElements);
    return false;
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    GuardedScan* self = Self(data);
    // expat may still report an event or two after a stop.
    if (self->stop_ != Stop::kNone) return;
    if (++self->depth_ > XmlNode::kMaxParseDepth) {
      self->Halt(Stop::kTooDeep);
      return;
    }
    if (!self->CountElement()) return;
    // expat hands name and value of each attribute in turn.
    self->counts_.attributes +=
        static_cast<std::size_t>(XML_GetSpecifiedAttributeCount(self->parser_)) / 2;
    if (self->counts_.attributes > XmlNode::kMaxParseAttributes) {
      self->Halt(Stop::kTooManyAttributes);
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
    if (self->stop_ != Stop::kNone || !self->CountElement() || self->observer_ == nullptr) return;
    self->Observe([&] { self->observer_->processingInstruction(target, content); });
  }

  static void XMLCALL OnComment(void* data, const XML_Char*) {
    GuardedScan* self = Self(data);
    if (self->stop_ == Stop::kNone) self->CountElement();
  }

  static void XMLCALL OnCdataSection(void* data) {
    GuardedScan* self = Self(data);
    if (self->stop_ == Stop::kNone) self->CountElement();
  }

  static void XMLCALL OnDocumentType(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                     int) {
    GuardedScan* self = Self(data);
    if (self->stop_ == Stop::kNone) self->Halt(Stop::kDocumentType);
  }

  XML_Parser parser_;
  Poco::XML::ContentHandler* observer_;
  int depth_ = 0;
  XmlNode::ScanCounts counts_;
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

// Calls `visit` for each attribute of a DOM element, in the element's order. The attribute map
// finds item i by walking i attributes from the first, so a walk by index is quadratic in the
// number of attributes; each attribute links to the next, and the walk follows those links,
// taking the map's way only for what the links do not reach.
template <typename Visit>
void ForEachAttribute(const Poco::XML::Node& element, Visit visit) {
  if (!element.hasAttributes()) return;
  Poco::AutoPtr<Poco::XML::NamedNodeMap> list = element.attributes();
  const unsigned long count = list->length();
  unsigned long i = 0;
  for (const Poco::XML::Node* attribute = count > 0 ? list->item(0) : nullptr;
       attribute != nullptr && attribute->nodeType() == Poco::XML::Node::ATTRIBUTE_NODE &&
       i < count;
       attribute = attribute->nextSibling(), ++i) {
    visit(*static_cast<const Poco::XML::Attr*>(attribute));
  }
  for (; i < count; ++i) visit(*static_cast<const Poco::XML::Attr*>(list->item(i)));
}

}  // namespace

XmlNode::XmlNode(const XmlNode* parent, const Poco::XML::Node* element)
    : XmlNode(parent, element, Namespaces()) {}

XmlNode::XmlNode(const XmlNode* parent, const Poco::XML::Node* element, const Namespaces& inScope) {
  if (element == nullptr) return;
  name = element->nodeName();
  std::vector<const Poco::XML::Node*> prefixed;
  if (!element->prefix().empty()) prefixed.push_back(element);
  ForEachAttribute(*element, [&](const Poco::XML::Attr& attribute) {
    attributes[attribute.nodeName()] = attribute.nodeValue();
    if (!attribute.prefix().empty()) prefixed.push_back(&attribute);
  });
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

// What a tree write counts, as the guarded scan would count the text, to refuse a text the
// readers would refuse.
using WriteCounts = XmlNode::ScanCounts;

// A whole document on `out` as every file of the system is written: the declaration, then what
// `body` writes, one element per line.
template <typename Body>
void WriteDocumentText(std::ostream& out, Body body) {
  Poco::XML::XMLWriter writer(out, kSerialiseOptions);
  writer.setNewLine("\n");
  writer.startDocument();
  body(writer);
  writer.endDocument();
}

void WriteElement(Poco::XML::XMLWriter& writer, const XmlNode& node, WriteCounts* counts) {
  ++counts->elements;
  counts->attributes += node.attributes.size();
  Poco::XML::AttributesImpl attributes;
  for (const auto& entry : node.attributes) {
    attributes.addAttribute("", "", entry.first, "CDATA", entry.second);
  }
  writer.startElement("", "", node.name, attributes);
  if (!node.children.empty()) {
    for (const auto& child : node.children) WriteElement(writer, *child, counts);
  } else if (!node.text.empty()) {
    writer.characters(node.text);
  }
  writer.endElement("", "", node.name);
}

void WriteTree(std::ostream& out, const XmlNode& tree, WriteCounts* counts) {
  WriteDocumentText(out, [&](Poco::XML::XMLWriter& writer) { WriteElement(writer, tree, counts); });
}

std::string WriteTree(const XmlNode& tree, WriteCounts* counts) {
  std::ostringstream out;
  WriteTree(out, tree, counts);
  return out.str();
}

// The events Poco's DOM serializer gives for a node, so that the text is the one DOMWriter
// writes of a document holding a copy of the element; children are visited along their links.
void WriteDomElement(Poco::XML::XMLWriter& writer, const Poco::XML::Element& element) {
  Poco::XML::AttributesImpl attributes;
  ForEachAttribute(element, [&attributes](const Poco::XML::Attr& attribute) {
    attributes.addAttribute(attribute.namespaceURI(), attribute.localName(), attribute.nodeName(),
                            "CDATA", attribute.value(), attribute.specified());
  });
  writer.startElement(element.namespaceURI(), element.localName(), element.tagName(), attributes);
  for (const Poco::XML::Node* child = element.firstChild(); child != nullptr;
       child = child->nextSibling()) {
    switch (child->nodeType()) {
      case Poco::XML::Node::ELEMENT_NODE:
        WriteDomElement(writer, *static_cast<const Poco::XML::Element*>(child));
        break;
      case Poco::XML::Node::TEXT_NODE: {
        const Poco::XML::XMLString& data = static_cast<const Poco::XML::Text*>(child)->data();
        writer.characters(data.c_str(), 0, static_cast<int>(data.length()));
        break;
      }
      case Poco::XML::Node::CDATA_SECTION_NODE: {
        const Poco::XML::XMLString& data =
            static_cast<const Poco::XML::CDATASection*>(child)->data();
        writer.startCDATA();
        writer.characters(data.c_str(), 0, static_cast<int>(data.length()));
        writer.endCDATA();
        break;
      }
      case Poco::XML::Node::COMMENT_NODE: {
        const Poco::XML::XMLString& data = static_cast<const Poco::XML::Comment*>(child)->data();
        writer.comment(data.c_str(), 0, static_cast<int>(data.length()));
        break;
      }
      case Poco::XML::Node::PROCESSING_INSTRUCTION_NODE: {
        const auto* instruction = static_cast<const Poco::XML::ProcessingInstruction*>(child);
        writer.processingInstruction(instruction->target(), instruction->data());
        break;
      }
      default:
        // Entity references and document types never reach a parsed tree.
        break;
    }
  }
  writer.endElement(element.namespaceURI(), element.localName(), element.tagName());
}

// An upper bound of the bytes the writer makes of a text: an escaped character takes at most
// six ("&quot;").
std::size_t EscapedBound(const std::string& text) {
  std::size_t bytes = text.size();
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') bytes += 5;
  }
  return bytes;
}

// An upper bound of what WriteTree writes of a subtree at that depth (one tab per level, one
// element per line), with the counts it would make.
void WrittenBound(const XmlNode& node, std::size_t depth, std::size_t* bytes, WriteCounts* counts) {
  ++counts->elements;
  counts->attributes += node.attributes.size();
  // "<name" and "</name>" each on a line of their own, or "<name/>".
  *bytes += 2 * depth + 2 * node.name.size() + 8;
  for (const auto& entry : node.attributes)
    *bytes += entry.first.size() + 4 + EscapedBound(entry.second);
  if (!node.children.empty()) {
    for (const auto& child : node.children) WrittenBound(*child, depth + 1, bytes, counts);
  } else {
    *bytes += EscapedBound(node.text);
  }
}

// The XML declaration and its line end.
constexpr std::size_t kDeclarationBytes = 64;

// Counts what is written through it and keeps nothing: the length of a text without the text.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t count() const { return count_; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++count_;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count_ += static_cast<std::size_t>(n);
    return n;
  }

 private:
  std::size_t count_ = 0;
};

bool WithinReadLimits(const WriteCounts& counts) {
  return counts.elements <= XmlNode::kMaxParseElements &&
         counts.attributes <= XmlNode::kMaxParseAttributes;
}

}  // namespace

std::string XmlNode::SerialiseTree() const {
  WriteCounts counts;
  return WriteTree(*this, &counts);
}

bool XmlNode::SerialiseForFile(const std::string& path, std::string* content) const {
  try {
    WriteCounts counts;
    std::string text = WriteTree(*this, &counts);
    // A settings file must stay readable by its own reader.
    if (text.size() > kMaxSettingsFileBytes || !WithinReadLimits(counts)) {
      throw Poco::DataFormatException("Settings file would be refused when read",
                                      std::to_string(text.size()) + " bytes, " +
                                          std::to_string(counts.elements) + " elements, " +
                                          std::to_string(counts.attributes) + " attributes");
    }
    *content = std::move(text);
    return true;
  } catch (const Poco::Exception& e) {
    LogException(path, e.displayText());
  } catch (const std::exception& e) {
    LogException(path, e.what());
  }
  return false;
}

bool XmlNode::ReplaceFile(const std::string& path, const std::string& content) {
  return ReplaceWithContent(path, content);
}

bool XmlNode::WriteFile(const std::string& path) const {
  std::string content;
  return SerialiseForFile(path, &content) && ReplaceFile(path, content);
}

bool XmlNode::FitsInFile(std::size_t bytes) const {
  bytes = std::min(bytes, kMaxSettingsFileBytes);
  std::size_t bound = kDeclarationBytes;
  WriteCounts counts;
  WrittenBound(*this, 0, &bound, &counts);
  if (!WithinReadLimits(counts)) return false;
  if (bound <= bytes) return true;
  try {
    CountingBuffer counter;
    std::ostream out(&counter);
    WriteCounts written;
    WriteTree(out, *this, &written);
    out.flush();
    return counter.count() <= bytes;
  } catch (const std::exception&) {
    return false;
  }
}

bool XmlNode::WriteDomNodeToFile(const std::string& path, const Poco::XML::Node* node,
                                 std::size_t maxBytes) {
  std::string content;
  try {
    if (node == nullptr) throw Poco::NullPointerException("no node to write");
    // A whole document stands for its document element.
    if (node->nodeType() == Poco::XML::Node::DOCUMENT_NODE) {
      node = static_cast<const Poco::XML::Document*>(node)->documentElement();
      if (node == nullptr) throw Poco::NullPointerException("document without element");
    }
    if (node->nodeType() != Poco::XML::Node::ELEMENT_NODE) {
      throw Poco::InvalidArgumentException("not an element");
    }
    std::ostringstream out;
    WriteDocumentText(out, [node](Poco::XML::XMLWriter& writer) {
      WriteDomElement(writer, *static_cast<const Poco::XML::Element*>(node));
    });
    content = out.str();
    if (content.size() > maxBytes) {
      throw Poco::DataFormatException(
          "XML output too large",
          std::to_string(content.size()) + " bytes (at most " + std::to_string(maxBytes) + ")");
    }
  } catch (const Poco::Exception& e) {
    LogException(path, e.displayText());
    return false;
  } catch (const std::exception& e) {
    LogException(path, e.what());
    return false;
  }
  return ReplaceWithContent(path, content);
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

XmlNode::ScanCounts XmlNode::ScanString(const std::string& text, const std::string& encoding,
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
  if (scan.Run(text)) return scan.counts();
  switch (scan.stop()) {
    case GuardedScan::Stop::kTooDeep:
      throw Poco::DataFormatException("XML input nests too deep",
                                      "more than " + std::to_string(kMaxParseDepth) + " levels");
    case GuardedScan::Stop::kTooManyElements:
      throw Poco::DataFormatException("XML input has too many elements",
                                      "more than " + std::to_string(kMaxParseElements));
    case GuardedScan::Stop::kTooManyAttributes:
      throw Poco::DataFormatException("XML input has too many attributes",
                                      "more than " + std::to_string(kMaxParseAttributes));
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

namespace {

// The whole file at `path` (real path), at most `maxBytes`; throws as ParseFile does.
std::string ReadFileText(const std::string& path, std::size_t maxBytes) {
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
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
      throw Poco::DataFormatException("XML input too large", RootPath::Strip(path));
    }
    text.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof(buffer));
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxBytes) {
      throw Poco::DataFormatException("XML input too large", RootPath::Strip(path));
    }
  }
  if (in.bad()) throw Poco::ReadFileException(RootPath::Strip(path));
  return text;
}

void RefuseLargeSettingsFile(const std::string& path) {
  const std::string real = RootPath::Apply(path);
  struct stat info {};
  if (::stat(real.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > XmlNode::kMaxSettingsFileBytes) {
    throw Poco::DataFormatException("Settings file too large",
                                    RootPath::Strip(path) + " " + std::to_string(info.st_size) +
                                        " bytes (at most " +
                                        std::to_string(XmlNode::kMaxSettingsFileBytes) + ")");
  }
}

}  // namespace

Poco::AutoPtr<Poco::XML::Document> XmlNode::ParseFile(Poco::XML::DOMParser& parser,
                                                      const std::string& path) {
  return ParseString(parser, ReadFileText(path, kMaxParseBytes));
}

Poco::AutoPtr<Poco::XML::Document> XmlNode::ParseSettingsFile(Poco::XML::DOMParser& parser,
                                                              const std::string& path) {
  RefuseLargeSettingsFile(path);
  return ParseFile(parser, path);
}

std::unique_ptr<XmlNode> XmlNode::ParseFileTree(Poco::XML::DOMParser& parser,
                                                const std::string& path, std::size_t maxBytes,
                                                const std::string& rootName) {
  const std::string text = ReadFileText(path, maxBytes);
  const ScanCounts counts = ScanString(text, parser.getEncoding(), nullptr);
  // Held until the DOM below is gone.
  const ParseMemoryBudget::Share share(
      ParseMemoryBudget::Estimate(text.size(), counts.elements, counts.attributes));
  Poco::AutoPtr<Poco::XML::Document> document = ParseScanned(parser, text);
  const Poco::XML::Element* root = document->documentElement();
  if (root == nullptr || (!rootName.empty() && root->nodeName() != rootName)) return nullptr;
  return std::make_unique<XmlNode>(nullptr, root);
}

std::unique_ptr<XmlNode> XmlNode::ParseFileRoot(const std::string& path,
                                                const std::string& rootName) {
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  RefuseLargeSettingsFile(path);
  return ParseFileTree(parser, path, kMaxParseBytes, rootName);
}

}  // namespace velk
