#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Poco::XML {
class ContentHandler;
class DOMParser;
}  // namespace Poco::XML

namespace velk {

// The system's own in-memory XML tree: one element with its attributes, text and children.
// Every XML reader parses with Poco's DOM, copies the element it wants into an XmlNode tree and
// releases the DOM document; the settings editors change trees and write them back as files.
// A tree has one owner at a time; children are owned by their parent.
class XmlNode {
 public:
  // Largest XML input (file or text) that the parse helpers accept.
  static constexpr std::size_t kMaxParseBytes = 16 * 1024 * 1024;
  // Largest settings file read: the board has little memory, and a DOM takes many times the
  // size of its text. A larger file is handled as a malformed one.
  static constexpr std::size_t kMaxSettingsFileBytes = 4 * 1024 * 1024;
  // Deepest element nesting the parse helpers accept; copying, writing and releasing a tree
  // recurse as deep as it nests.
  static constexpr int kMaxParseDepth = 256;

  // Deep copy of a DOM element subtree. `parent` is null for the root of the copy; only the
  // root takes the element's namespace URI as "xmlns". Each namespace prefix used in the copy
  // gets its "xmlns:<prefix>" attribute on the first element of the copy that uses it.
  XmlNode(const XmlNode* parent, const Poco::XML::Node* element);
  // An element with that name, no attributes, empty text, no children.
  explicit XmlNode(const std::string& name);
  virtual ~XmlNode();

  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  // "" when the attribute is absent.
  std::string GetAttribute(const std::string& name) const;
  void SetAttribute(const std::string& name, const std::string& value);
  void SetText(const std::string& value);
  // Text of the first child with that name; "" when there is none.
  std::string GetChildText(const std::string& name) const;
  // Path query below this node: "a/b[attr:value]/c"; the last matching sibling wins; null when
  // nothing matches or the path is empty or has an empty segment.
  XmlNode* Find(const std::string& path) const;

  // The subtree as a new element of that document.
  Poco::AutoPtr<Poco::XML::Element> ToDomElement(Poco::XML::Document* document) const;
  // Writes the subtree as an XML file (declaration, tab-indented); the old file is replaced
  // only once the new content is complete on disk.
  bool WriteFile(const std::string& path) const;
  // The subtree as Serialise writes it, streamed straight from the tree in linear time and
  // without a DOM in between.
  std::string SerialiseTree() const;
  // Writes any DOM node as an XML file, as WriteFile does.
  static bool WriteDomNodeToFile(const std::string& path, const Poco::XML::Node* node);
  // A DOM document as every XML file and message of the system is written: XML declaration,
  // one element per line, tab indentation, "\n" line ends. Writer exceptions go to the caller.
  static std::string Serialise(Poco::XML::Document* document);
  // The subtree as a compact text without escaping (only its length is used).
  std::string ToString() const;

  // ---- Parse helpers shared by every XML reader ----
  // Every document the daemon reads passes one guarded scan before any DOM is built: at most
  // kMaxParseBytes, UTF-8 when UTF-8 is asked, no document type declaration (so no entity is
  // declared or expanded), nesting at most kMaxParseDepth. The scan is expat's own streaming
  // pass and stops at the first element or declaration that breaks a rule, so a hostile
  // document costs no more memory than its text, however deep it nests or whatever it declares.

  // Turns off external general and parameter entities on a parser; the parse helpers below call
  // it, and a reader that parses by itself must too.
  static void DisableExternalEntities(Poco::XML::DOMParser& parser);
  // Scans a text as ScanString does, then parses it with the given parser, after turning off
  // external entities. Throws as ScanString does, and Poco::XML exceptions when the DOM parse
  // refuses the text (such as an unbound namespace prefix).
  static Poco::AutoPtr<Poco::XML::Document> ParseString(Poco::XML::DOMParser& parser,
                                                        const std::string& text);
  // The guarded scan without the DOM, without namespace processing, handing every element,
  // character and processing-instruction event to `observer` (may be null). Throws
  // Poco::DataFormatException when the text is too large, not UTF-8 or nests too deep,
  // Poco::XML::XMLException when it declares a document type, and the Poco::XML exception of
  // Poco's own parser (same text as ever) when it is malformed. A reader that needs only a few
  // values of a document takes them from the events and builds nothing.
  static void ScanString(const std::string& text, const std::string& encoding,
                         Poco::XML::ContentHandler* observer);
  // The DOM of a text that ScanString has accepted, parsed with external entities off and
  // without a second scan.
  static Poco::AutoPtr<Poco::XML::Document> ParseScanned(Poco::XML::DOMParser& parser,
                                                         const std::string& text);
  // Reads a file (real path, at most kMaxParseBytes) and parses it as ParseString does. Throws
  // Poco::FileNotFoundException / Poco::OpenFileException when it cannot be read.
  static Poco::AutoPtr<Poco::XML::Document> ParseFile(Poco::XML::DOMParser& parser,
                                                      const std::string& path);
  // Parses a settings file as ParseFile does, after turning away a file larger than
  // kMaxSettingsFileBytes with Poco::DataFormatException naming the file and its size.
  static Poco::AutoPtr<Poco::XML::Document> ParseSettingsFile(Poco::XML::DOMParser& parser,
                                                              const std::string& path);
  // Parses a UTF-8 settings file as ParseSettingsFile does and copies its document element into
  // a tree; null when that element is missing or not named `rootName`. Throws as
  // ParseSettingsFile does.
  static std::unique_ptr<XmlNode> ParseFileRoot(const std::string& path,
                                                const std::string& rootName);

  std::string name;
  std::unordered_map<std::string, std::string> attributes;
  std::string text;
  std::vector<std::unique_ptr<XmlNode>> children;

 private:
  // Namespace prefix -> URI declared by the ancestors within the copy.
  using Namespaces = std::unordered_map<std::string, std::string>;
  XmlNode(const XmlNode* parent, const Poco::XML::Node* element, const Namespaces& inScope);
};

}  // namespace velk
