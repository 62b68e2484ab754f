// The SystemSetting.xml editors against a real broker and the cloud responder: what is saved,
// what is pushed, and what a refused push leaves behind.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/FileEnvironment.h"
#include "support/MqttPeers.h"
#include "support/TempRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using test::Tree;

// The settings and the log files live in one root for the whole run.
class LogFilesEnvironment : public ::testing::Environment {
 public:
  // The root is made first, so the reset FileUtil and the reloaded logger settings start out from
  // the new directory. With the order reversed they would be set up before the directory exists.
  void SetUp() override {
    root_ = std::make_unique<test::TempRoot>();
    FileUtil::GetInstance()->ResetForTest();
    LoggerSettingXmlManager::GetInstance()->ReloadForTest();
  }
  void TearDown() override {
    // The log files lie inside the root, so they are closed while the directory is still there.
    // The root goes last, after FileUtil has been reset.
    test::CloseAllLogs();
    FileUtil::GetInstance()->ResetForTest();
    root_.reset();
  }

 private:
  // Held by pointer so that the directory lives from SetUp to TearDown, not from static
  // initialisation to program exit.
  std::unique_ptr<test::TempRoot> root_;
};

// The initialiser of this namespace-scope constant does the registration while static objects are
// being set up, before any test runs. The pointer itself is not read again here.
const auto* const kLogFilesEnvironment =
    test::AddFileEnvironment(__FILE__, new LogFilesEnvironment);

class SystemSettingEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, but GoogleTest still calls
    // TearDown. The two Stop calls there therefore also run on a broker and a responder that were
    // never started.
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    // Both managers are process-wide, so settings and errors left by an earlier test are cleared
    // before the first load and again in TearDown.
    SystemSettingXmlManager::ResetForTest();
    SystemErrorManager::GetInstance()->ResetForTest();
    ASSERT_TRUE(broker_.Start(root_.path()));
    url_ = broker_.Url("velk/cloud");
    // Directory under the test's root that the responder is given for what it receives. The tests
    // count its files by name ending to learn how many messages were sent.
    capture_ = root_.path() + "/cloud";
  }
  void TearDown() override {
    // Peers stop in the reverse order of their start, so the responder leaves while its broker is
    // still running.
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
    SystemErrorManager::GetInstance()->ResetForTest();
  }

  // Writes the live file and loads it; `cooperation` "1" or "0".
  void WriteSettings(const std::string& cooperation, const std::string& extraGeneral = "",
                     const std::string& hhsList = "") {
    // Starting state that the tests compare against: capacity 100, a fixed old time stamp, highest
    // device id 3, and channel 4 holding the single address 2 named OLD-1. Keys such as
    // pvStartupDate and outputControlPlantId are absent on purpose, so a test can tell whether an
    // edit created them.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<logger timestamp=\"20200101000000\" loggerId=\"L-1\" plantId=\"P-1\">"
        "<general><serverUrl>" +
        url_ + "</serverUrl><cloudCooperation>" + cooperation +
        "</cloudCooperation><facilityCertifiedCapacity>100</facilityCertifiedCapacity>"
        "<selfConsumptionControl><mode>1</mode></selfConsumptionControl>" +
        extraGeneral + "</general><deviceList>" + hhsList +
        "<pulseElectricityMeterList><pulseElectricityMeter meterName=\"PM-1\"/>"
        "</pulseElectricityMeterList></deviceList>"
        "<channelList maxDeviceId=\"3\"><channel no=\"1\"><addressList><address no=\"1\">"
        "<deviceName>PCS-1</deviceName><type>PCS</type></address></addressList></channel>"
        "<channel no=\"4\"><addressList><address no=\"2\"><deviceName>OLD-1</deviceName>"
        "<model>M0</model><manufacturer>X</manufacturer></address></addressList></channel>"
        "</channelList></logger>\n";
    root_.WriteFile(Live(), text);
    // A fatal assertion leaves just the function it stands in. If the load fails, the failure is
    // recorded but the calling test goes on.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  }
  // Needs the url_ and capture_ set by SetUp, and is called before the edit whose push it should
  // answer. Without replies the responder keeps its default answers; an entry such as
  // "ReceiveConfig=FAILURE" changes the answer for that message.
  void StartResponder(const std::vector<std::string>& replies = {}) {
    ASSERT_TRUE(responder_.Start(url_, capture_, replies));
  }

  // FileUtil gives the path with the root in front, while root_ reads and writes by paths inside
  // the root, so the root part is stripped off.
  static std::string Live() {
    return RootPath::Strip(FileUtil::GetInstance()->GetSystemSettingPath());
  }
  static std::string BackUp() {
    return RootPath::Strip(FileUtil::GetInstance()->GetSystemSettingBackUpPath());
  }
  // Reads and parses the file anew on each call, so a check sees what was saved to disk and not
  // what the manager holds in memory.
  std::unique_ptr<XmlNode> LiveTree() const { return Tree(root_.ReadFile(Live())); }
  std::string LiveText(const std::string& path) const {
    // The node points into the tree, so the tree is kept in a local until the text has been copied
    // out.
    const auto tree = LiveTree();
    const XmlNode* node = tree->Find(path);
    // The marker tells an element that is not there from one that is there with empty text.
    return node ? node->text : "<missing>";
  }

  // Asked for on each use and not stored, because SetUp and TearDown reset the manager.
  SystemSettingXmlManager* manager() { return SystemSettingXmlManager::GetInstance(); }

  // Members are destroyed in reverse order of declaration, so the root directory outlives the
  // broker and the responder that work inside it.
  test::TempRoot root_;
  test::Broker broker_;
  test::Responder responder_;
  std::string url_;
  std::string capture_;
};

