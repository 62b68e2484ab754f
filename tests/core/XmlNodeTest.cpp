#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/XML/XMLException.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/ParseMemoryBudget.h"
#include "core/SystemErrorManager.h"
#include "core/XmlNode.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Parses a text as the settings readers do and copies its document element.
std::unique_ptr<XmlNode> Tree(const std::string& xml, bool namespaces = false) {
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, namespaces);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, namespaces);
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, xml);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

class XmlNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { SystemErrorManager::GetInstance()->ResetForTest(); }
  bool Reported() { return SystemErrorManager::GetInstance()->IsReported("FileOperationError"); }

  test::TempRoot root_;
  ScopedLogCapture log_;
};

// ---- Copying ----

TEST_F(XmlNodeTest, CopyKeepsTheLastTextPieceAndSkipsOtherNodeKinds) {
  auto a = Tree("<a k=\"v\">first<b/>second<!-- note --><?pi x?></a>");
  EXPECT_EQ(a->name, "a");
  EXPECT_EQ(a->text, "second");
  ASSERT_EQ(a->children.size(), 1u);
  EXPECT_EQ(a->children[0]->name, "b");
  EXPECT_EQ(a->GetAttribute("k"), "v");

  // Writing the copy back gives `a` with the child `b` and no text.
  const std::string path = root_ / "/a.xml";
  ASSERT_TRUE(a->WriteFile(path));
  EXPECT_EQ(root_.ReadFile("/a.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a k=\"v\">\n\t<b/>\n</a>\n");

  EXPECT_EQ(Tree("<a><![CDATA[hidden]]></a>")->text, "");
  EXPECT_EQ(Tree("<a>x &amp; y</a>")->text, "x & y");
  // Indentation around child elements is the last text piece.
  EXPECT_EQ(Tree("<a>\n\t<b>t</b>\n</a>")->text, "\n");
}

TEST_F(XmlNodeTest, RootOfANamespacedCopyCarriesTheUriAsXmlns) {
  const std::string xml =
      "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:dev\"><lggrdev:Device id=\"1\"/>"
      "</lggrdev:Devices>";
  auto root = Tree(xml, true);
  EXPECT_EQ(root->name, "lggrdev:Devices");
  EXPECT_EQ(root->GetAttribute("xmlns"), "urn:velk:dev");
  ASSERT_EQ(root->children.size(), 1u);
  EXPECT_EQ(root->children[0]->name, "lggrdev:Device");
  EXPECT_EQ(root->children[0]->GetAttribute("id"), "1");
  EXPECT_EQ(root->children[0]->attributes.count("xmlns"), 0u);

  // A parse without namespaces reports the declaration as an attribute of its own name.
  auto plain = Tree(xml, false);
  EXPECT_EQ(plain->GetAttribute("xmlns:lggrdev"), "urn:velk:dev");
  EXPECT_EQ(plain->attributes.count("xmlns"), 0u);
}

// Text with a UTF-16 byte-order mark or a NUL byte is refused: expat would read it as UTF-16
// whatever is asked, and a name it accepts there (U+00B5) is refused when the tree is written back
// as UTF-8, so the file could not be read again (found by the fuzzer).
TEST_F(XmlNodeTest, TextThatIsNotUtf8IsRefused) {
  const std::string utf16le("\xFF\xFE<\0\xB5\0/\0>\0", 10);
  const std::string utf16be("\xFE\xFF\0<\0\xB5\0/\0>", 10);
  const std::string nul("<a>\0</a>", 8);
  for (const std::string& text : {utf16le, utf16be, nul}) {
    EXPECT_THROW(Tree(text), Poco::DataFormatException);
  }
  EXPECT_EQ(Tree("<a>\xC2\xB5</a>")->text, "\xC2\xB5");
}

// A namespace-aware parse drops the declarations; the copy declares each prefix where it is first
// used, so that the tree written back reads again (a prefix used only below the root was once
// written unbound, and the settings file then failed to load).
TEST_F(XmlNodeTest, NamespacedCopyWritesBackAsReadableXml) {
  const std::string xml =
      "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:dev\"><lggrdev:Device id=\"1\"/>"
      "</lggrdev:Devices>";
  auto root = Tree(xml, true);
  EXPECT_EQ(root->GetAttribute("xmlns:lggrdev"), "urn:velk:dev");
  // Declared once: the child is in its scope.
  EXPECT_EQ(root->children[0]->attributes.count("xmlns:lggrdev"), 0u);

  // A prefix declared and used below the root, with a prefixed attribute and a second URI for
  // the same prefix further down.
  auto nested = Tree(
      "<logger xmlns=\"urn:a\" xmlns:b=\"urn:b\"><b:general b:x=\"1\"><system/></b:general>"
      "<c:list xmlns:c=\"urn:c\"><c:item xmlns:c=\"urn:c2\" c:n=\"2\"/></c:list></logger>",
      true);
  EXPECT_EQ(nested->GetAttribute("xmlns"), "urn:a");
  ASSERT_EQ(nested->children.size(), 2u);
  EXPECT_EQ(nested->children[0]->GetAttribute("xmlns:b"), "urn:b");
  EXPECT_EQ(nested->children[1]->GetAttribute("xmlns:c"), "urn:c");
  ASSERT_EQ(nested->children[1]->children.size(), 1u);
  EXPECT_EQ(nested->children[1]->children[0]->GetAttribute("xmlns:c"), "urn:c2");

  for (const XmlNode* tree : {root.get(), nested.get()}) {
    const std::string path = root_ / "/ns.xml";
    ASSERT_TRUE(tree->WriteFile(path));
    std::unique_ptr<XmlNode> again;
    ASSERT_NO_THROW(again = Tree(root_.ReadFile("/ns.xml"), true));
    EXPECT_EQ(again->name, tree->name);
    EXPECT_EQ(again->attributes, tree->attributes);
    ASSERT_EQ(again->children.size(), tree->children.size());
    EXPECT_EQ(again->children[0]->name, tree->children[0]->name);
  }
}

// ---- Queries ----

TEST_F(XmlNodeTest, FindFollowsPathsAndTheLastMatchWins) {
  auto logger = Tree(
      "<logger>"
      "<general><pvStartupDate>20200401</pvStartupDate></general>"
      "<channelList>"
      "<channel no=\"4\"><addressList id=\"early\"/></channel>"
      "<channel no=\"5\" name=\"five\"/>"
      "<channel no=\"4\" name=\"late\"><x/></channel>"
      "</channelList>"
      "</logger>");
  struct Case {
    const char* path;
    const char* found;  // attribute "name" or the text of the match; null: not found
  };
  const std::vector<Case> cases = {
      {"general/pvStartupDate", "20200401"},
      {"channelList/channel[no:4]", "late"},
      {"channelList/channel[no:5]", "five"},
      {"channelList/channel", "late"},
      {"channelList/channel[no:4]/x", ""},
      {"channelList/channel[no:4]/addressList", nullptr},  // only an earlier match has one
      {"channelList/channel[no:9]", nullptr},
      {"channelList/channel[no:4-1]", nullptr},  // not a condition: looked for as a name
      {"channelList/channel[no:5]tail", nullptr},
      {"logger", nullptr},  // the node itself is not part of the path
      {"", nullptr},
      {"/general", nullptr},
      {"general/", nullptr},
      {"general//pvStartupDate", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    XmlNode* node = logger->Find(c.path);
    if (c.found == nullptr) {
      EXPECT_EQ(node, nullptr);
      continue;
    }
    ASSERT_NE(node, nullptr);
    const std::string value = node->name == "channel" ? node->GetAttribute("name") : node->text;
    EXPECT_EQ(value, c.found);
  }
}

TEST_F(XmlNodeTest, AttributeAndChildTextAccessors) {
  auto a = Tree("<a empty=\"\" k=\"1\"><c>first</c><c>second</c></a>");
  EXPECT_EQ(a->GetAttribute("missing"), "");
  EXPECT_EQ(a->GetAttribute("empty"), "");
  EXPECT_EQ(a->attributes.count("empty"), 1u);
  a->SetAttribute("k", "2");
  EXPECT_EQ(a->GetAttribute("k"), "2");
  EXPECT_EQ(a->GetChildText("c"), "first");
  EXPECT_EQ(a->GetChildText("d"), "");
  a->SetText("t");
  EXPECT_EQ(a->text, "t");
}

// ---- Text form ----

TEST_F(XmlNodeTest, ToStringIsCompactAndUnescaped) {
  EXPECT_EQ(XmlNode("a").ToString(), "<a></a>\n");
  XmlNode a("a");
  a.SetAttribute("k", "x&y");
  a.SetText("ignored");
  auto b = std::make_unique<XmlNode>("b");
  b->SetText("1<2");
  a.children.push_back(std::move(b));
  EXPECT_EQ(a.ToString(), "<a k=\"x&y\">\n<b>1<2</b>\n</a>\n");
}

// ---- Writing ----

TEST_F(XmlNodeTest, WriteFileIndentsWithTabsAndEscapes) {
  XmlNode logger("logger");
  logger.SetAttribute("id", "L1");
  auto general = std::make_unique<XmlNode>("general");
  auto date = std::make_unique<XmlNode>("pvStartupDate");
  date->SetText("a&b");
  general->children.push_back(std::move(date));
  general->children.push_back(std::make_unique<XmlNode>("empty"));
  logger.children.push_back(std::move(general));

  const std::string path = root_ / "/settings/out.xml";
  fs::create_directories(root_ / "/settings");
  ASSERT_TRUE(logger.WriteFile(path));
  EXPECT_EQ(root_.ReadFile("/settings/out.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<logger id=\"L1\">\n"
            "\t<general>\n"
            "\t\t<pvStartupDate>a&amp;b</pvStartupDate>\n"
            "\t\t<empty/>\n"
            "\t</general>\n"
            "</logger>\n");

  // What was written reads back into the same tree.
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseFile(parser, path);
  XmlNode copy(nullptr, document->documentElement());
  EXPECT_EQ(copy.Find("general/pvStartupDate")->text, "a&b");

  // A DOM node writes the same way.
  ASSERT_TRUE(XmlNode::WriteDomNodeToFile(root_ / "/settings/dom.xml", document));
  EXPECT_EQ(root_.ReadFile("/settings/dom.xml"), root_.ReadFile("/settings/out.xml"));
  EXPECT_FALSE(Reported());
}

TEST_F(XmlNodeTest, WriteIntoAMissingDirectoryFailsAndReports) {
  XmlNode a("a");
  EXPECT_FALSE(a.WriteFile(root_ / "/missing/dir/x.xml"));
  EXPECT_TRUE(log_->Contains(kLogLevelE, "XmlNode",
                             "Write xml fail (open error). path[/missing/dir/x.xml]"));
  EXPECT_TRUE(Reported());
  EXPECT_FALSE(a.WriteFile(root_ / "/missing/dir/x.xml"));
  EXPECT_EQ(log_->Count("Write xml fail (open error)."), 2u);
}

TEST_F(XmlNodeTest, FailedWriteLeavesTheOldFileByteForByte) {
  const std::string old =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<logger>\n\t<k>1</k>\n</logger>\n";
  const std::string path = root_.WriteFile("/etc/Setting.xml", old);

  // A control character makes the XML writer throw part-way through the document.
  XmlNode logger("logger");
  for (int i = 0; i < 50; ++i) {
    auto child = std::make_unique<XmlNode>("k" + std::to_string(i));
    child->SetText(i == 40 ? std::string("bad\x01text") : std::string(100, 'v'));
    logger.children.push_back(std::move(child));
  }
  EXPECT_FALSE(logger.WriteFile(path));
  EXPECT_EQ(root_.ReadFile("/etc/Setting.xml"), old);
  EXPECT_TRUE(log_->ContainsText("Write xml fail (Exception). path[/etc/Setting.xml] message["));
  EXPECT_TRUE(Reported());

  // A write that the file system refuses part-way (as on a full card).
  XmlNode big("logger");
  big.SetText(std::string(64 * 1024, 'v'));
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const bool written = big.WriteFile(path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, handler);
  EXPECT_FALSE(written);
  EXPECT_EQ(root_.ReadFile("/etc/Setting.xml"), old);
  EXPECT_TRUE(log_->ContainsText("Write xml fail (write error). path[/etc/Setting.xml] message["));

  // No temporary file is left behind.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "/etc")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// ---- Parsing ----

TEST_F(XmlNodeTest, ParseKeepsExternalEntitiesOut) {
  root_.WriteFile("/secret.txt", "TOPSECRET");
  const std::string xml =
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + root_.path() + "/secret.txt\">]><a>[&x;]</a>";
  Poco::XML::DOMParser parser;
  std::string text;
  try {
    Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, xml);
    text = XmlNode(nullptr, document->documentElement()).text;
  } catch (const Poco::Exception&) {
    // Refusing the document is as good as skipping the entity.
  }
  EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);
  EXPECT_FALSE(parser.getFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES));
  EXPECT_FALSE(parser.getFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES));
}

