// IgnoreDeviceSetting.xml: which variables of which device-definition files are dropped for
// which device groups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "settings/IgnoreDeviceSettingXmlManager.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

// Checks which variables the ignore list drops, by writing small XML texts to kPath and reloading
// the singleton manager from them. DevXml, GroupDev and File nest into one document text, and Load
// puts it in place, clears the log and the reported errors, and reloads. The tests then ask
// IsIgnored and GetGroupList for the outcome and read the captured log for the reason. The manager
// outlives a single test, so a test has to go through Load before it trusts an answer.
const char kTag[] = "IgDevSettingXMgr";
const char kRecordTag[] = "XmlDatGrpDev";
const std::string kPath = "/var/local/kestahome/function/ignore/IgnoreDeviceSetting.xml";

// The attribute is passed as finished text, so an empty string gives a devXml without fileName,
// which is still well-formed. Names go in unescaped, and an empty vector leaves an empty
// ignoreNameList.
std::string DevXml(const std::string& fileAttribute, const std::vector<std::string>& names) {
  std::string xml = "<devXml " + fileAttribute + "><ignoreNameList>";
  for (const std::string& name : names) xml += "<ignoreName>" + name + "</ignoreName>";
  return xml + "</ignoreNameList></devXml>";
}

std::string GroupDev(const std::string& groupAttribute, const std::string& body) {
  return "<groupDev " + groupAttribute + ">" + body + "</groupDev>";
}

std::string File(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ignoreDeviceSetting>" + body +
         "</ignoreDeviceSetting>\n";
}

class IgnoreDeviceSettingTest : public ::testing::Test {
 protected:
  // A null pointer means that no file is written, which keeps the missing file apart from a file
  // with an empty root. Errors and log are cleared right before the reload, so what the tests find
  // there comes from this load.
  IgnoreDeviceSettingXmlManager* Load(const std::string* content) {
    if (content) root_.WriteFile(kPath, *content);
    auto* manager = IgnoreDeviceSettingXmlManager::GetInstance();
    SystemErrorManager::GetInstance()->ResetForTest();
    capture_->Clear();
    manager->ReloadForTest();
    return manager;
  }

  // The lines of one tag, as "L message".
  std::vector<std::string> Lines(const std::string& tag) {
    std::vector<std::string> out;
    for (const auto& line : capture_->Lines()) {
      if (line.tag == tag)
        out.push_back(std::string(LogLevelLetter(line.level)) + " " + line.message);
    }
    return out;
  }

  test::TempRoot root_;
  ScopedLogCapture capture_;
};

TEST_F(IgnoreDeviceSettingTest, MissingFileIgnoresNothing) {
  auto* manager = Load(nullptr);
  EXPECT_FALSE(manager->IsLoaded());
  EXPECT_FALSE(manager->IsIgnored({"1"}, "A", "T"));
  // Compares the full sequence for the tag, so an extra line or another order fails too.
  EXPECT_EQ(Lines(kTag), (std::vector<std::string>{"V LoadXml:" + kPath,
                                                   "I IgnoreDeviceSetting.xml file not exist."}));
}