TEST_F(SystemSettingEditorTest, SameCapacityWritesAndSendsNothing) {
  StartResponder();
  WriteSettings("1");
  const std::string before = root_.ReadFile(Live());
  EXPECT_TRUE(manager()->AppendFacilityCertifiedCapacity("100"));
  // The whole text is compared, so even a rewrite that changed nothing but the time stamp would
  // fail here.
  EXPECT_EQ(root_.ReadFile(Live()), before);
  // Any captured message counts, whatever its kind, unlike the later checks that look for one name
  // ending.
  EXPECT_TRUE(test::FilesEndingWith(capture_, ".xml").empty());
}

TEST_F(SystemSettingEditorTest, NewCapacityIsSavedAndPushed) {
  StartResponder();
  WriteSettings("1");
  EXPECT_TRUE(manager()->AppendFacilityCertifiedCapacity("250"));
  EXPECT_EQ(LiveText("general/facilityCertifiedCapacity"), "250");
  // The new stamp depends on the clock, so the test can ask just that it differs from the one
  // WriteSettings wrote.
  EXPECT_NE(LiveTree()->GetAttribute("timestamp"), "20200101000000");
  const auto sent = test::FilesEndingWith(capture_, "-ReceiveConfig.xml");
  // Fatal, because sent[0] is read next and must exist.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(test::ReadWholeFile(sent[0]).find(
                "<facilityCertifiedCapacity>250</facilityCertifiedCapacity>"),
            std::string::npos);
}

TEST_F(SystemSettingEditorTest, OutputControlFlagsSelectTheirKeys) {
  StartResponder();
  WriteSettings("1");
  // The first argument is a set of bits: 5 is 4 + 1, binary 101. Of the three values that follow,
  // the first and third are written and the middle one, the server URL, is left out.
  EXPECT_TRUE(manager()->ChangeOutputControlSettings(5, "OC-7", "http://ignored", "1"));
  EXPECT_EQ(LiveText("general/outputControlPlantId"), "OC-7");
  EXPECT_EQ(LiveText("general/outputControlStandAlone"), "1");
  EXPECT_EQ(LiveText("general/outputScheduleInformationServerUrl"), "<missing>");
  // The manager's own record must follow the edit too, not just the file on disk.
  EXPECT_EQ(manager()->GetOutputControlPlantId(), "OC-7");

  // Flags 0: only the time stamp changes, and the file is still saved and pushed.
  EXPECT_TRUE(manager()->ChangeOutputControlSettings(0, "x", "y", "z"));
  EXPECT_EQ(LiveText("general/outputControlPlantId"), "OC-7");
  // The count covers the whole test: one push from the call with flags 5 and one from the call
  // with flags 0.
  EXPECT_EQ(test::FilesEndingWith(capture_, "-ReceiveConfig.xml").size(), 2u);
}

TEST_F(SystemSettingEditorTest, CooperationOffSavesWithoutSending) {
  // The responder runs although nothing should arrive. Otherwise an empty capture directory would
  // prove nothing, as nobody would have been listening.
  StartResponder();
  WriteSettings("0");
  EXPECT_TRUE(manager()->UpdateUseParticularThreshold("1"));
  // WriteSettings puts just a mode into this block, so the edit has to add the element as well as
  // set it.
  EXPECT_EQ(LiveText("general/selfConsumptionControl/useParticularThreshold"), "1");
  EXPECT_TRUE(test::FilesEndingWith(capture_, ".xml").empty());
}