TEST_F(XmlNodeTest, ParseRejectsOversizedDeepAndMalformedInput) {
  Poco::XML::DOMParser parser;
  std::string big = "<a>";
  big.append(XmlNode::kMaxParseBytes, 'x');
  big += "</a>";
  EXPECT_THROW(XmlNode::ParseString(parser, big), Poco::DataFormatException);

  auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<n>";
    for (int i = 0; i < depth; ++i) xml += "</n>";
    return xml;
  };
  EXPECT_NO_THROW(XmlNode::ParseString(parser, nested(XmlNode::kMaxParseDepth)));
  EXPECT_THROW(XmlNode::ParseString(parser, nested(XmlNode::kMaxParseDepth + 1)),
               Poco::DataFormatException);
  EXPECT_THROW(XmlNode::ParseString(parser, nested(200000)), Poco::DataFormatException);

  EXPECT_THROW(XmlNode::ParseString(parser, "<a><b></a>"), Poco::Exception);
  EXPECT_THROW(XmlNode::ParseString(parser, ""), Poco::Exception);
  EXPECT_THROW(XmlNode::ParseFile(parser, root_ / "/none.xml"), Poco::FileNotFoundException);
}

// Counts the elements the scan hands on; throws at element `throw_at` (0: never).
class ElementCounter : public Poco::XML::DefaultHandler {
 public:
  explicit ElementCounter(int throwAt = 0) : throw_at_(throwAt) {}
  void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                    const Poco::XML::XMLString&, const Poco::XML::Attributes&) override {
    if (++elements == throw_at_) throw Poco::RangeException("observer gave up");
  }
  int elements = 0;

 private:
  int throw_at_;
};

