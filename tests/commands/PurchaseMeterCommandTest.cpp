// The purchase-meter setting commands through the executor against a meter of the
// communication-daemon simulator (libmodbus echoes the writes): the frames in their order, the
// refusals that send nothing, a meter that refuses in the middle, and what SystemSetting.xml
// records.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/DaemonServices.h"
#include "core/XmlNode.h"
#include "polling/LoggingManager.h"
#include "polling/PollTestSupport.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using test::CommandReply;

// Runs purchase-meter commands against a simulated Modbus meter and checks three results: the
// parsed reply, the frames the meter received and the settings kept in memory. Each test first
// calls Start, which builds the settings tree, loads it and launches the simulator. Run then turns
// a command into request text and passes it straight to the executor. Frames reads the simulator's
// record file and Recorded reads the live settings tree. The record file grows for the whole test,
// so a second command's frames follow the first's.
const std::string kSample = std::string(VELK_SOURCE_DIR) + "/sample";
const std::string kSettings = "/usr/local/etc/kestahome/SettingsXML";
const std::string kDeviceXml = "/usr/local/etc/kestahome/DeviceXML/";
// Start adds PM-1 without this element, so finding it with children means a command wrote them.
const char kControlPath[] =
    "deviceList/pulseElectricityMeterList/pulseElectricityMeter/purchaseMeterControl";

// The frames of the full form before the clock, as the simulator records them.
const std::vector<std::string> kFullHead = {
    "110600000700",           "1110f01300020400000000", "1110f021000204000005dc",
    "1110f02200020400000000", "1110f02700020400000000", "1110f02800020400000000",
    "1110f02900020400000000", "1110f04100020400000002", "1110f04300020400000001",
    "1110f04400020400000001",
};
const char kClockHead[] = "1110ff00000408";
// Same register as the opening frame (0000), but with the value 0400 instead of 0700. Its presence
// shows that the exchange ran to its end.
const char kEndFrame[] = "110600000400";

struct Child {
  std::string x;
  std::string address;
  std::string text;
};

// Values are inserted without XML escaping, so a test must not pass markup characters. An empty
// address leaves the attribute out altogether, as for the meter name entry.
std::string RequestText(const std::string& command, const std::vector<Child>& children) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"41\">\n"
      "<command>" +
      command + "</command>\n<requestData>";
  for (const Child& c : children) {
    text += "<p x=\"" + c.x + "\"";
    if (!c.address.empty()) text += " address=\"" + c.address + "\"";
    text += ">" + c.text + "</p>";
  }
  return text + "</requestData>\n</commandRequest>\n";
}

