// VrmSetting.xml: when the VRM value log is switched on, which values it takes, its folder and
// how many files it keeps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "settings/VrmSettingXmlManager.h"
#include "settings/XmlDataLogItem.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

const char kTag[] = "VSettingXMgr";
const std::string kPath = "/usr/local/etc/tovvrm/VrmSetting.xml";

// noAttribute goes into the tag verbatim, so a caller passes the whole no="4", or an empty string
// for an item without the attribute.
std::string Item(const std::string& noAttribute, const std::string& body) {
  return "<itemNo " + noAttribute + ">" + body + "</itemNo>";
}

// The last digit of no completes the value id, which keeps it six digits long: 1 gives 111201 and
// 12 would give 111202.
std::string ValidItem(int no) {
  return Item("no=\"" + std::to_string(no) + "\"",
              "<valueId>11120" + std::to_string(no % 10) + "</valueId><branchNo>01</branchNo>");
}

std::string File(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vrmSetting>" + body + "</vrmSetting>\n";
}

// A complete setting with the given folder and most files.
std::string Setting(const std::string& folder, const std::string& maxNumber) {
  // One valid item is always included, so the folder and the count are the only parts of this file
  // that can turn the log off.
  return File("<loggingDirectory>" + folder + "</loggingDirectory><maxNumberOfLog>" + maxNumber +
              "</maxNumberOfLog><logItem>" + ValidItem(1) + "</logItem>");
}

class VrmSettingTest : public ::testing::Test {
 protected:
  // Null content writes no file, which is how the missing-file test gets its state. The file is
  // put in place before the reload, and reports and captured lines are dropped just ahead of it,
  // so what a test finds afterwards comes from this reload. GetInstance precedes the clearing, so
  // anything logged on first use is dropped too.
  VrmSettingXmlManager* Load(const std::string* content) {
    if (content) root_.WriteFile(kPath, *content);
    auto* manager = VrmSettingXmlManager::GetInstance();
    SystemErrorManager::GetInstance()->ResetForTest();
    capture_->Clear();
    manager->ReloadForTest();
    return manager;
  }

  test::TempRoot root_;
  ScopedLogCapture capture_;
};

// The getters still answer without a file, with the default folder and count. The item list is
// then a null pointer, not an empty list, so a caller must test it before use.
TEST_F(VrmSettingTest, MissingFileLeavesTheLogOffWithDefaults) {
  auto* manager = Load(nullptr);
  EXPECT_FALSE(manager->IsEnabled());
  EXPECT_EQ(manager->GetLoggingDirectory(), "/mnt/system/vrm");
  EXPECT_EQ(manager->GetMaxNumberOfLog(), 1000);
  EXPECT_EQ(manager->GetLogItem(), nullptr);
  EXPECT_TRUE(capture_->Contains(kLogLevelI, kTag, "VrmSetting.xml file not exist. VRM IF OFF"));
}