TEST_F(IgnoreDeviceSettingTest, ListedVariablesAreIgnoredPerGroupAndFile) {
  const std::string content =
      File(GroupDev("group=\"1\"", DevXml("fileName=\"A\"", {"T"}) +
                                       DevXml("fileName=\"A\"", {"U"}) + "<other/>" +
                                       DevXml("", {"X"}) + DevXml("fileName=\"C\"", {"V"})) +
           // The same group twice gives two records; both are consulted.
           GroupDev("group=\"3\"", DevXml("fileName=\"A\"", {"W"})) +
           GroupDev("group=\"3\"", DevXml("fileName=\"B\"", {"W"})) +
           GroupDev("", DevXml("fileName=\"A\"", {"Z"})));
  auto* manager = Load(&content);
  ASSERT_TRUE(manager->IsLoaded());
  // One record for group 1 and two for group 3; the groupDev without a group attribute adds none,
  // which makes 3.
  EXPECT_EQ(manager->GetGroupList().size(), 3u);

  struct Case {
    std::vector<std::string> groups;
    std::string file;
    std::string name;
    bool ignored;
  } cases[] = {
      {{"0", "1"}, "A", "T", true},
      {{"0", "1"}, "B", "T", false},
      {{"2"}, "A", "T", false},
      {{}, "A", "T", false},
      {{"1"}, "A", "U", true},   // a second devXml of the same file
                                 // adds to its list
      {{"1"}, "A", "t", false},  // names are compared with their case
      {{"1"}, "a", "T", false},
      {{"1"}, "C", "V", true},  // a devXml without fileName does not
                                // spoil its neighbours
      {{"1"}, "A", "X", false},
      {{"3"}, "A", "W", true},
      {{"3"}, "B", "W", true},
      {{""}, "A", "Z", false},  // the group without a name was left out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + "/" + c.name);
    EXPECT_EQ(manager->IsIgnored(c.groups, c.file, c.name), c.ignored);
  }
  EXPECT_TRUE(capture_->Contains(kLogLevelI, kRecordTag, "fileName get failed."));
  EXPECT_TRUE(capture_->Contains(kLogLevelI, kRecordTag, "group get failed."));
  EXPECT_TRUE(capture_->Contains(kLogLevelV, kRecordTag, "XmlDataGroupDev grp:1 xml:A igname:U"));
  EXPECT_TRUE(
      capture_->Contains(kLogLevelV, kRecordTag, "CreateFromXmlNode devGroup:1 devXml add:T"));
  // T and U come from two separate devXml elements for file A, so this line shows them merged
  // under one file entry.
  EXPECT_TRUE(capture_->Contains(kLogLevelV, kTag, "   file:A T, U, "));
  EXPECT_TRUE(capture_->Contains(kLogLevelV, kTag, "ignore group:3"));
}

// A groupDev counts only if at least one variable name comes out of it. A level of -1 marks a case
// for which no message is checked.
TEST_F(IgnoreDeviceSettingTest, FilesThatYieldNoGroupLeaveNothingLoaded) {
  struct Case {
    std::string name;
    std::string content;
    int level;
    std::string tag;
    std::string message;
  } cases[] = {
      {"only devXml lacks fileName", File(GroupDev("group=\"1\"", DevXml("", {"T"}))), kLogLevelI,
       kRecordTag, "ignoreNameList,ignoreName get failed."},
      {"empty name list", File(GroupDev("group=\"1\"", DevXml("fileName=\"A\"", {}))), kLogLevelI,
       kRecordTag, "ignoreNameList,ignoreName get failed."},
      {"other root",
       "<settings>" + GroupDev("group=\"1\"", DevXml("fileName=\"A\"", {"T"})) + "</settings>",
       kLogLevelI, kTag, "IgnoreDeviceSetting.xml tag ignoreDeviceSetting not exist."},
      {"empty root", File(""), -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* manager = Load(&c.content);
    EXPECT_FALSE(manager->IsLoaded());
    EXPECT_TRUE(manager->GetGroupList().empty());
    EXPECT_FALSE(manager->IsIgnored({"1"}, "A", "T"));
    if (c.level >= 0) {
      EXPECT_TRUE(capture_->Contains(c.level, c.tag, c.message));
    }
  }
}

TEST_F(IgnoreDeviceSettingTest, MalformedFileIsReportedAndIgnoresNothing) {
  // The unclosed tag after the root breaks the document although the group before it is complete,
  // so this shows that nothing is kept from a partly readable file.
  const std::string content =
      File(GroupDev("group=\"1\"", DevXml("fileName=\"A\"", {"T"}))) + "<trailing>";
  auto* manager = Load(&content);
  EXPECT_FALSE(manager->IsLoaded());
  EXPECT_FALSE(manager->IsIgnored({"1"}, "A", "T"));
  bool logged = false;
  for (const std::string& line : Lines(kTag)) {
    // The text between the brackets is not fixed here, so only the start and the closing bracket
    // are compared.
    if (line.rfind("E IgnoreDeviceSetting.xml read failed. [", 0) == 0 && line.back() == ']') {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
}

}  // namespace
}  // namespace velk