// Start is not part of SetUp because tests need different faults and settings, and both must be in
// place before the settings load and the simulator starts.
class PurchaseMeterCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { DaemonServices::Install(&services_); }
  void TearDown() override { test::EndLoggingManagerTest(&sim_); }

  // The sample plant with the purchase meter PM-1 (device id 5, Modbus address 17) at address 3
  // of channel 2; `selfConsumption` is the general block naming the purchase meters.
  void Start(const std::string& faults = "",
             const std::string& selfConsumption =
                 "<selfConsumptionControl enabled=\"1\"><purchaseMeter>5</purchaseMeter>"
                 "</selfConsumptionControl>") {
    for (const char* file :
         {"lggrdev_sample_pcs.xml", "lggrdev_sample_irr.xml", "lggrdev_sample_meter.xml"}) {
      root_.WriteFile(kDeviceXml + file, test::ReadText(kSample + kDeviceXml + file));
    }
    std::string text = test::ReadText(kSample + kSettings + "/SystemSetting.xml");
    // A marker missing from the sample makes find return npos, and insert then throws instead of
    // building a wrong plant.
    text.insert(text.find("</general>"), selfConsumption);
    text.insert(text.find("</deviceList>"),
                "<pulseElectricityMeterList><pulseElectricityMeter meterName=\"PM-1\" "
                "model=\"PM1\" serial=\"P-1\"></pulseElectricityMeter>"
                "</pulseElectricityMeterList>");
    // Searching from channel 2 onwards makes the next </addressList> the one of that channel; a
    // search from the start could hit an earlier channel.
    const size_t secondChannel = text.find("<channel no=\"2\">");
    text.insert(text.find("</addressList>", secondChannel),
                "<address no=\"3\"><deviceId>5</deviceId><deviceName>PM-1</deviceName>"
                "<modbusAddress>17</modbusAddress><errorWaitingTime>60</errorWaitingTime>"
                "<type>ElectricityMeter</type><manufacturer>SampleMaker</manufacturer>"
                "<model>EM1</model><modelVersion>1.0</modelVersion>"
                "<deviceSettingFile>lggrdev_sample_meter</deviceSettingFile>"
                "<comEnabled>1</comEnabled></address>");
    root_.WriteFile(kSettings + "/SystemSetting.xml", text);
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());

    record_ = root_.path() + "/record.txt";
    // The fault lines name the device pm, which is declared just before them. Each fault line
    // brings its own newline.
    const std::string path =
        root_.WriteFile("/scenario.scn", test::ReadText(kSample + "/velkcd-sim.scn") +
                                             "device pm rtu channel=2 slave=17\n" + faults);
    sim_ = std::make_unique<test::SimulatorProcess>(test::PrepareComSocketPath(), path,
                                                    std::vector<std::string>{"--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
    LoggingManager::GetInstance()->SetExchangeWaitForTest(std::chrono::seconds(5));
  }

  CommandReply Run(const std::string& command, const std::vector<Child>& children) {
    ReceiveRequestCommandExecutor executor;
    return CommandReply::Parse(executor.Execute(RequestText(command, children)));
  }

  // The request frames of the record, without their check codes, in order.
  std::vector<std::string> Frames() const {
    std::vector<std::string> frames;
    const std::string record = test::ReadText(record_);
    // The marker " req=" is five characters long, hence at + 5. The frame runs to the next space.
    for (size_t at = record.find(" req="); at != std::string::npos;
         at = record.find(" req=", at + 1)) {
      const size_t begin = at + 5;
      const size_t end = record.find(' ', begin);
      const std::string frame = record.substr(begin, end - begin);
      // The last four hex digits are the two-byte check code: 16 recorded digits give the 12 of
      // "110600000700". A request of four digits or fewer is skipped, since nothing would remain.
      if (frame.size() > 4) frames.push_back(frame.substr(0, frame.size() - 4));
    }
    return frames;
  }

  // The live purchaseMeterControl of PM-1 as "key=value" lines.
  std::vector<std::string> Recorded() const {
    // The pairs keep the order of the child elements, so the tests also check the order of
    // recording. No settings, no control element and an empty one all give an empty list.
    std::vector<std::string> pairs;
    auto tree = SystemSettingXmlManager::GetInstance()->GetSystemSettingXmlText();
    if (!tree) return pairs;
    const XmlNode* control = tree->Find(kControlPath);
    if (control == nullptr) return pairs;
    for (const auto& child : control->children) pairs.push_back(child->name + "=" + child->text);
    return pairs;
  }

  static void ExpectFailReply(const CommandReply& reply) {
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_FALSE(reply.has_detail);
    EXPECT_FALSE(reply.has_response_data);
  }

  // Members are destroyed in reverse order, so the simulator goes before the root directory that
  // holds its scenario and record files.
  DaemonServices services_;
  test::TempRoot root_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

TEST_F(PurchaseMeterCommandTest, FullFormWithoutRecordsSendsTwelveFramesAndRecordsTheAlarmLimit) {
  Start();
  const CommandReply reply = Run("SendDevicePurchaseMeterSettingCommand", {{"7", "", "PM-1"}});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_FALSE(reply.has_detail);
  EXPECT_FALSE(reply.has_response_data);
  const auto frames = Frames();
  // Ten head frames, the clock and the end frame. The size must hold before frames[10] and
  // frames[11] are read.
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 10), kFullHead);
  // The clock: 00, year, month, day, 00, 00, hour, minute of UTC.
  EXPECT_EQ(frames[10].substr(0, 14), kClockHead);
  // Seven bytes of header (slave, function, register, count, byte count) and eight of data make 15
  // bytes, or 30 digits. The time varies, so only the fixed bytes are compared.
  EXPECT_EQ(frames[10].size(), 30u);
  EXPECT_EQ(frames[10].substr(14, 2), "00");
  EXPECT_EQ(frames[10].substr(22, 4), "0000");
  EXPECT_EQ(frames[11], kEndFrame);
  // 0x11 is Modbus address 17.
  for (const auto& frame : frames) EXPECT_EQ(frame.substr(0, 2), "11");
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"alarmLowerLimit=00000000"}));
}