// The scan stops at the element or declaration that breaks a rule, not at the end of the text:
// a hostile document costs no more than its first elements, and no entity is ever declared.
TEST_F(XmlNodeTest, ScanStopsWhereARuleBreaks) {
  struct Case {
    const char* label;
    std::string text;
    bool too_deep;
    // Elements handed on before the stop.
    int elements;
  };
  std::string unclosed;
  for (int i = 0; i < 1000000; ++i) unclosed += "<a>";
  std::string deepThenBroken;
  for (int i = 0; i < 300; ++i) deepThenBroken += "<a>";
  deepThenBroken += "<<";
  const std::vector<Case> cases = {
      {"a million unclosed elements", unclosed, true, XmlNode::kMaxParseDepth},
      {"deep, then malformed", deepThenBroken, true, XmlNode::kMaxParseDepth},
      {"document type without subset", "<!DOCTYPE a><a><b/></a>", false, 0},
      {"document type after comment and processing instruction",
       "<?xml version=\"1.0\"?><!-- c --><?pi x?><!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
       false, 0},
      {"entities", "<!DOCTYPE a [<!ENTITY l0 \"ha\"><!ENTITY l1 \"&l0;&l0;\">]><a>&l1;</a>", false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ElementCounter counter;
    try {
      XmlNode::ScanString(c.text, "UTF-8", &counter);
      ADD_FAILURE() << "accepted";
    } catch (const Poco::DataFormatException& e) {
      EXPECT_TRUE(c.too_deep) << e.displayText();
      EXPECT_NE(e.displayText().find("XML input nests too deep: more than 256 levels"),
                std::string::npos)
          << e.displayText();
    } catch (const Poco::XML::XMLException& e) {
      EXPECT_FALSE(c.too_deep) << e.displayText();
      EXPECT_EQ(e.message(), "Document type declarations are not accepted");
    }
    EXPECT_EQ(counter.elements, c.elements);
    Poco::XML::DOMParser parser;
    EXPECT_THROW(XmlNode::ParseString(parser, c.text), Poco::Exception);
  }
}

// A malformed text is refused with the exception and words of Poco's own parser, as it always
// was: replies and log lines read as before.
TEST_F(XmlNodeTest, MalformedTextIsReportedInPocosWords) {
  const std::vector<std::string> texts = {"",
                                          "junk",
                                          "<a><b></a>",
                                          "<a>&x;</a>",
                                          "<a b='1' b='2'/>",
                                          "<a>" + std::string(200000, 'x'),
                                          "<a/><b/>",
                                          "<a>\xC3\x28</a>"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    std::string expected;
    try {
      Poco::XML::SAXParser parser;
      parser.setEncoding("UTF-8");
      parser.parseString(text);
    } catch (const Poco::Exception& e) {
      expected = std::string(e.className()) + " " + e.displayText();
    }
    ASSERT_FALSE(expected.empty());
    std::string got;
    try {
      XmlNode::ScanString(text, "UTF-8", nullptr);
    } catch (const Poco::Exception& e) {
      got = std::string(e.className()) + " " + e.displayText();
    }
    EXPECT_EQ(got, expected);
  }
}

// What the observer throws comes back as it was, and no event follows it.
TEST_F(XmlNodeTest, AnObserverExceptionComesBackUnchanged) {
  ElementCounter counter(2);
  EXPECT_THROW(XmlNode::ScanString("<a><b/><c/><d/></a>", "UTF-8", &counter), Poco::RangeException);
  EXPECT_EQ(counter.elements, 2);
}

// ---- Writing large trees ----

// The streamed write must give what the DOM write gave (files written before stay byte for byte
// what a rewrite produces), for escaping, attribute order, empty and nested elements alike.
TEST_F(XmlNodeTest, StreamedWriteMatchesTheDomWriteOfTheSameTree) {
  std::ifstream fixture(std::string(VELK_FIXTURE_DIR) + "/SystemSetting.xml", std::ios::binary);
  std::stringstream text;
  text << fixture.rdbuf();
  auto tree = XmlNode::ParseFileRoot(root_.WriteFile("/fixture.xml", text.str()), "logger");
  ASSERT_TRUE(tree);
  tree->children.push_back(std::make_unique<XmlNode>("escaped"));
  tree->children.back()->SetAttribute("z", "a<b&\"c\"");
  tree->children.back()->SetAttribute("a", "1");
  tree->children.back()->SetText("x < y & z");
  tree->children.push_back(std::make_unique<XmlNode>("empty"));

  Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
  Poco::AutoPtr<Poco::XML::Element> element = tree->ToDomElement(document);
  document->appendChild(element);
  EXPECT_EQ(tree->SerialiseTree(), XmlNode::Serialise(document));

  ASSERT_TRUE(tree->WriteFile(root_ / "/s.xml"));
  EXPECT_EQ(root_.ReadFile("/s.xml"), XmlNode::Serialise(document));
}

// 50,000 siblings took seconds when every DOM child was appended after walking all others; both
// ways of writing must keep the order and finish at once (the daemon rewrites SystemSetting.xml
// at every start).
TEST_F(XmlNodeTest, ManySiblingsKeepTheirOrderInBothWrites) {
  XmlNode tree("logger");
  const int kSiblings = 50000;
  for (int i = 0; i < kSiblings; ++i) {
    tree.children.push_back(std::make_unique<XmlNode>("unknown"));
    tree.children.back()->SetText(std::to_string(i));
  }
  Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
  Poco::AutoPtr<Poco::XML::Element> element = tree.ToDomElement(document);
  int expected = 0;
  bool inOrder = true;
  for (Poco::XML::Node* child = element->firstChild(); child != nullptr;
       child = child->nextSibling()) {
    inOrder = inOrder && child->innerText() == std::to_string(expected);
    ++expected;
  }
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(expected, kSiblings);

  ASSERT_TRUE(tree.WriteFile(root_ / "/many.xml"));
  auto back = XmlNode::ParseFileRoot(root_ / "/many.xml", "logger");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->children.size(), static_cast<size_t>(kSiblings));
  EXPECT_EQ(back->children.front()->text, "0");
  EXPECT_EQ(back->children.back()->text, std::to_string(kSiblings - 1));
}