// One manager reads the cases in turn, so each also shows that nothing of the previous file
// carries over. The messages tell the reasons for off apart, so a case refused for the wrong
// reason fails. With two logItem elements the later one decides: a valid item in the first does
// not save a file whose second is empty.
TEST_F(VrmSettingTest, ValidationDecidesTheSwitch) {
  const std::string kOn = "VrmSetting.xml Read complete. VRM IF ON";
  const std::string kNotTmpfs = "VrmSetting.xml loggingDirectory not tmpfs. VRM IF OFF";
  struct Case {
    std::string name;
    std::string content;
    bool enabled;
    std::string message;
    std::string folder;  // as the log will use it; "" when not checked
  } cases[] = {
      {"complete", Setting("/mnt/system/vrm", "100"), true, kOn, "/mnt/system/vrm"},
      {"every prefix: /dev/shm", Setting("/dev/shm/vrm", "100"), true, kOn, "/dev/shm/vrm"},
      {"every prefix: /run/lock", Setting("/run/lock", "100"), true, kOn, "/run/lock"},
      {"every prefix: /sys/fs/cgroup", Setting("/sys/fs/cgroup/v", "100"), true, kOn, ""},
      {"longer last component", Setting("/mnt/system/vrm2", "100"), true, kOn, "/mnt/system/vrm2"},
      {"under /tmp", Setting("/tmp/vrm", "100"), false, kNotTmpfs, ""},
      {"empty folder", Setting("", "100"), false, kNotTmpfs, ""},
      {"relative folder", Setting("mnt/system/vrm", "100"), false, kNotTmpfs, ""},
      // The prefix must be whole path components, and the path may not climb out of it.
      {"prefix inside a name", Setting("/dev/shmvrm", "100"), false, kNotTmpfs, ""},
      {"prefix inside a name 2", Setting("/runaway", "100"), false, kNotTmpfs, ""},
      {"climbs out", Setting("/dev/shm/../../etc", "100"), false, kNotTmpfs, ""},
      {"climbs and returns", Setting("/run/../run/vrm", "100"), false, kNotTmpfs, ""},
      {"spelled loosely", Setting("/run//./vrm/", "100"), true, kOn, "/run/vrm"},
      {"max empty", Setting("/run/vrm", ""), false,
       "VrmSetting.xml maxNumberOfLog empty. VRM IF OFF", ""},
      {"no logItem, Enabled in the file",
       File("<Enabled>1</Enabled><loggingDirectory>/run/vrm</loggingDirectory>"
            "<maxNumberOfLog>100</maxNumberOfLog>"),
       false, "VrmSetting.xml logItem empty. VRM IF OFF", ""},
      {"last logItem empty",
       File("<loggingDirectory>/run/vrm</loggingDirectory><logItem>" + ValidItem(1) +
            "</logItem><logItem></logItem>"),
       false, "VrmSetting.xml itemNo empty. VRM IF OFF", ""},
      {"no usable item",
       File("<loggingDirectory>/run/vrm</loggingDirectory><logItem>" +
            Item("no=\"0\"", "<valueId>1</valueId><branchNo>01</branchNo>") + "</logItem>"),
       false, "VrmSetting.xml itemNo empty. VRM IF OFF", ""},
      {"other root", "<vrm><loggingDirectory>/run/vrm</loggingDirectory></vrm>", false,
       "VrmSetting.xml tag vrmSetting not exist. VRM IF OFF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* manager = Load(&c.content);
    EXPECT_EQ(manager->IsEnabled(), c.enabled);
    EXPECT_TRUE(capture_->Contains(kLogLevelI, kTag, c.message));
    // An empty folder field skips this check, as in the refused cases. Where it runs, the path is
    // the normalised one: /run//./vrm/ reads back as /run/vrm.
    if (!c.folder.empty()) {
      EXPECT_EQ(manager->GetLoggingDirectory(), c.folder);
    }
    // The file's own `Enabled` never decides.
    EXPECT_EQ(manager->GetValue("Enabled"), c.enabled ? "1" : "0");
  }
}

TEST_F(VrmSettingTest, ItemsBreakingARuleAreLeftOut) {
  // There is no maxNumberOfLog element here and the log still comes on, whereas the same element
  // present but empty turns it off.
  const std::string content = File(
      "<loggingDirectory>/dev/shm/vrm</loggingDirectory><logItem>" +
      Item("no=\"0\"", "<valueId>100000</valueId><branchNo>01</branchNo>") +
      Item("no=\"101\"", "<valueId>100001</valueId><branchNo>01</branchNo>") +
      Item("no=\"3\"", "<valueId>100002</valueId>") +
      Item("", "<valueId>100003</valueId><branchNo>01</branchNo>") +
      Item("no=\"4\"", "<valueId>111202</valueId><branchNo>01</branchNo><note>x</note>") +
      "<other/>" +
      Item("no=\"12abc\"", "<valueId>1</valueId><valueId>114202</valueId><branchNo>02</branchNo>") +
      Item("no=\"100\"", "<valueId>601202</valueId><branchNo></branchNo>") +
      "</logItem><comment>kept</comment>");
  auto* manager = Load(&content);
  EXPECT_TRUE(manager->IsEnabled());
  ASSERT_NE(manager->GetLogItem(), nullptr);
  const auto& items = manager->GetLogItem()->GetLogItems();
  // Numbers 0 and 101 are out of range, 3 has no branchNo, one item has no number, and 100 is in
  // range but its branchNo is empty. That leaves 4, whose unknown note child is only logged, and
  // 12abc, whose leading digits are read as 12.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->GetNo(), 4);
  EXPECT_EQ(items[0]->GetValueId(), "111202");
  EXPECT_EQ(items[0]->GetBranchNo(), "01");
  EXPECT_EQ(items[1]->GetNo(), 12);
  EXPECT_EQ(items[1]->GetValueId(), "114202");  // the later valueId replaces the earlier one
  EXPECT_EQ(items[1]->GetBranchNo(), "02");
  EXPECT_EQ(manager->GetValue("comment"), "kept");
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "XmlItemNo", "no value is out of range[1-100].0"));
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "XmlItemNo", "no value is out of range[1-100].101"));
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "XmlItemNo", "not exists tag itemNo other"));
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "XmlLogItem", "log_item_info is null"));
  EXPECT_TRUE(capture_->Contains(kLogLevelV, "XmlItemNo", "VrmSetting.xml itemNo[4] note[x]"));
  EXPECT_TRUE(capture_->Contains(kLogLevelV, kTag, "VrmSetting.xml comment[kept]"));
}

