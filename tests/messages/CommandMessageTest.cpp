/*
 * Builds request and reply documents through the two CreateCommand functions and compares the
 * whole serialized text, so attribute order, tab indentation and line feeds are part of the
 * contract. Each test passes ids, a command name or a status, and an optional data element to a
 * builder, then calls ToString, which does the actual writing. Problems met while writing go to
 * state shared by the process, in PVXMLElement and SystemErrorManager, so the fixture clears both
 * before a test starts. The settings singleton is shared in the same way and is reset by the test
 * that loads it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/XmlNode.h"
#include "messages/CommandDetailElement.h"
#include "messages/CommandDocumentBuilder.h"
#include "messages/RecordDataElement.h"
#include "messages/RequestDataElement.h"
#include "messages/RequestXmlNodeDataElement.h"
#include "messages/ResponseDataElement.h"
#include "messages/ResponseDataXmlElement.h"
#include "messages/SimpleElement.h"
#include "messages/XmlNodeDataElement.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataLoggerAttribute.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

// Ends with a line feed, so the root tag starts on a line of its own. Expected texts are this
// prefix plus the body.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

class CommandMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Flushing comes before the reset, because reporting failures left by an earlier test may
    // itself raise DBXmlError, which the reset then forgets.
    PVXMLElement::ReportPendingFailures();
    SystemErrorManager::GetInstance()->ResetForTest();
  }
  // The error state outlives the fixture, so it is cleared again for whichever test runs next in
  // the process.
  void TearDown() override { SystemErrorManager::GetInstance()->ResetForTest(); }
};

// A small settings-like tree: <logger serial="S1"><general><useMqtt>1</useMqtt></general></logger>
std::unique_ptr<XmlNode> SampleTree() {
  auto root = std::make_unique<XmlNode>("logger");
  root->SetAttribute("serial", "S1");
  auto general = std::make_unique<XmlNode>("general");
  auto useMqtt = std::make_unique<XmlNode>("useMqtt");
  useMqtt->SetText("1");
  // The tree is attached from the inside out: a moved unique_ptr is null afterwards, so useMqtt
  // must be in general before general goes into root.
  general->children.push_back(std::move(useMqtt));
  root->children.push_back(std::move(general));
  return root;
}

// A null data pointer leaves out the responseData element altogether. The status text comes from
// the boolean, and the detail follows it with code before message.
TEST_F(CommandMessageTest, FailureReplyGolden) {
  const std::string text =
      CreateCommandResponseDocument(
          false, "0", std::make_shared<CommandDetailElement>("400", "command not found."), nullptr)
          ->ToString();
  EXPECT_EQ(text, kDecl +
                      "<commandResponse id=\"0\">\n"
                      "\t<status>FAILURE</status>\n"
                      "\t<detail>\n"
                      "\t\t<code>400</code>\n"
                      "\t\t<message>command not found.</message>\n"
                      "\t</detail>\n"
                      "</commandResponse>\n");
}

// One row of the reply table. The body carries its own tabs and line feeds, since it is pasted
// unchanged between the root's tags.
struct ReplyCase {
  std::string name;
  bool success;
  std::shared_ptr<CommandDetailElement> detail;
  std::string body;  // the lines between the root's start and end tags
};

// An absent detail and an empty one differ: a null pointer writes nothing, while a detail with
// both texts empty still writes a self-closing tag. With just one text empty, only that text's
// element is left out, so ("500", "") gives a code and no message.
TEST_F(CommandMessageTest, ReplyStatusAndDetailTable) {
  const std::vector<ReplyCase> cases = {
      {"success only", true, nullptr, "\t<status>SUCCESS</status>\n"},
      {"message only", false, std::make_shared<CommandDetailElement>("", "no file"),
       "\t<status>FAILURE</status>\n\t<detail>\n\t\t<message>no file</message>\n\t</detail>\n"},
      {"code only", false, std::make_shared<CommandDetailElement>("500", ""),
       "\t<status>FAILURE</status>\n\t<detail>\n\t\t<code>500</code>\n\t</detail>\n"},
      {"empty detail", true, std::make_shared<CommandDetailElement>("", ""),
       "\t<status>SUCCESS</status>\n\t<detail/>\n"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so the row name is printed to tell which case
    // failed.
    EXPECT_EQ(CreateCommandResponseDocument(c.success, "7", c.detail, nullptr)->ToString(),
              kDecl + "<commandResponse id=\"7\">\n" + c.body + "</commandResponse>\n")
        << c.name;
  }
}

// The same reply is written with three kinds of data. The number given to RecordDataElement
// becomes the x attribute, and records keep the order in which they were added.
TEST_F(CommandMessageTest, ReplyWithRecordsAndWithTrees) {
  auto data = std::make_shared<ResponseDataElement>();
  data->AddChild(std::make_shared<RecordDataElement>("on", 1));
  data->AddChild(std::make_shared<RecordDataElement>("off", 2));
  EXPECT_EQ(CreateCommandResponseDocument(true, "9", nullptr, data)->ToString(),
            kDecl +
                "<commandResponse id=\"9\">\n"
                "\t<status>SUCCESS</status>\n"
                "\t<responseData>\n"
                "\t\t<p x=\"1\">on</p>\n"
                "\t\t<p x=\"2\">off</p>\n"
                "\t</responseData>\n"
                "</commandResponse>\n");

  // This wrapper puts the tree inside responseData, so logger sits two tabs deep. The tree is
  // handed over as a unique_ptr, which is why SampleTree is called anew for each document.
  EXPECT_EQ(CreateCommandResponseDocument(true, "9", nullptr,
                                          std::make_shared<ResponseDataXmlElement>(SampleTree()))
                ->ToString(),
            kDecl +
                "<commandResponse id=\"9\">\n"
                "\t<status>SUCCESS</status>\n"
                "\t<responseData>\n"
                "\t\t<logger serial=\"S1\">\n"
                "\t\t\t<general>\n"
                "\t\t\t\t<useMqtt>1</useMqtt>\n"
                "\t\t\t</general>\n"
                "\t\t</logger>\n"
                "\t</responseData>\n"
                "</commandResponse>\n");
  // A tree in place of the response data, under its own root name.
  EXPECT_EQ(CreateCommandResponseDocument(true, "9", nullptr,
                                          std::make_shared<XmlNodeDataElement>(SampleTree()))
                ->ToString(),
            kDecl +
                "<commandResponse id=\"9\">\n"
                "\t<status>SUCCESS</status>\n"
                "\t<logger serial=\"S1\">\n"
                "\t\t<general>\n"
                "\t\t\t<useMqtt>1</useMqtt>\n"
                "\t\t</general>\n"
                "\t</logger>\n"
                "</commandResponse>\n");
}

// With null data the command name is passed but not written: the output has no command element and
// the root closes itself. A caller that wants the command sent without parameters must pass an
// empty data element instead.
TEST_F(CommandMessageTest, RequestWithoutDataIsTheRootAlone) {
  EXPECT_EQ(
      CreateCommandRequestDocument("12", "L1", "P1", "GetDeviceConfigList", nullptr)->ToString(),
      kDecl + "<commandRequest id=\"12\" loggerId=\"L1\" plantId=\"P1\"/>\n");
}

TEST_F(CommandMessageTest, RequestWithRecordsAndWithTree) {
  auto data = std::make_shared<RequestDataElement>();
  data->AddChild(std::make_shared<RecordDataElement>("a.db", 1));
  EXPECT_EQ(CreateCommandRequestDocument("12", "L1", "P1", "ReplaceConfig", data)->ToString(),
            kDecl +
                "<commandRequest id=\"12\" loggerId=\"L1\" plantId=\"P1\">\n"
                "\t<command>ReplaceConfig</command>\n"
                "\t<requestData>\n"
                "\t\t<p x=\"1\">a.db</p>\n"
                "\t</requestData>\n"
                "</commandRequest>\n");

  // An empty but non-null data element keeps the command and adds a self-closing requestData,
  // unlike the null case.
  EXPECT_EQ(CreateCommandRequestDocument("3", "L1", "P1", "GetDeviceConfigList",
                                         std::make_shared<RequestDataElement>())
                ->ToString(),
            kDecl +
                "<commandRequest id=\"3\" loggerId=\"L1\" plantId=\"P1\">\n"
                "\t<command>GetDeviceConfigList</command>\n"
                "\t<requestData/>\n"
                "</commandRequest>\n");

  // The request counterpart of the wrapped tree: the tree keeps its own root, logger, inside
  // requestData.
  EXPECT_EQ(CreateCommandRequestDocument("4", "L1", "P1", "ReceiveConfig",
                                         std::make_shared<RequestXmlNodeDataElement>(SampleTree()))
                ->ToString(),
            kDecl +
                "<commandRequest id=\"4\" loggerId=\"L1\" plantId=\"P1\">\n"
                "\t<command>ReceiveConfig</command>\n"
                "\t<requestData>\n"
                "\t\t<logger serial=\"S1\">\n"
                "\t\t\t<general>\n"
                "\t\t\t\t<useMqtt>1</useMqtt>\n"
                "\t\t\t</general>\n"
                "\t\t</logger>\n"
                "\t</requestData>\n"
                "</commandRequest>\n");
}

// One state of the loaded settings with the root start tag it must lead to; rootLine includes its
// line feed.
struct SettingsIdCase {
  std::string name;
  std::shared_ptr<XmlDataLoggerAttribute> record;  // null: nothing loaded
  std::string rootLine;
};

std::shared_ptr<XmlDataLoggerAttribute> LoggerAttribute(std::string loggerId, std::string plantId) {
  auto record = std::make_shared<XmlDataLoggerAttribute>();
  record->logger_id_ = std::move(loggerId);
  record->plant_id_ = std::move(plantId);
  return record;
}

// This overload takes no logger or plant id and reads both from SystemSettingXmlManager. When no
// record is loaded the two attributes are still written, with empty values, so the shape of the
// root does not depend on registration.
TEST_F(CommandMessageTest, SettingsFormReadsIdsOfTheLoadedSettings) {
  test::TempRoot root;  // the settings manager must not reach real system paths
  const std::vector<SettingsIdCase> cases = {
      {"nothing loaded", nullptr, "<commandRequest id=\"5\" loggerId=\"\" plantId=\"\">\n"},
      {"registered", LoggerAttribute("L77", "P88"),
       "<commandRequest id=\"5\" loggerId=\"L77\" plantId=\"P88\">\n"},
      {"empty logger id", LoggerAttribute("", "P88"),
       "<commandRequest id=\"5\" loggerId=\"\" plantId=\"P88\">\n"},
  };
  for (const auto& c : cases) {
    // The manager is a singleton, so each row starts by resetting it, and GetInstance is called
    // after the reset instead of keeping a pointer across it.
    SystemSettingXmlManager::ResetForTest();
    SystemSettingXmlManager::GetInstance()->SetLoggerAttribute(c.record);
    EXPECT_EQ(CreateCommandRequestDocument("5", "GetDeviceConfigList",
                                           std::make_shared<RequestDataElement>())
                  ->ToString(),
              kDecl + c.rootLine +
                  "\t<command>GetDeviceConfigList</command>\n"
                  "\t<requestData/>\n"
                  "</commandRequest>\n")
        << c.name;
  }
  // Drops the last row's record so that later tests do not see its ids. This runs while the
  // temporary root still exists, as that is destroyed at the end of the scope.
  SystemSettingXmlManager::ResetForTest();
}

// Setting an attribute twice replaces the value instead of adding a second one: id is "first",
// then "last", and only "last" is written.
TEST_F(CommandMessageTest, SimpleElementExtraAttributes) {
  auto status = std::make_shared<SimpleElement>("status", "SUCCESS");
  status->SetAttribute("id", "first");
  status->SetAttribute("name", "pkg");
  status->SetAttribute("id", "last");
  auto data = std::make_shared<RequestDataElement>();
  data->AddChild(status);
  EXPECT_EQ(
      CreateCommandRequestDocument("1", "L", "P", "UpdateApplicationResponse", data)->ToString(),
      kDecl +
          "<commandRequest id=\"1\" loggerId=\"L\" plantId=\"P\">\n"
          "\t<command>UpdateApplicationResponse</command>\n"
          "\t<requestData>\n"
          "\t\t<status id=\"last\" name=\"pkg\">SUCCESS</status>\n"
          "\t</requestData>\n"
          "</commandRequest>\n");
}

// A forbidden character in the command name costs just the command element; the root, its ids and
// the data still go out. The hex escape ends before the N, which is not a hex digit, so the name
// holds the single byte 0x01.
TEST_F(CommandMessageTest, InvalidCommandNameDropsOnlyTheCommandElement) {
  ScopedLogCapture capture;
  auto data = std::make_shared<RequestDataElement>();
  data->AddChild(std::make_shared<RecordDataElement>("v", 1));
  EXPECT_EQ(CreateCommandRequestDocument("1", "L", "P", "Bad\x01Name", data)->ToString(),
            kDecl +
                "<commandRequest id=\"1\" loggerId=\"L\" plantId=\"P\">\n"
                "\t<requestData>\n"
                "\t\t<p x=\"1\">v</p>\n"
                "\t</requestData>\n"
                "</commandRequest>\n");
  // The drop is logged with the parent's and the child's tag, which tells it apart from a drop
  // inside the data.
  EXPECT_TRUE(
      capture->ContainsText("Skip child XML element. parent=commandRequest, child=command"));
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("DBXmlError"));
}

// An id as given and the id expected in the output once the forbidden bytes are gone.
struct IdCase {
  std::string name;
  std::string id;
  std::string cleaned;
};

// A request or reply id with a forbidden byte must not lose the whole message: the byte is
// removed, the rest of the id and the message go out, and the fault is logged and reported.
TEST_F(CommandMessageTest, InvalidIdsAreCleanedInsteadOfDroppingTheMessage) {
  // The first literal is split because "\x01cd" would be read as one long hex escape. In the
  // second row 0x02 and 0x1F go, but 0x7F stays, since XML 1.0 allows it. The third row shows that
  // an id may end up empty while its attribute is still written.
  const std::vector<IdCase> cases = {
      {"inner byte", std::string("ab\x01") + "cd", "abcd"},
      {"several", "\x02x\x1Fy\x7F", "xy\x7F"},
      {"only forbidden", "\x03", ""},
  };
  for (const auto& c : cases) {
    // Both the reported error and the captured log start afresh in each row; otherwise an earlier
    // row's fault would satisfy the checks of a later one.
    SystemErrorManager::GetInstance()->ResetForTest();
    ScopedLogCapture capture;
    std::string reply;
    // The id sits on the root element, which has no parent that could skip it, so an id that was
    // refused instead of cleaned would surface as an exception here.
    ASSERT_NO_THROW(
        reply = CreateCommandResponseDocument(
                    false, c.id, std::make_shared<CommandDetailElement>("400", "x"), nullptr)
                    ->ToString())
        << c.name;
    EXPECT_EQ(reply, kDecl + "<commandResponse id=\"" + c.cleaned +
                         "\">\n\t<status>FAILURE</status>\n\t<detail>\n\t\t<code>400</code>\n"
                         "\t\t<message>x</message>\n\t</detail>\n</commandResponse>\n")
        << c.name;
    EXPECT_TRUE(capture->ContainsText(
        "Invalid XML 1.0 character removed from attribute. element=commandResponse, "
        "attribute=id, value=" +
        c.cleaned))
        << c.name;
    EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("DBXmlError")) << c.name;
    // The fault has already been reported when ToString returns, so nothing stays behind for the
    // next document to report.
    EXPECT_EQ(PVXMLElement::PendingFailureCount(), 0);

    std::string request;
    // Cleaning covers the logger id too: "L" followed by 0x04 is written as plain "L".
    ASSERT_NO_THROW(
        request = CreateCommandRequestDocument(c.id, "L\x04", "P", "Cmd", nullptr)->ToString());
    EXPECT_EQ(request,
              kDecl + "<commandRequest id=\"" + c.cleaned + "\" loggerId=\"L\" plantId=\"P\"/>\n")
        << c.name;
  }
}

}  // namespace
}  // namespace velk