TEST_F(PurchaseMeterCommandTest, RegisterWritesAreSentAndTheKnownOnesRecorded) {
  Start();
  // Lower case is sent but names no setting; an empty value is no write.
  CommandReply reply = Run("SendDevicePurchaseMeterSettingSingleCommand",
                           {{"1", "f000", "00000002"}, {"2", "F001", ""}});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_EQ(Frames(),
            (std::vector<std::string>{"110600000700", "1110f00000020400000002", kEndFrame}));
  EXPECT_EQ(Recorded(), (std::vector<std::string>{}));
  // The command leaves logging interrupted, and the next one has to work from that state.
  EXPECT_TRUE(LoggingManager::GetInstance()->IsInterrupted());

  reply = Run("SendDevicePurchaseMeterSettingSingleCommand", {{"7", "", "2"},
                                                              {"1", "F000", "00000001"},
                                                              {"2", "F081", "0000006E"},
                                                              {"3", "F050", "00000009"}});
  EXPECT_EQ(reply.status, "SUCCESS");
  const auto frames = Frames();
  // Three frames of the first command and five of the second; the comparison below skips the first
  // three.
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(
      std::vector<std::string>(frames.begin() + 3, frames.end()),
      (std::vector<std::string>{"110600000700", "1110f00000020400000001", "1110f0810002040000006e",
                                "1110f05000020400000009", kEndFrame}));
  // F050 was sent but is not recorded, and the entry "7" gives neither a frame nor a setting. The
  // value keeps the request's upper case, while the frame shows 6e.
  EXPECT_EQ(Recorded(),
            (std::vector<std::string>{"applicableCircuit=00000001", "secondaryVoltage=0000006E"}));
}

TEST_F(PurchaseMeterCommandTest, BadRequestsSendNothing) {
  Start();
  struct Case {
    const char* name;
    const char* command;
    std::vector<Child> children;
  };
  const char* kFull = "SendDevicePurchaseMeterSettingCommand";
  const char* kSingle = "SendDevicePurchaseMeterSettingSingleCommand";
  const std::vector<Case> cases = {
      {"NonHexValue", kSingle, {{"1", "F000", "0000000G"}}},
      {"NonHexRegister", kSingle, {{"1", "F0X0", "00000001"}}},
      {"ShortValue", kSingle, {{"1", "F000", "0001"}}},
      {"LongValue", kSingle, {{"1", "F000", std::string(200, '0')}}},
      {"ShortRegister", kSingle, {{"1", "F00", "00000001"}}},
      {"LongRegister", kSingle, {{"1", "F0000", "00000001"}}},
      {"UnknownMeterName", kFull, {{"7", "", "PM-9"}}},
      {"NoMeterName", kFull, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailReply(Run(c.command, c.children));
  }
  // One check after the loop covers every case, because the record is not cleared between
  // commands.
  EXPECT_TRUE(Frames().empty());
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(PurchaseMeterCommandTest, WithoutPurchaseMetersNothingIsSent) {
  // The meter is still on channel 2 and in the meter list; only the block naming it is gone, so
  // that alone causes the refusals.
  Start("", "");
  ExpectFailReply(Run("SendDevicePurchaseMeterSettingSingleCommand", {{"1", "F000", "00000001"}}));
  ExpectFailReply(Run("SendDevicePurchaseMeterSettingCommand", {{"7", "", "PM-1"}}));
  EXPECT_TRUE(Frames().empty());
}

// The fifth frame is refused: the meter got frames one to five, no end frame follows and nothing
// is recorded.
TEST_F(PurchaseMeterCommandTest, AMeterRefusingAFrameStopsTheExchange) {
  // after=4 lets four frames pass, so the fault hits the fifth, the write to F027.
  Start("fault pm exception code=2 after=4 count=1\n");
  ExpectFailReply(
      Run("SendDevicePurchaseMeterSettingCommand", {{"7", "", "PM-1"}, {"1", "F000", "00000001"}}));
  // The refused frame is in the record too, hence five. The requested F000 write is never reached.
  EXPECT_EQ(Frames(), std::vector<std::string>(kFullHead.begin(), kFullHead.begin() + 5));
  EXPECT_TRUE(Recorded().empty());
}

}  // namespace
}  // namespace velk
