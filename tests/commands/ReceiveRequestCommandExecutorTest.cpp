/*
 * Feeds literal XML requests to the executor and checks the reply, either field by field after
 * parsing it or byte for byte against a second answer. That second answer comes from a reference
 * path built here on the executor's static helpers: read the request as a document, create the
 * command, run it, write its reply out. Other tests call the same helpers directly to pin the name
 * table, the class picked for a name, the failure text and the reading of positional parameters. A
 * request that is accepted is really executed in the test process, so accepted bodies must name
 * commands that are harmless to run.
 */
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/DeviceIdentityCommands.h"
#include "commands/FileTransferCommands.h"
#include "commands/PcsCommands.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "commands/SendAlertMailCommand.h"
#include "commands/SendDevicePurchaseMeterSettingCommand.h"
#include "commands/SystemCommands.h"
#include "core/LoggerLog.h"

namespace velk {
namespace {

using test::CommandReply;
using test::CommandRequestText;

// A new executor for each call, so no state held in the object can pass from one case to the next.
std::string ExecuteText(const std::string& text) {
  ReceiveRequestCommandExecutor executor;
  return executor.Execute(text);
}

// The depth counts the `a` elements alone. The root and `requestData` add two levels, so
// Nested(300) is 302 elements deep.
std::string Nested(int depth) {
  std::string text = "<commandRequest id=\"1\"><command>Restart</command><requestData>";
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text + "</requestData></commandRequest>";
}

// Entity l0 is "ha" and each of l1 to l9 refers ten times to the one before it. The text stays
// small, but expanding `&l9;` would give 10^9 copies of "ha", about 2 GB, so the request has to be
// refused before the entities are expanded.
std::string BillionLaughs() {
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE commandRequest [\n<!ENTITY l0 \"ha\">\n";
  for (int i = 1; i <= 9; ++i) {
    text += "<!ENTITY l" + std::to_string(i) + " \"";
    // For i = 1 this writes `&l0;` ten times, for i = 2 `&l1;` ten times, and so on; the tenfold
    // growth at each level comes from here.
    for (int j = 0; j < 10; ++j) text += "&l" + std::to_string(i - 1) + ";";
    text += "\">\n";
  }
  return text + "]>\n<commandRequest id=\"1\"><command>&l9;</command></commandRequest>";
}

// The failures of the executor itself: which id, code and message each request gets.
TEST(ReceiveRequestCommandExecutorTest, FailureReplies) {
  struct Case {
    const char* label;
    std::string body;
    std::string id;
    // "*": any non-empty message; "": no message element.
    std::string message;
  };
  // The id shows how far a request got. A readable request with an unknown name is answered under
  // its own id, such as "7". A text that cannot be used is answered under "0", and so is
  // UpdateLogger, although its request carries id 3: the command is found but returns no reply to
  // take an id from. The bodies naming Restart exactly are refused before the command is reached.
  const std::vector<Case> cases = {
      {"lower-case name", CommandRequestText("7", "restart"), "7", "command not found."},
      {"leading blank", CommandRequestText("7", " Restart"), "7", "command not found."},
      {"constant not in table", CommandRequestText("5", "GetLatestContactInputState"), "5",
       "command not found."},
      {"UpdateLogger gives no reply", CommandRequestText("3", "UpdateLogger"), "0", ""},
      {"no command element", "<commandRequest id=\"4\"><x>Restart</x></commandRequest>", "0", ""},
      {"other root", "<commandResponse id=\"4\"><command>Restart</command></commandResponse>", "0",
       ""},
      {"root without id", "<commandRequest><command>UpdateApkForLogger</command></commandRequest>",
       "0", ""},
      {"empty body", "", "0", "*"},
      {"not xml", "junk", "0", "*"},
      {"unclosed", "<commandRequest id=\"1\"><command>Restart</command>", "0", "*"},
      {"doctype",
       "<?xml version=\"1.0\"?><!DOCTYPE commandRequest><commandRequest id=\"2\">"
       "<command>Restart</command></commandRequest>",
       "0", "*"},
      {"doctype after comment",
       "<!-- c --><!DOCTYPE x SYSTEM \"file:///etc/passwd\"><commandRequest id=\"2\">"
       "<command>Restart</command></commandRequest>",
       "0", "*"},
      {"billion laughs", BillionLaughs(), "0", "*"},
      {"nesting beyond the cap", Nested(200000), "0", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The reply must itself be well-formed XML. The fatal assertion after this leaves the whole
    // test, so the remaining cases are not run once a reply cannot be parsed.
    const CommandReply reply = CommandReply::Parse(ExecuteText(c.body));
    ASSERT_TRUE(reply.parsed);
    EXPECT_EQ(reply.id, c.id);
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_EQ(reply.code, "400");
    EXPECT_FALSE(reply.has_response_data);
    // A missing message element and an empty one are different replies. The "" cases demand that
    // the element is absent, while the "*" cases accept whatever wording the parser's exception
    // brought along.
    if (c.message.empty()) {
      EXPECT_FALSE(reply.has_message);
    } else if (c.message == "*") {
      EXPECT_FALSE(reply.message.empty());
    } else {
      EXPECT_EQ(reply.message, c.message);
    }
  }
}

// Execute as it read every request before the one-pass reading: the whole document as a DOM,
// then the command's reply. The executor must answer every request byte for byte alike.
std::string ReferenceExecute(const std::string& text) {
  // The steps can end in three kinds of failure: an invalid request and a missing reply both give
  // code 400 with no message, and a Poco exception gives 400 with its display text. An unknown
  // name is none of these; CreateCommand returns a command whose own reply reports it.
  try {
    const auto request = ReceiveRequestCommandExecutor::ParseRequest(text);
    if (!request.valid) return ReceiveRequestCommandExecutor::FailureText("400", "");
    const auto command = ReceiveRequestCommandExecutor::CreateCommand(
        request.id, request.command_name, request.request_data);
    const auto reply = command->Execute();
    // A null reply is a regular outcome, for example for UpdateLogger, and must be tested before
    // ToString is called.
    if (!reply) return ReceiveRequestCommandExecutor::FailureText("400", "");
    return reply->ToString();
  } catch (const Poco::Exception& e) {
    // Exceptions of other types are not turned into a reply here. They leave the function and make
    // the running test fail.
    return ReceiveRequestCommandExecutor::FailureText("400", e.displayText());
  }
}

// Compares two readers, so a case needs no expected reply of its own; several of the fixed answers
// are pinned in FailureReplies.
TEST(ReceiveRequestCommandExecutorTest, OnePassReadingAnswersAsTheDocumentDoes) {
  struct Case {
    const char* label;
    std::string body;
  };
  // Several bodies use UpdateLogger because its answer differs visibly from that of an unknown
  // name. With `Update<b>Logger</b>`, joining the nested text gives UpdateLogger and a reply under
  // id 0 without a message, while "Update" alone would give id 4 and "command not found." In the
  // same way the body with two command elements shows which of them was taken.
  const std::vector<Case> cases = {
      {"plain unknown", CommandRequestText("17", "GetLatestContactInputState")},
      {"declaration and blanks",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"4\">\n"
       "  <command>Nope</command>\n<requestData><p x=\"1\">1</p></requestData>\n"
       "</commandRequest>\n"},
      {"comment and processing instruction in the name",
       "<commandRequest id=\"4\"><command>Res<!-- c -->tart<?pi x?>X</command></commandRequest>"},
      {"cdata and references in the name",
       "<commandRequest id=\"4\"><command><![CDATA[a<b]]>&amp;&#x41;&lt;</command>"
       "</commandRequest>"},
      {"nested element in the name",
       "<commandRequest id=\"4\"><command>No<b>p<c>e</c></b>!</command></commandRequest>"},
      {"name built from nested text",
       "<commandRequest id=\"4\"><command>Update<b>Logger</b></command></commandRequest>"},
      {"second command element",
       "<commandRequest id=\"4\"><command>Nope</command><command>UpdateLogger</command>"
       "</commandRequest>"},
      {"command only deeper",
       "<commandRequest id=\"4\"><x><command>UpdateLogger</command></x></commandRequest>"},
      {"id with references and quotes",
       "<commandRequest id=\"a&amp;b&lt;c&quot;d'&#9;e&#10;\"><command>Nope</command>"
       "</commandRequest>"},
      {"id in another attribute only",
       "<commandRequest ids=\"4\" ID=\"5\"><command>Nope</command></commandRequest>"},
      {"empty id and empty name", "<commandRequest id=\"\"><command/></commandRequest>"},
      {"multibyte name",
       "<commandRequest id=\"\xE6\x97\xA5\"><command>\xE6\x97\xA5\xE6\x9C\xAC"
       "</command></commandRequest>"},
      {"prefixed root",
       "<x:commandRequest xmlns:x=\"urn:x\" id=\"4\"><command>Nope</command></x:commandRequest>"},
      {"default namespace",
       "<commandRequest xmlns=\"urn:x\" id=\"4\"><command>Nope</command></commandRequest>"},
      {"unbound prefix", "<commandRequest id=\"4\"><command>Nope</command><a:b/></commandRequest>"},
      {"colon in a processing-instruction target",
       "<?xm: a?><commandRequest id=\"4\"><command>Nope</command></commandRequest>"},
      {"prefixed id", "<commandRequest a:id=\"4\"><command>Nope</command></commandRequest>"},
      {"unbound prefix with a built name",
       "<commandRequest id=\"4\"><command>UpdateLogger</command><a:b/></commandRequest>"},
      {"built name", CommandRequestText("3", "UpdateLogger")},
      {"text after the root", "<commandRequest id=\"4\"><command>Nope</command></commandRequest>x"},
      {"two roots",
       "<commandRequest id=\"4\"><command>Nope</command></commandRequest><commandRequest/>"},
      {"undefined entity", "<commandRequest id=\"4\"><command>&x;</command></commandRequest>"},
      {"bad utf-8", "<commandRequest id=\"4\"><command>\xC3\x28</command></commandRequest>"},
      {"duplicate attribute",
       "<commandRequest id=\"4\" id=\"5\"><command>Nope</command></commandRequest>"},
      {"nesting at the cap",
       [] {
         // With the root and `requestData` the 254 inner elements make 256 levels. The command is
         // Nope and not Restart as in Nested, because a document of this depth that is read to its
         // end has its command executed.
         std::string text = "<commandRequest id=\"1\"><command>Nope</command><requestData>";
         for (int i = 0; i < 254; ++i) text += "<a>";
         for (int i = 0; i < 254; ++i) text += "</a>";
         return text + "</requestData></commandRequest>";
       }()},
      {"nesting beyond the cap", Nested(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each body is run twice, once through each path, so a command with a lasting effect would act
    // twice for one case.
    EXPECT_EQ(ExecuteText(c.body), ReferenceExecute(c.body));
  }
}

// The failure reply written without a document is the message classes' text, byte for byte.
TEST(ReceiveRequestCommandExecutorTest, FailureReplyTextMatchesTheMessageClasses) {
  struct Case {
    const char* label;
    std::string id;
    std::string code;
    std::string message;
  };
  // The texts cover markup, line ends, control characters and broken UTF-8, since code that writes
  // a reply without a document must treat them just as the XML writer does. The string "a\x01" is
  // joined to "b" at run time because a hex escape takes in every hex digit that follows: "\x01b"
  // would be the single character 0x1B.
  const std::vector<Case> cases = {
      {"usual", "17", "400", "command not found."},
      {"no message", "0", "400", ""},
      {"no code", "1", "", "m"},
      {"empty detail", "1", "", ""},
      {"markup in every text", "a&b<c>\"d'", "<5&>", "x < y & \"z\" > 'w' ]]>"},
      {"blanks and line ends", "\t1\n", "4 0", "line\r\nnext\tcol  "},
      {"multibyte", "\xE6\x97\xA5", "400", "\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"control character in the message", "2", "400", std::string("a\x01") + "b"},
      {"control character in the id", std::string("3\x02"), "400", "m"},
      {"malformed utf-8 in the code", "4", "\xC3", "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The expected side goes through the message classes: a detail element inside a failed
    // command, which is then executed and written out.
    FailedRequestCommand command(c.id, std::make_shared<CommandDetailElement>(c.code, c.message));
    EXPECT_EQ(ReceiveRequestCommandExecutor::FailureReplyText(c.id, c.code, c.message),
              command.Execute()->ToString());
  }
}

// The capture has to exist before the request is executed, or the log line would be missed. The
// root is left unclosed, so the parser throws instead of reporting a merely unusable request.
TEST(ReceiveRequestCommandExecutorTest, MalformedDocumentIsLoggedAsXmlException) {
  ScopedLogCapture capture;
  const CommandReply reply = CommandReply::Parse(ExecuteText("<commandRequest id=\"1\">"));
  EXPECT_EQ(reply.code, "400");
  EXPECT_TRUE(capture->ContainsText("XMLException ["));
}

// The order is part of the contract, so a name inserted in the middle fails here even when the
// count has been adjusted.
TEST(ReceiveRequestCommandExecutorTest, DispatchTableHoldsTheFiftyEightNamesInOrder) {
  const std::vector<std::string> names = ReceiveRequestCommandExecutor::CommandNames();
  // Fatal, because the fixed indices below would read past the end of a shorter list.
  ASSERT_EQ(names.size(), 58u);
  // A set drops repeated names, so its size equals 58 only if no name occurs twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 58u);
  EXPECT_EQ(names.front(), "Restart");
  EXPECT_EQ(names[11], "UpdateLogger");
  EXPECT_EQ(names[47], "StopVelkoLogger");
  EXPECT_EQ(names[54], "AlertMailSendForLogger");
  EXPECT_EQ(names.back(), "CalendarUpdateCommand");
  // These names must stay out of the table. The first of them is also sent as a request in
  // FailureReplies, where it is answered as not found.
  for (const char* absent : {"GetLatestContactInputState", "UpdateDeviceConfig",
                             "GetDeviceConfigList", "GetPcsBulkControlDisplayDataForOM"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
  }
}

// The commands are created but not executed, so names such as Restart and NetworkReset have no
// effect here.
TEST(ReceiveRequestCommandExecutorTest, CreateCommandPicksTheClassAndKeepsTheName) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer. Each one uses dynamic_cast,
    // which also accepts a class derived from the named one, so the check is "is a", not "is
    // exactly".
    bool (*is)(const ReceiveRequestCommand*);
  };
  const std::vector<Case> cases = {
      {"Restart",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const RestartRequestCommand*>(c) != nullptr;
       }},
      {"SaveFile",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const SaveFileRequestCommand*>(c) != nullptr;
       }},
      {"UploadFile",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const UploadFileRequestCommand*>(c) != nullptr;
       }},
      {"UploadNormalLog",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const UploadNormalLogRequestCommand*>(c) != nullptr;
       }},
      {"NetworkReset",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const NetworkResetRequestCommand*>(c) != nullptr;
       }},
      {"LoggingStartForLogger",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const LoggingStartRequestCommand*>(c) != nullptr;
       }},
      {"LoggingStopForLogger",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const LoggingStopRequestCommand*>(c) != nullptr;
       }},
      {"UpdateApkForLogger",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const UpdateApkRequestCommand*>(c) != nullptr;
       }},
      {"StopVelkoLogger",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const StopVelkoLoggerCommand*>(c) != nullptr;
       }},
      {"AlertMailSendForLogger",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const SendAlertMailCommand*>(c) != nullptr;
       }},
      {"RestartPcs",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const RestartPcsRequestCommand*>(c) != nullptr;
       }},
      {"SendRestartCommand",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const SendRestartCommand*>(c) != nullptr;
       }},
      {"ControlPcsCollectively",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const ControlPcsCollectivelyRequestCommand*>(c) != nullptr;
       }},
      {"ControlPcsCollectivelyForOM",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const ControlPcsCollectivelyForOM*>(c) != nullptr;
       }},
      {"DeviceComConfirmForLogger",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const DeviceComConfirmRequestCommand*>(c) != nullptr;
       }},
      {"GetDeviceSerialForLogger",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const GetDeviceSerialRequestCommand*>(c) != nullptr;
       }},
      {"GetDeviceConnectionInfoForLogger",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const GetDeviceConnectionInfoRequestCommand*>(c) != nullptr;
       }},
      {"SendDevicePurchaseMeterSettingCommand",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const SendDevicePurchaseMeterSettingCommand*>(c) != nullptr;
       }},
      {"SendDevicePurchaseMeterSettingSingleCommand",
       [](const ReceiveRequestCommand* c) {
         return dynamic_cast<const SendDevicePurchaseMeterSettingCommand*>(c) != nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Null request data must be accepted at creation. The name is compared afterwards because two
    // names can share a class: both purchase meter setting names give the same one, and the stored
    // name is what tells them apart.
    const auto command = ReceiveRequestCommandExecutor::CreateCommand("9", c.name, nullptr);
    ASSERT_TRUE(command);
    EXPECT_TRUE(c.is(command.get()));
    EXPECT_EQ(command->GetId(), "9");
    EXPECT_EQ(command->GetCommandName(), c.name);
    EXPECT_EQ(command->GetRequestData(), nullptr);
    EXPECT_TRUE(ReceiveRequestCommandExecutor::IsBuilt(c.name));
  }
}

