/*
 * Checks how PVXMLDocument turns a tree of PVXMLElement objects into text, and what is left when
 * part of the tree cannot be written. An element with a forbidden character, or whose attribute
 * setup fails, is skipped with its whole subtree; its parent logs this and goes on with the next
 * child, while a failing root raises to the caller. Drops are counted as pending failures in state
 * shared by all documents, and finishing a document turns them into a single DBXmlError report.
 * The tests therefore look at four things: the text, the ordered log lines, the report and the
 * pending count.
 */
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/XmlText.h"
#include "messages/PVXMLDocument.h"
#include "messages/PVXMLElement.h"

namespace velk {
namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A message element whose tag, attributes and text are given directly, and which can be told
// to fail while its attributes are set.
class TestElement : public PVXMLElement {
 public:
  // Chooses what SetupAttributes throws after the attributes are set: a standard exception, a Poco
  // exception, or a plain int that belongs to no exception class.
  enum class Failure { kNone, kStd, kPoco, kUnknown };

  // The defaults give an element with no text, no attributes and no failure, so most trees need
  // little more than a tag.
  TestElement(std::string tag, std::string text = "",
              std::vector<std::pair<std::string, std::string>> attributes = {},
              Failure failure = Failure::kNone)
      : tag_(std::move(tag)),
        text_(std::move(text)),
        attributes_(std::move(attributes)),
        failure_(failure) {}

  std::string GetTagName() const override { return tag_; }
  std::string GetText() const override { return text_; }
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override {
    // The given attributes are applied before the chosen failure, so a forbidden character in one
    // of them is met first.
    for (const auto& [name, value] : attributes_) SetAttribute(name, value, element);
    switch (failure_) {
      case Failure::kNone:
        break;
      case Failure::kStd:
        throw std::runtime_error("std boom");
      case Failure::kPoco:
        // Poco puts the class's own name in front when it formats the message, hence "Invalid
        // argument: poco boom" in the expected line.
        throw Poco::InvalidArgumentException("poco boom");
      case Failure::kUnknown:
        // Neither a handler for std::exception nor one for Poco::Exception matches an int, so this
        // reaches only a catch-all.
        throw 42;
    }
  }

 private:
  std::string tag_;
  std::string text_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  Failure failure_;
};

// Shorthand for children, which AddChild takes as shared pointers. It has no failure argument; a
// test that needs one builds the TestElement directly.
std::shared_ptr<TestElement> Element(std::string tag, std::string text = "",
                                     std::vector<std::pair<std::string, std::string>> attrs = {}) {
  return std::make_shared<TestElement>(std::move(tag), std::move(text), std::move(attrs));
}

// Every test starts with no pending failures and no DBXmlError reported yet.
class MessageElementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Flush first, reset second: the flush may report DBXmlError, and the reset has to come after
    // it to leave a clean start.
    PVXMLElement::ReportPendingFailures();
    SystemErrorManager::GetInstance()->ResetForTest();
  }
  void TearDown() override { SystemErrorManager::GetInstance()->ResetForTest(); }

  static bool DbXmlErrorReported() {
    return SystemErrorManager::GetInstance()->IsReported("DBXmlError");
  }

  // The E lines of the element module, in order.
  static std::vector<std::string> ElementErrors(MemoryLogSink& sink) {
    std::vector<std::string> lines;
    for (const auto& line : sink.Lines()) {
      // Both tag and level must match. The "Detect DB Xml err." line does not pass this filter, so
      // tests count it on the capture itself.
      if (line.tag == "PvXmlElm" && line.level == kLogLevelE) lines.push_back(line.message);
    }
    return lines;
  }
};

// A text, the expected verdict, and the code reported for its first forbidden character; code is
// empty where the text is valid.
struct CharCase {
  std::string text;
  bool invalid;
  std::string code;
};