// A refused push leaves the live file and the records as before, and the backup copy does not
// keep the refused edit.
TEST_F(SystemSettingEditorTest, RefusedPushRollsBack) {
  // Makes the responder answer a pushed configuration with a failure, which the editor has to turn
  // into a false result.
  StartResponder({"ReceiveConfig=FAILURE"});
  WriteSettings("1");
  EXPECT_FALSE(manager()->AppendFacilityCertifiedCapacity("999"));
  EXPECT_EQ(LiveText("general/facilityCertifiedCapacity"), "100");
  // The file and the record in memory are rolled back separately, so each is checked for the old
  // value 100.
  EXPECT_EQ(manager()->GetFacilityCertifiedCapacity(), "100");
  // Searching with the angle brackets matches an element's text alone, so a 999 that happened to
  // be part of a longer value would not count.
  EXPECT_EQ(root_.ReadFile(BackUp()).find(">999<"), std::string::npos);
  // One captured message for one refused edit shows that the push was not repeated.
  EXPECT_EQ(test::FilesEndingWith(capture_, "-ReceiveConfig.xml").size(), 1u);

  EXPECT_FALSE(manager()->UpdatePvStartupDate("2030/01/01"));
  // The element did not exist before the edit, so a rollback must take it away altogether and not
  // leave an empty one behind.
  EXPECT_EQ(LiveText("general/pvStartupDate"), "<missing>");
}

TEST_F(SystemSettingEditorTest, EchonetDeviceInfoFillsOnlyEmptySerials) {
  StartResponder();
  WriteSettings("1",
                "<echonetDeviceInfo><pcsSerial>KEEP</pcsSerial><storageBatterySerial/>"
                "<pelmoSerial/></echonetDeviceInfo>");
  // The block holds one filled serial, two empty ones and no revision element. The filled one
  // keeps its text, the empty ones take SB-1 and GW-1, and R1 is dropped because there is no
  // element to receive it.
  EXPECT_TRUE(manager()->UpdateEchonetDeviceInfo("NEW", "SB-1", "GW-1", "R1"));
  EXPECT_EQ(LiveText("general/echonetDeviceInfo/pcsSerial"), "KEEP");
  EXPECT_EQ(LiveText("general/echonetDeviceInfo/storageBatterySerial"), "SB-1");
  EXPECT_EQ(LiveText("general/echonetDeviceInfo/pelmoSerial"), "GW-1");
  EXPECT_EQ(LiveText("general/echonetDeviceInfo/storageBatteryRevision"), "<missing>");
  EXPECT_EQ(test::FilesEndingWith(capture_, "-ReceiveConfig.xml").size(), 1u);

  // Nothing empty any more: the file is rewritten, nothing is sent.
  EXPECT_TRUE(manager()->UpdateEchonetDeviceInfo("A", "B", "C", "D"));
  // Still the single message of the first call, so the second one, though it returned true, sent
  // nothing.
  EXPECT_EQ(test::FilesEndingWith(capture_, "-ReceiveConfig.xml").size(), 1u);
}

TEST_F(SystemSettingEditorTest, NewEchonetDeviceJoinsChannelFour) {
  StartResponder();
  WriteSettings("1");
  // Passed by reference as the highest device id in use. It starts at the file's maxDeviceId of 3,
  // goes up to 4 with the new device, and the raised value must also be written back to the
  // attribute.
  int counter = 3;
  std::string outNo;
  auto node = Tree(
      "<address no=\"5\"><type>HouseHoldSolarPowerGeneration</type><deviceName>HHS-5</deviceName>"
      "<model>EM5</model></address>");
  // The address node is handed over by move, so the test must not touch it afterwards.
  EXPECT_TRUE(manager()->UpdateEchonetDeviceList(std::move(node), "SER-5", counter, "", outNo));
  EXPECT_EQ(counter, 4);
  const auto tree = LiveTree();
  EXPECT_EQ(tree->Find("channelList")->GetAttribute("maxDeviceId"), "4");
  // The bracket picks the channel whose no attribute is 4, whatever its position in the list.
  const XmlNode* addresses = tree->Find("channelList/channel[no:4]/addressList");
  ASSERT_NE(addresses, nullptr);
  // OLD-1 from WriteSettings plus the new device, which is appended at the end.
  ASSERT_EQ(addresses->children.size(), 2u);
  EXPECT_EQ(addresses->children.back()->GetAttribute("no"), "5");
  // The starting file has no list of this kind, so the editor must have created the list as well
  // as the entry.
  const XmlNode* device = tree->Find(
      "deviceList/houseHoldSolarPowerGenerationDeviceList/houseHoldSolarPowerGenerationDevice");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetAttribute("deviceName"), "HHS-5");
  // The serial comes from the separate argument; the address node does not carry one.
  EXPECT_EQ(device->GetChildText("serialNumber"), "SER-5");
  const auto relocate = test::FilesEndingWith(capture_, "-RelocateDevice.xml");
  ASSERT_EQ(relocate.size(), 1u);
  EXPECT_NE(test::ReadWholeFile(relocate[0]).find("<p x=\"2\">4;5</p>"), std::string::npos);

  // A type outside the lists still joins the channel.
  EXPECT_TRUE(manager()->UpdateEchonetDeviceList(
      Tree("<address no=\"6\"><type>Other</type><deviceName>O-6</deviceName></address>"), "",
      counter, "", outNo));
  // The counter goes on from 4, since the same variable is passed to both calls. The channel now
  // holds three addresses: 2, 5 and 6.
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(LiveTree()->Find("channelList/channel[no:4]/addressList")->children.size(), 3u);
}

