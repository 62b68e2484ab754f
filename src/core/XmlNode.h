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
  // Most elements one document may hold, counting its comments, processing instructions and
  // CDATA sections, which a DOM keeps as nodes too. The largest document the daemon reads, a
  // SystemSetting.xml of 8 channels x 31 devices with every block, holds about 11,000; the
  // largest definition and server reply far fewer. A DOM and its tree copy take some 350 bytes
  // per element, so the cap bounds what one parse can take, whatever the text.
  static constexpr std::size_t kMaxParseElements = 100000;
  // Most attributes one document may hold (that plant: about 4,000).
  static constexpr std::size_t kMaxParseAttributes = 100000;

  // What the guarded scan counted in a document it accepted: elements as kMaxParseElements
  // counts them, and attributes.
  struct ScanCounts {
    std::size_t elements = 0;
    std::size_t attributes = 0;
  };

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
  // only once the new content is complete on disk. Every file written so is a settings file, so
  // a tree whose text the settings readers would refuse (more than kMaxSettingsFileBytes,
  // kMaxParseElements elements or kMaxParseAttributes attributes) is not written: the call
  // fails as a refused write does, and the old file stays.
  bool WriteFile(const std::string& path) const;
  // The two steps of WriteFile, for a caller with work between them: the text WriteFile would
  // write (false, logged and reported as a failed WriteFile, when it would not write it), and
  // the replacement of the file by a text.
  bool SerialiseForFile(const std::string& path, std::string* content) const;
  static bool ReplaceFile(const std::string& path, const std::string& content);
  // Whether WriteFile would write the subtree, in at most `bytes`. A quick bound of the written
  // length decides for most trees, without writing them.
  bool FitsInFile(std::size_t bytes) const;
  // The subtree as Serialise writes it, streamed straight from the tree in linear time and
  // without a DOM in between.
  std::string SerialiseTree() const;
  // Writes any DOM node as an XML file, as Serialise would write a document holding a copy of
  // it, streamed from the node in linear time without copying it; a text larger than `maxBytes`
  // is not written. A document stands for its document element.
  static bool WriteDomNodeToFile(const std::string& path, const Poco::XML::Node* node,
                                 std::size_t maxBytes = kMaxParseBytes);
  // A DOM document as every XML file and message of the system is written: XML declaration,
  // one element per line, tab indentation, "\n" line ends. Writer exceptions go to the caller.
  static std::string Serialise(Poco::XML::Document* document);
  // The subtree as a compact text without escaping (only its length is used).
  std::string ToString() const;

  // ---- Parse helpers shared by every XML reader ----
  // Every document the daemon reads passes one guarded scan before any DOM is built: at most
  // kMaxParseBytes, UTF-8 when UTF-8 is asked, no document type declaration (so no entity is
  // declared or expanded), nesting at most kMaxParseDepth, at most kMaxParseElements elements
  // and kMaxParseAttributes attributes. The scan is expat's own streaming pass and stops at the
  // first element or declaration that breaks a rule, so a hostile document costs no more memory
  // than its text, however deep it nests, however many elements it holds or whatever it
  // declares.

  // Turns off external general and parameter entities on a parser; the parse helpers below call
  // it, and a reader that parses by itself must too.
  static void DisableExternalEntities(Poco::XML::DOMParser& parser);
  // Scans a text as ScanString does, then parses it with the given parser, after turning off
  // external entities. Throws as ScanString does, and Poco::XML exceptions when the DOM parse
  // refuses the text (such as an unbound namespace prefix).
  static Poco::AutoPtr<Poco::XML::Document> ParseString(Poco::XML::DOMParser& parser,
                                                        const std::string& text);
  // The guarded scan without the DOM, without namespace processing, handing every element,
  // character and processing-instruction event to `observer` (may be null); what it counted.
  // Throws Poco::DataFormatException when the text is too large, not UTF-8, nests too deep or
  // holds too many elements or attributes, Poco::XML::XMLException when it declares a document
  // type, and the Poco::XML exception of Poco's own parser (same text as ever) when it is
  // malformed. A reader that needs only a few values of a document takes them from the events
  // and builds nothing.
  static ScanCounts ScanString(const std::string& text, const std::string& encoding,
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
  // Reads a file (real path, at most `maxBytes`), parses it with `parser` as ParseString does
  // and copies its document element into a tree; null when that element is not named
  // `rootName` (any name when empty). The DOM is released before it returns; while the DOM and
  // the copy are built, a large document holds its share of the ParseMemoryBudget. Throws as
  // ParseFile does.
  static std::unique_ptr<XmlNode> ParseFileTree(Poco::XML::DOMParser& parser,
                                                const std::string& path, std::size_t maxBytes,
                                                const std::string& rootName);
  // Parses a UTF-8 settings file as ParseSettingsFile does and copies its document element into
  // a tree as ParseFileTree does; null when that element is missing or not named `rootName`.
  // Throws as ParseSettingsFile does.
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