// A name whose class is not in this build is answered as unknown, with the request's id.
TEST(ReceiveRequestCommandExecutorTest, NameNotYetBuiltIsAnsweredAsUnknown) {
  std::string name;
  // Takes the first table name that has no class instead of a fixed one, so the test need not
  // change when a command is added.
  for (const std::string& candidate : ReceiveRequestCommandExecutor::CommandNames()) {
    if (!ReceiveRequestCommandExecutor::IsBuilt(candidate)) {
      name = candidate;
      break;
    }
  }
  // The skip returns from the test, so the code below runs with a real name.
  if (name.empty()) GTEST_SKIP() << "every command name is built";
  // CreateCommand does not return null for such a name. It returns a failed command that carries
  // the request's id, which is why the reply has "12" and not "0".
  const auto pending = ReceiveRequestCommandExecutor::CreateCommand("12", name, nullptr);
  ASSERT_NE(dynamic_cast<FailedRequestCommand*>(pending.get()), nullptr);
  const CommandReply reply = CommandReply::Parse(pending->Execute()->ToString());
  EXPECT_EQ(reply.id, "12");
  EXPECT_EQ(reply.message, "command not found.");
}

TEST(ReceiveRequestCommandExecutorTest, DetailChildrenOnlyWhenNotEmpty) {
  FailedRequestCommand messageOnly("1", std::make_shared<CommandDetailElement>("", "m"));
  CommandReply reply = CommandReply::Parse(messageOnly.Execute()->ToString());
  EXPECT_TRUE(reply.has_detail);
  EXPECT_FALSE(reply.has_code);
  EXPECT_EQ(reply.message, "m");

  // The base class has no reply of its own. This null is what ends as the code 400 failure under
  // id 0 when a whole request is executed.
  ReceiveRequestCommand base("2", "X", nullptr);
  EXPECT_EQ(base.Execute(), nullptr);
  // An empty message leaves its element out while the code stays; the command above with an empty
  // code shows the opposite case. A success reply has no detail element at all.
  reply = CommandReply::Parse(base.CreateErrorReply("500", "")->ToString());
  EXPECT_EQ(reply.id, "2");
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.code, "500");
  EXPECT_FALSE(reply.has_message);
  reply = CommandReply::Parse(base.CreateSuccessReply()->ToString());
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_FALSE(reply.has_detail);
  EXPECT_FALSE(reply.has_response_data);
}

TEST(ReceiveRequestCommandExecutorTest, PositionalParametersLaterChildWins) {
  // The document is declared before the command and therefore destroyed after it, so the element
  // pointer handed to the command stays valid throughout.
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(
      "<requestData><p x=\"1\">first</p><q x=\"2\">two</q><p>none</p>"
      "<p x=\"1\">again<b>inner</b></p></requestData>");
  ReceiveRequestCommand command("1", "X", document->documentElement());
  // The key is the attribute `x`, not the element name, so `q` counts like `p`. Key "1" occurs
  // twice: "first" is replaced by "again", and the text of the nested `b` is left out. The element
  // without `x` is found under the empty key.
  EXPECT_EQ(command.GetParameter("1"), "again");
  EXPECT_EQ(command.GetParameter("2"), "two");
  EXPECT_EQ(command.GetParameter(""), "none");
  // A key that is absent reads as an empty string, the same as a parameter whose text is empty.
  EXPECT_EQ(command.GetParameter("3"), "");
  ReceiveRequestCommand without("1", "X", nullptr);
  EXPECT_TRUE(without.GetParameters().empty());
}

}  // namespace
}  // namespace velk