// A settings file above the cap is refused before it is read, like a malformed one, with its
// size in the message; one at the cap is read.
TEST_F(XmlNodeTest, SettingsFileAboveTheCapIsRefusedWithItsSize) {
  auto file = [this](std::size_t size) {
    std::string text = "<LoggerSetting><Pad>";
    const std::string tail = "</Pad></LoggerSetting>";
    text.append(size - text.size() - tail.size(), 'x');
    text += tail;
    return root_.WriteFile("/settings.xml", text);
  };
  const std::string atCap = file(XmlNode::kMaxSettingsFileBytes);
  EXPECT_TRUE(XmlNode::ParseFileRoot(atCap, "LoggerSetting"));

  const std::string above = file(XmlNode::kMaxSettingsFileBytes + 1);
  try {
    XmlNode::ParseFileRoot(above, "LoggerSetting");
    ADD_FAILURE() << "no exception";
  } catch (const Poco::DataFormatException& e) {
    EXPECT_NE(e.displayText().find(std::to_string(XmlNode::kMaxSettingsFileBytes + 1) + " bytes"),
              std::string::npos)
        << e.displayText();
  }
}

// ---- Documents of many elements ----

// `count` copies of `item` in a row.
std::string Repeated(const std::string& item, std::size_t count) {
  std::string text;
  text.reserve(item.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += item;
  return text;
}

// The scan counts elements, with comments, processing instructions and CDATA sections (each a
// DOM node too), and attributes; a document beyond a cap is refused the moment the count passes
// it, however long the text goes on.
TEST_F(XmlNodeTest, ScanCountsElementsAndAttributesAndStopsPastTheirCaps) {
  const std::size_t cap = XmlNode::kMaxParseElements;
  // The root is an element of its own.
  const std::string atCap = "<r>" + Repeated("<a/>", cap - 1) + "</r>";
  XmlNode::ScanCounts counts = XmlNode::ScanString(atCap, "UTF-8", nullptr);
  EXPECT_EQ(counts.elements, cap);
  EXPECT_EQ(counts.attributes, 0u);
  counts = XmlNode::ScanString("<a x=\"1\" y=\"2\"><b z=\"\"/><!--c--><?p d?><![CDATA[e]]>f</a>",
                               "UTF-8", nullptr);
  EXPECT_EQ(counts.elements, 5u);
  EXPECT_EQ(counts.attributes, 3u);

  std::string attributes;
  for (std::size_t i = 0; i < XmlNode::kMaxParseAttributes; ++i) {
    attributes += " a" + std::to_string(i) + "=\"\"";
  }
  EXPECT_EQ(XmlNode::ScanString("<r" + attributes + "/>", "UTF-8", nullptr).attributes,
            XmlNode::kMaxParseAttributes);

  struct Case {
    const char* label;
    std::string text;
    const char* message;
  };
  const std::string tooManyElements =
      "Bad data format: XML input has too many elements: more "
      "than 100000";
  const std::vector<Case> cases = {
      {"elements", "<r>" + Repeated("<a/>", cap) + "</r>", tooManyElements.c_str()},
      {"a million elements", "<r>" + Repeated("<a/>", 1000000) + "</r>", tooManyElements.c_str()},
      {"comments", "<r>" + Repeated("<!---->", cap) + "</r>", tooManyElements.c_str()},
      {"processing instructions", "<r>" + Repeated("<?p?>", cap) + "</r>", tooManyElements.c_str()},
      {"CDATA sections", "<r>" + Repeated("<![CDATA[]]>", cap) + "</r>", tooManyElements.c_str()},
      {"attributes", "<r" + attributes + " last=\"\"/>",
       "Bad data format: XML input has too many attributes: more than 100000"},
      {"attributes of many elements",
       "<r>" + Repeated("<a b=\"\" c=\"\" d=\"\"/>", XmlNode::kMaxParseAttributes / 3 + 1) + "</r>",
       "Bad data format: XML input has too many attributes: more than 100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ElementCounter counter;
    try {
      XmlNode::ScanString(c.text, "UTF-8", &counter);
      ADD_FAILURE() << "accepted";
    } catch (const Poco::DataFormatException& e) {
      EXPECT_EQ(e.displayText(), c.message);
    }
    // Nothing past the cap is handed on.
    EXPECT_LE(static_cast<std::size_t>(counter.elements), cap);
    Poco::XML::DOMParser parser;
    EXPECT_THROW(XmlNode::ParseString(parser, c.text), Poco::DataFormatException);
  }
}

// Parses a text as the definition readers do (namespaces on, declarations kept).
Poco::AutoPtr<Poco::XML::Document> NamespacedDocument(const std::string& text) {
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
  return XmlNode::ParseString(parser, text);
}

// What a DOM node's file held when it was written from a copy of the node in a document of its
// own: the text the direct write must keep byte for byte.
std::string WrittenFromACopy(Poco::XML::Node* node) {
  Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
  Poco::AutoPtr<Poco::XML::Node> imported = document->importNode(node, true);
  document->appendChild(imported);
  return XmlNode::Serialise(document);
}

// A received definition element is written straight from the parsed tree, without the copy
// that walked every sibling for each child it appended; the file is the one the copy gave, for
// every definition the project has and for the node kinds a definition may hold.
TEST_F(XmlNodeTest, DomWriteGivesTheTextOfAWrittenCopy) {
  std::vector<std::string> texts = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- before -->\n"
      "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:dev\" xmlns=\"urn:default\" FileName=\"a.xml\" "
      "Version=\"1\">\n  <lggrdev:Device x:id=\"1\" xmlns:x=\"urn:x\" "
      "z=\"a&lt;b&amp;&quot;c&quot;\">"
      "\n    <plain>text &amp; more &gt; less</plain><empty/>\n"
      "    <![CDATA[raw <data> & stuff]]><!-- a comment --><?target data here?>\n"
      "    <mixed>a<b/>c<d>e</d>f</mixed>\xC2\xB5\n  </lggrdev:Device>\n</lggrdev:Devices>\n",
      "<a/>",
  };
  std::vector<std::string> directories = {
      std::string(VELK_FIXTURE_DIR) + "/devicexml",
      std::string(VELK_SOURCE_DIR) + "/sample/usr/local/etc/kestahome/DeviceXML"};
  for (const std::string& directory : directories) {
    for (const auto& entry : fs::directory_iterator(directory)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      texts.push_back(text.str());
    }
  }
  ASSERT_GT(texts.size(), 10u);
  const std::string path = root_ / "/dom.xml";
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    Poco::AutoPtr<Poco::XML::Document> document;
    try {
      document = NamespacedDocument(text);
    } catch (const Poco::Exception&) {
      // A deliberately broken fixture.
      continue;
    }
    ASSERT_TRUE(XmlNode::WriteDomNodeToFile(path, document->documentElement()));
    EXPECT_EQ(root_.ReadFile("/dom.xml"), WrittenFromACopy(document->documentElement()));
    // A document stands for its document element.
    ASSERT_TRUE(XmlNode::WriteDomNodeToFile(path, document));
    EXPECT_EQ(root_.ReadFile("/dom.xml"), WrittenFromACopy(document->documentElement()));
  }
  EXPECT_FALSE(Reported());
}