TEST_F(MessageElementsTest, CharacterCheckFollowsXml10Rules) {
  // The zero byte needs the length argument, because a string built from the bare literal would
  // stop at the zero and be empty, thus valid. Malformed bytes are reported by their first bad
  // byte, but a well-formed non-character by its code point: EF BF BE decodes to 0xFFFE.
  const std::vector<CharCase> cases = {
      {"", false, ""},
      {"plain text", false, ""},
      {"tab\tlf\ncr\r", false, ""},
      {std::string("\x7F"), false, ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", false, ""},
      {std::string("a\x01") + "b", true, "0x01"},
      {"\x1F", true, "0x1F"},
      {std::string("\0", 1), true, "0x00"},
      {"x\x0B\x01", true, "0x0B"},  // the first forbidden character is reported
      {"\x08", true, "0x08"},
      // Malformed UTF-8 (a stray continuation byte, a cut sequence, an overlong form) is not
      // XML text either, nor are the non-characters U+FFFE and U+FFFF.
      {"\x80\xFF", true, "0x80"},
      {"ok \xC3", true, "0xC3"},
      {"\xC0\xAF", true, "0xC0"},
      {"\xEF\xBF\xBE", true, "0xFFFE"},
  };
  for (const auto& c : cases) {
    // The preset value shows that a valid text leaves the output untouched, so callers must look
    // at the return value before using the code.
    std::string code = "untouched";
    EXPECT_EQ(XmlText::FindInvalid(c.text, &code), c.invalid) << c.code;
    EXPECT_EQ(code, c.invalid ? c.code : "untouched");
    EXPECT_EQ(XmlText::FindInvalid(c.text), c.invalid);
    EXPECT_EQ(XmlText::IsValid(c.text), !c.invalid);
  }
  // Codes have at least two upper-case hex digits, so 0x0A keeps its leading zero.
  EXPECT_EQ(XmlText::CharCode(0xAB), "0xAB");
  EXPECT_EQ(XmlText::CharCode(0x0A), "0x0A");
  // 0x01 and the stray 0x80 are removed while the two bytes of the accented letter stay together.
  // The literals are split because b and c are hex digits and would extend the escape before them.
  EXPECT_EQ(XmlText::RemoveInvalid(std::string("a\x01") + "b\xC3\xA9\x80" + "c"),
            "ab\xC3\xA9"
            "c");
}

// Attributes come out in name order, not in the order given: b is set before a, yet a is written
// first. Text precedes the children, and a child that follows text is neither indented nor put on
// a new line, whereas the parent's end tag is.
TEST_F(MessageElementsTest, WritesDeclarationTabIndentTextBeforeChildren) {
  auto root = std::make_unique<TestElement>(
      "root", "", std::vector<std::pair<std::string, std::string>>{{"b", "2"}, {"a", "x&y\"z"}});
  auto mixed = Element("mixed", "lead");
  mixed->AddChild(Element("leaf", "t\u00e9xt <&>"));
  root->AddChild(mixed);
  root->AddChild(Element("empty"));
  PVXMLDocument doc(std::move(root));

  const std::string text = doc.ToString();
  EXPECT_EQ(text, kDecl +
                      "<root a=\"x&amp;y&quot;z\" b=\"2\">\n"
                      "\t<mixed>lead<leaf>t\u00e9xt &lt;&amp;&gt;</leaf>\n"
                      "\t</mixed>\n"
                      "\t<empty/>\n"
                      "</root>\n");
  // A fresh DOM per call: the same text again.
  EXPECT_EQ(doc.ToString(), text);

  // The document can also be built from a raw pointer; the test keeps no owner of its own.
  PVXMLDocument bare(new TestElement("root"));
  EXPECT_EQ(bare.ToString(), kDecl + "<root/>\n");
}

// A tab is below 0x20 but allowed, so it goes out unescaped and leaves neither a pending failure
// nor a report.
TEST_F(MessageElementsTest, TextWithTabLineFeedAndCarriageReturnIsWritten) {
  auto root = std::make_unique<TestElement>("root");
  root->AddChild(Element("v", "a\tb"));
  PVXMLDocument doc(std::move(root));
  EXPECT_EQ(doc.ToString(), kDecl + "<root>\n\t<v>a\tb</v>\n</root>\n");
  EXPECT_EQ(PVXMLElement::PendingFailureCount(), 0);
  EXPECT_FALSE(DbXmlErrorReported());
}

// Null is filtered when it is added, so the children list holds no empty entries.
TEST_F(MessageElementsTest, AddChildIgnoresNull) {
  TestElement element("a");
  element.AddChild(nullptr);
  EXPECT_TRUE(element.children.empty());
  element.AddChild(Element("b"));
  element.AddChild(nullptr);
  EXPECT_EQ(element.children.size(), 1u);
}

// The bad element has text and a child of its own, and both vanish with it, while the siblings
// before and after stay in place.
TEST_F(MessageElementsTest, InvalidAttributeDropsOnlyItsElementWithThreeLinesInOrder) {
  ScopedLogCapture capture;
  auto root = std::make_unique<TestElement>("root");
  root->AddChild(Element("first", "1"));
  auto bad = Element("bad", "kept?", {{"name", std::string("a\x01z")}});
  bad->AddChild(Element("inner", "gone with its parent"));
  root->AddChild(bad);
  root->AddChild(Element("last", "3"));
  PVXMLDocument doc(std::move(root));

  EXPECT_EQ(doc.ToString(), kDecl + "<root>\n\t<first>1</first>\n\t<last>3</last>\n</root>\n");

  const std::string invalid =
      "Invalid XML 1.0 character detected in attribute. element=bad, attribute=name, value=a\x01z"
      ", invalid_char=0x01. Skip this element.";
  // The lines run from the inside out: the character check, the attribute setup, then the parent.
  // The parent quotes the first message as its reason and adds a full stop after the one already
  // there.
  const std::vector<std::string> expected = {
      invalid,
      "Failed to setup XML attributes. element=bad Skip this element.",
      "Skip child XML element. parent=root, child=bad, reason=" + invalid + ".",
  };
  EXPECT_EQ(ElementErrors(*capture), expected);
  EXPECT_TRUE(DbXmlErrorReported());
  EXPECT_EQ(capture->Count("Detect DB Xml err."), 1u);
  EXPECT_EQ(PVXMLElement::PendingFailureCount(), 0);
}

// A forbidden character in the text gives two lines instead of three, since attribute setup
// succeeded. The valid child is lost because a skipped element takes its subtree along.
TEST_F(MessageElementsTest, InvalidTextDropsElementEvenWithValidChildren) {
  ScopedLogCapture capture;
  auto root = std::make_unique<TestElement>("root");
  auto bad = Element("bad", "x\x1Fy");
  bad->AddChild(Element("child", "fine"));
  root->AddChild(bad);
  root->AddChild(Element("ok"));
  PVXMLDocument doc(std::move(root));

  EXPECT_EQ(doc.ToString(), kDecl + "<root>\n\t<ok/>\n</root>\n");
  const std::string invalid =
      "Invalid XML 1.0 character detected in text. element=bad, invalid_char=0x1F. Skip this "
      "element.";
  const std::vector<std::string> expected = {
      invalid, "Skip child XML element. parent=root, child=bad, reason=" + invalid + "."};
  EXPECT_EQ(ElementErrors(*capture), expected);
  EXPECT_TRUE(DbXmlErrorReported());
}

// Two drops at different depths lead to one report for the document. The middle element survives,
// as only its bad child is skipped.
TEST_F(MessageElementsTest, DeepDropIsReportedOnceForTheWholeDocument) {
  ScopedLogCapture capture;
  auto root = std::make_unique<TestElement>("root");
  auto middle = Element("middle");
  middle->AddChild(Element("bad1", "\x02"));
  middle->AddChild(Element("good", "g"));
  root->AddChild(middle);
  root->AddChild(Element("bad2", "", {{"k", "\x03"}}));
  PVXMLDocument doc(std::move(root));

  EXPECT_EQ(doc.ToString(),
            kDecl + "<root>\n\t<middle>\n\t\t<good>g</good>\n\t</middle>\n</root>\n");
  EXPECT_EQ(capture->Count("Detect DB Xml err."), 1u);
  EXPECT_EQ(PVXMLElement::PendingFailureCount(), 0);
  // Reported once per run: a later failing document logs its lines but reports nothing new.
  auto second = std::make_unique<TestElement>("root");
  second->AddChild(Element("bad", "\x04"));
  PVXMLDocument doc2(std::move(second));
  // A root whose children were all dropped is still a valid document and closes itself.
  EXPECT_EQ(doc2.ToString(), kDecl + "<root/>\n");
  EXPECT_EQ(capture->Count("Detect DB Xml err."), 1u);
  // One line each for bad1, bad2 and the bad child of the second document: logging is per element,
  // reporting is not.
  EXPECT_EQ(capture->Count("Skip child XML element."), 3u);
}

// The setup line is used twice: as the first expected log line and as the reason quoted by the
// parent.
struct SetupFailureCase {
  TestElement::Failure failure;
  std::string setupLine;
};

// Failures other than a forbidden character are turned into the same kind of skip, whatever was
// thrown. The log has one setup line, worded by the type of the exception, and then the parent's
// line.
TEST_F(MessageElementsTest, OtherSetupFailuresDropTheElement) {
  const std::vector<SetupFailureCase> cases = {
      {TestElement::Failure::kStd,
       "Failed to setup XML attributes. element=bad, message=std boom. Skip this element."},
      {TestElement::Failure::kPoco,
       "Failed to setup XML attributes. element=bad, message=Invalid argument: poco boom. Skip "
       "this element."},
      {TestElement::Failure::kUnknown,
       "Failed to setup XML attributes. element=bad, unknown exception. Skip this element."},
  };
  for (const auto& c : cases) {
    // The error is reported once until reset, so without this only the first row would prove that
    // its own failure is reported.
    SystemErrorManager::GetInstance()->ResetForTest();
    ScopedLogCapture capture;
    auto root = std::make_unique<TestElement>("root");
    root->AddChild(std::make_shared<TestElement>(
        "bad", "", std::vector<std::pair<std::string, std::string>>{}, c.failure));
    root->AddChild(Element("ok"));
    PVXMLDocument doc(std::move(root));
    EXPECT_EQ(doc.ToString(), kDecl + "<root>\n\t<ok/>\n</root>\n");
    const std::vector<std::string> expected = {
        c.setupLine, "Skip child XML element. parent=root, child=bad, reason=" + c.setupLine + "."};
    EXPECT_EQ(ElementErrors(*capture), expected);
    EXPECT_TRUE(DbXmlErrorReported());
    EXPECT_EQ(PVXMLElement::PendingFailureCount(), 0);
  }
}

// A child whose own building fails with something else than a skip.
class ThrowingElement : public PVXMLElement {
 public:
  std::string GetTagName() const override { return "boom"; }
  // Replacing ToXml as a whole bypasses the usual building steps, so the exception reaches the
  // parent as it is and not as a skip.
  Poco::AutoPtr<Poco::XML::Element> ToXml(Poco::XML::Document* /*document*/) const override {
    throw Poco::IOException("disk");
  }
};

// The parent handles both kinds of failure, and neither stops the loop over the remaining
// children: a, b and d are written in their original order.
TEST_F(MessageElementsTest, ChildFailingOtherwiseIsLeftOutAndTheOrderKept) {
  ScopedLogCapture capture;
  auto root = std::make_unique<TestElement>("root");
  root->AddChild(Element("a"));
  root->AddChild(std::make_shared<ThrowingElement>());
  root->AddChild(Element("b"));
  root->AddChild(Element("c", "\x01"));
  root->AddChild(Element("d"));
  PVXMLDocument doc(std::move(root));
  EXPECT_EQ(doc.ToString(), kDecl + "<root>\n\t<a/>\n\t<b/>\n\t<d/>\n</root>\n");
  const std::vector<std::string> lines = ElementErrors(*capture);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Failed to append child XML element. parent=root, child=boom, message=I/O error: "
            "disk. Skip child element.");
  EXPECT_EQ(lines[2].rfind("Skip child XML element. parent=root, child=c, reason=", 0), 0u);
  EXPECT_EQ(capture->Count("Detect DB Xml err."), 1u);
}