// Both limits belong to the range: 10 and 10000 are kept, while 9 and 10001 become 1000 with a
// warning. Text that is no number also gives 1000, but without the warning, and 0x20 is read as
// hexadecimal, giving 32. None of these turns the log off.
TEST_F(VrmSettingTest, MostFilesOutsideTheRangeReadAsThousand) {
  const std::string kWarning = "maxNumberOfLog value is out of range set 1000, ";
  struct Case {
    std::string text;
    int expected;
    bool warned;
  } cases[] = {
      {"10", 10, false},     {"10000", 10000, false}, {"5", 1000, true},    {"9", 1000, true},
      {"10001", 1000, true}, {"-3", 1000, true},      {"abc", 1000, false}, {"0x20", 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string content = Setting("/dev/shm/vrm", c.text);
    auto* manager = Load(&content);
    EXPECT_TRUE(manager->IsEnabled());
    EXPECT_EQ(manager->GetMaxNumberOfLog(), c.expected);
    EXPECT_EQ(capture_->ContainsText(kWarning), c.warned);
    if (c.warned) {
      // The warning ends with the number as read from the file. std::stoi would throw on abc, but
      // only warned cases come here and those are plain decimals.
      EXPECT_TRUE(
          capture_->Contains(kLogLevelW, kTag, kWarning + std::to_string(std::stoi(c.text))));
    }
  }
}

TEST_F(VrmSettingTest, MalformedFileIsReportedAndLeavesTheLogOff) {
  // The setting itself is complete; the unclosed element after the root is the one thing that
  // makes the file malformed.
  const std::string content = Setting("/dev/shm/vrm", "100") + "<trailing>";
  auto* manager = Load(&content);
  EXPECT_FALSE(manager->IsEnabled());
  bool logged = false;
  for (const auto& line : capture_->Lines()) {
    // The text inside the brackets is left unchecked, so the message is matched by its beginning:
    // rfind with position 0 can match only at the start.
    if (line.tag == kTag && line.level == kLogLevelE &&
        line.message.rfind("VrmSetting.xml read failed. VRM IF OFF. [", 0) == 0) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(SystemErrorManager::GetInstance()->IsReported("FileOperationError"));
}

}  // namespace
}  // namespace velk