TEST_F(SystemSettingEditorTest, MarkedEchonetDeviceIsReplaced) {
  StartResponder();
  // The entry is marked with replace 1 and agrees with address 2 of channel 4 in both number and
  // device name. That link lets the editor change the two places together.
  WriteSettings("1", "",
                "<houseHoldSolarPowerGenerationDeviceList><houseHoldSolarPowerGenerationDevice "
                "deviceName=\"OLD-1\" model=\"M0\"><replace>1</replace><communicationAddress>2"
                "</communicationAddress><serialNumber>S0</serialNumber>"
                "</houseHoldSolarPowerGenerationDevice></houseHoldSolarPowerGenerationDeviceList>");
  int counter = 3;
  std::string outNo;
  EXPECT_TRUE(manager()->UpdateEchonetDeviceList(
      Tree("<address no=\"7\"><type>HouseHoldSolarPowerGeneration</type><deviceName>NEW-7"
           "</deviceName><model>M7</model><manufacturer>Y</manufacturer></address>"),
      "S7", counter, "", outNo));
  // A replacement takes over the old device's place, so no new id is used up and the counter stays
  // at 3.
  EXPECT_EQ(counter, 3);
  // The out parameter reports the address number of the device that was replaced, 2, and not the
  // new number 7.
  EXPECT_EQ(outNo, "2");
  const auto tree = LiveTree();
  const XmlNode* device = tree->Find(
      "deviceList/houseHoldSolarPowerGenerationDeviceList/houseHoldSolarPowerGenerationDevice");
  EXPECT_EQ(device->GetAttribute("deviceName"), "NEW-7");
  // The mark is cleared with the replacement, so the entry no longer counts as waiting to be
  // replaced.
  EXPECT_EQ(device->GetChildText("replace"), "0");
  EXPECT_EQ(device->GetChildText("communicationAddress"), "7");
  // The channel's address entry must be rewritten in step with the device list, or the two would
  // name different devices. OLD-1 had model M0 and manufacturer X; both give way to the new node's
  // values.
  const XmlNode* address = tree->Find("channelList/channel[no:4]/addressList/address");
  EXPECT_EQ(address->GetChildText("deviceName"), "NEW-7");
  EXPECT_EQ(address->GetChildText("model"), "M7");
  EXPECT_EQ(address->GetChildText("manufacturer"), "Y");
}

TEST_F(SystemSettingEditorTest, PulseMeterGetsPurchaseControlInKeyOrder) {
  // Cooperation is on but no responder has been started, and the edits below must still return
  // true.
  WriteSettings("1");
  // The keys are given as z, then a, and must come out as a, then z. The empty value of a still
  // yields an element, which is why two children are expected.
  EXPECT_TRUE(manager()->UpdatePulseElectricityMeterList("PM-1", {{"z", "1"}, {"a", ""}}));
  const auto tree = LiveTree();
  const XmlNode* control =
      tree->Find("deviceList/pulseElectricityMeterList/pulseElectricityMeter/purchaseMeterControl");
  ASSERT_NE(control, nullptr);
  // The meter starts without a purchaseMeterControl block, so the editor both creates the block
  // and switches it on.
  EXPECT_EQ(control->GetAttribute("enabled"), "1");
  ASSERT_EQ(control->children.size(), 2u);
  EXPECT_EQ(control->children[0]->name, "a");
  EXPECT_EQ(control->children[1]->name, "z");

  // A key missing from the block is appended when it gets a value.
  EXPECT_TRUE(manager()->UpdatePulseElectricityMeterList("PM-1", {{"b", "5"}}));
  EXPECT_EQ(LiveText("deviceList/pulseElectricityMeterList/pulseElectricityMeter/"
                     "purchaseMeterControl/b"),
            "5");
}

}  // namespace
}  // namespace velk