// Wide elements keep every child and attribute in order through the DOM write and the tree
// copy, both of which walk children and attributes along their links.
TEST_F(XmlNodeTest, WideElementsKeepEveryChildAndAttribute) {
  const std::size_t siblings = XmlNode::kMaxParseElements - 10;
  std::string attributes;
  // The DOM's name pool holds 509 names.
  for (int i = 0; i < 400; ++i)
    attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  std::string text = "<lggrdev:Devices xmlns:lggrdev=\"urn:x\"" + attributes + ">";
  for (std::size_t i = 0; i < siblings; ++i) text += "<c>" + std::to_string(i) + "</c>";
  text += "</lggrdev:Devices>";
  Poco::AutoPtr<Poco::XML::Document> document = NamespacedDocument(text);

  const XmlNode copy(nullptr, document->documentElement());
  // With the declaration, and the root's URI as "xmlns".
  EXPECT_EQ(copy.attributes.size(), 402u);
  EXPECT_EQ(copy.GetAttribute("a399"), "399");
  ASSERT_EQ(copy.children.size(), siblings);
  EXPECT_EQ(copy.children.back()->text, std::to_string(siblings - 1));

  const std::string path = root_ / "/wide.xml";
  ASSERT_TRUE(XmlNode::WriteDomNodeToFile(path, document->documentElement()));
  Poco::AutoPtr<Poco::XML::Document> again = NamespacedDocument(root_.ReadFile("/wide.xml"));
  const XmlNode written(nullptr, again->documentElement());
  EXPECT_EQ(written.attributes, copy.attributes);
  ASSERT_EQ(written.children.size(), siblings);
  for (std::size_t i = 0; i < siblings; i += 9973) {
    EXPECT_EQ(written.children[i]->text, std::to_string(i));
  }
}