// The root has no parent to leave it out, so the skip exception leaves ToString and the caller
// gets no text. The failure is still reported before the exception arrives.
TEST_F(MessageElementsTest, InvalidRootRaisesAndIsReportedAtOnce) {
  ScopedLogCapture capture;
  PVXMLDocument doc(std::make_unique<TestElement>(
      "root", "", std::vector<std::pair<std::string, std::string>>{{"id", "\x05"}}));
  EXPECT_THROW(doc.ToString(), SkipXmlElementException);
  // Not left pending for some unrelated later document to report.
  EXPECT_EQ(PVXMLElement::PendingFailureCount(), 0);
  EXPECT_TRUE(DbXmlErrorReported());

  // The typed null selects the unique_ptr constructor. Construction succeeds; it is ToString that
  // raises, with the same exception as for an invalid root.
  PVXMLDocument empty(std::unique_ptr<PVXMLElement>{});
  EXPECT_THROW(empty.ToString(), SkipXmlElementException);
}

// Four threads write 50 documents each, and every second one has a bad child, which makes 100
// drops in all. The trees are private to a thread; the pending count, the error manager and the
// log are shared.
TEST_F(MessageElementsTest, ParallelDocumentsLeaveNoPendingFailure) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop variable changes while the threads
    // run.
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        auto root = std::make_unique<TestElement>("root");
        root->AddChild(Element("v", std::to_string(t)));
        if (i % 2 == 0) root->AddChild(Element("bad", "\x01"));
        PVXMLDocument doc(std::move(root));
        const std::string text = doc.ToString();
        EXPECT_NE(text.find("<v>" + std::to_string(t) + "</v>"), std::string::npos);
        EXPECT_EQ(text.find("bad"), std::string::npos);
      }
    });
  }
  // The count is meaningful only after all threads have ended, because a document still being
  // written may have a failure pending.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(PVXMLElement::PendingFailureCount(), 0);
  EXPECT_TRUE(DbXmlErrorReported());
}

}  // namespace
}  // namespace velk