// A DOM write larger than the reader of its file takes, and a tree write that the settings
// readers would refuse (too large, or too many elements), leave the old file as it was.
TEST_F(XmlNodeTest, WritesTheirReaderWouldRefuseLeaveTheOldFile) {
  const std::string old = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<logger/>\n";
  const std::string path = root_.WriteFile("/etc/Setting.xml", old);

  Poco::AutoPtr<Poco::XML::Document> document =
      NamespacedDocument("<r>" + Repeated("<a/>", 1000) + "</r>");
  EXPECT_FALSE(XmlNode::WriteDomNodeToFile(path, document->documentElement(), 4096));
  EXPECT_TRUE(
      log_->ContainsText("Write xml fail (Exception). path[/etc/Setting.xml] message[Bad "
                         "data format: XML output too large: "));
  EXPECT_EQ(root_.ReadFile("/etc/Setting.xml"), old);
  EXPECT_TRUE(XmlNode::WriteDomNodeToFile(path, document->documentElement(), 8192));

  root_.WriteFile("/etc/Setting.xml", old);
  XmlNode large("logger");
  large.SetText(std::string(XmlNode::kMaxSettingsFileBytes, 'v'));
  XmlNode many("logger");
  for (std::size_t i = 0; i < XmlNode::kMaxParseElements; ++i) {
    many.children.push_back(std::make_unique<XmlNode>("a"));
  }
  XmlNode attributes("logger");
  for (std::size_t i = 0; i <= XmlNode::kMaxParseAttributes; ++i) {
    attributes.SetAttribute("a" + std::to_string(i), "");
  }
  for (const XmlNode* tree : {&large, &many, &attributes}) {
    log_->Clear();
    EXPECT_FALSE(tree->WriteFile(path));
    EXPECT_TRUE(
        log_->ContainsText("message[Bad data format: Settings file would be refused when "
                           "read: "));
    EXPECT_EQ(root_.ReadFile("/etc/Setting.xml"), old);
    EXPECT_FALSE(tree->FitsInFile(XmlNode::kMaxSettingsFileBytes));
  }
  EXPECT_TRUE(Reported());
  // One element fewer is written, and reads again.
  many.children.pop_back();
  ASSERT_TRUE(many.WriteFile(path));
  EXPECT_EQ(XmlNode::ParseFileRoot(path, "logger")->children.size(),
            XmlNode::kMaxParseElements - 1);
}

// FitsInFile tells what WriteFile would write: a quick bound decides most trees, the written
// length the rest (escaped text takes less than the bound allows for it).
TEST_F(XmlNodeTest, FitsInFileMeasuresTheWrittenText) {
  XmlNode tree("logger");
  tree.SetText(std::string(1000, '<'));
  const std::size_t written = tree.SerialiseTree().size();
  EXPECT_GT(written, 4000u);
  EXPECT_TRUE(tree.FitsInFile(written));
  EXPECT_FALSE(tree.FitsInFile(written - 1));
  EXPECT_TRUE(tree.FitsInFile(100 * written));

  XmlNode nested("logger");
  XmlNode* at = &nested;
  for (int i = 0; i < 100; ++i) {
    at->children.push_back(std::make_unique<XmlNode>("b"));
    at = at->children.back().get();
    at->SetAttribute("k", "a\"b");
  }
  const std::size_t nestedWritten = nested.SerialiseTree().size();
  EXPECT_TRUE(nested.FitsInFile(nestedWritten));
  EXPECT_FALSE(nested.FitsInFile(nestedWritten - 1));
}

// A file read into a tree: its root may be asked for by name, the DOM is gone afterwards, and
// so is its share of the parse memory.
TEST_F(XmlNodeTest, ParseFileTreeCopiesTheRootAndGivesItsShareBack) {
  const std::string path =
      root_.WriteFile("/wide.xml", "<r k=\"v\">" + Repeated("<a/>", 90000) + "</r>");
  Poco::XML::DOMParser parser;
  parser.setEncoding("UTF-8");
  auto tree = XmlNode::ParseFileTree(parser, path, XmlNode::kMaxParseBytes, "");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->children.size(), 90000u);
  EXPECT_EQ(tree->GetAttribute("k"), "v");
  EXPECT_TRUE(XmlNode::ParseFileTree(parser, path, XmlNode::kMaxParseBytes, "r"));
  EXPECT_FALSE(XmlNode::ParseFileTree(parser, path, XmlNode::kMaxParseBytes, "other"));
  EXPECT_EQ(ParseMemoryBudget::InUse(), 0u);
  EXPECT_THROW(XmlNode::ParseFileTree(parser, path, 1000, ""), Poco::DataFormatException);
}

}  // namespace
}  // namespace velk
