// The ECHONET commands through the executor: their parameter checks and replies with
// LoggingManager's slot empty (as the daemon runs) and with a channel controller in it whose
// network is in-process.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "commands/EchonetCommands.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "echonet/EchonetLoggingInfoDevice.h"
#include "polling/EchonetChannelController.h"
#include "polling/EchonetChannelTestSupport.h"
#include "polling/EchonetDeviceController.h"
#include "polling/EchonetTestSupport.h"
#include "polling/LoggingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

using test::CommandReply;
using test::ExpectBareReply;
using test::ExpectErrorReply;

// The one message expected for a failed battery reset, whether the controller is absent, a write
// fails or the settings hold no solar unit.
const char kResetFailed[] = "蓄電池リセットにてEPC書き込みに失敗しました。";

// Uses the serial as the device name too. The text is inserted without escaping, so a serial must
// not contain markup characters.
std::string SolarEntry(const std::string& serial) {
  return "<houseHoldSolarPowerGenerationDevice deviceName=\"" + serial +
         "\" model=\"PV-MODEL-1\"><serialNumber>" + serial +
         "</serialNumber></houseHoldSolarPowerGenerationDevice>";
}

// A test calls Plant() for the settings and the controller, queues answers on network_, sends a
// command with Run() and then reads network_->Calls() to see what went out. root_ and network_
// come from the base suite.
class EchonetCommandsTest : public test::EchonetChannelSuite {
 protected:
  // The settings with these solar units; a channel controller with one PV controller per
  // serial in the slot when `controller`.
  void Plant(const std::vector<std::string>& serials, bool controller) {
    std::string entries;
    for (const auto& serial : serials) entries += SolarEntry(serial);
    // A failed ASSERT leaves this helper but not the test that called it, so the callers wrap
    // Plant() in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(test::WriteEchonetPlant(root_.root(), test::Channel(4, ""), 3, "", entries));
    // Returns without touching the slot: this does not remove a controller that an earlier call
    // put there.
    if (!controller) return;
    auto channel = std::make_shared<EchonetChannelController>(network_);
    int no = 1;
    for (const auto& serial : serials) {
      auto channel4 = std::make_shared<XmlDataChannel>();
      channel4->no_ = 4;
      auto address = std::make_shared<XmlDataChannelAddress>();
      address->no_ = no++;
      // Starts from the battery test device and overwrites its type, class and object code to make
      // a solar unit of it. The class code 0x79 is the one the requests name in position 1.
      auto pv = test::Battery(serial);
      pv->device_type_ = "HouseHoldSolarPowerGeneration";
      pv->class_code_ = 0x79;
      // `no` has already been advanced for the address. The first serial therefore gets address 1
      // with 0x027902, the second address 2 with 0x027903, and the codes stay distinct.
      pv->eoj_ = 0x027900 + static_cast<uint32_t>(no);
      channel->AppendDeviceController(std::make_shared<EchonetDeviceController>(
          EchonetLoggingInfoDevice::CreateFromXmlDatAddr(channel4, address), pv, network_));
    }
    LoggingManager::GetInstance()->SetEchonetChannelController(channel);
  }

  // Inserts requestData into the request as it stands, so an empty string leaves the element out
  // altogether. The executor is new for each command.
  static CommandReply Run(const std::string& command, const std::string& requestData) {
    ReceiveRequestCommandExecutor executor;
    return CommandReply::Parse(executor.Execute(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"61\"><command>" +
        command + "</command>" + requestData + "</commandRequest>\n"));
  }
  // requestData with the positions 1 to n of `values`.
  static std::string Positions(const std::vector<std::string>& values) {
    // Numbers from 1, so {"0x79", "0x000C2B"} becomes p x="1" and p x="2". The values are not
    // escaped, and an empty one still yields its element.
    std::string text = "<requestData>";
    for (size_t i = 0; i < values.size(); ++i) {
      text += "<p x=\"" + std::to_string(i + 1) + "\">" + values[i] + "</p>";
    }
    return text + "</requestData>";
  }
};

// Position 3 is the serial given to Plant() and position 4 the EPC. A write adds its data in
// position 5.
const std::vector<std::string> kRead = {"0x79", "0x000C2B", "PV-1", "0xE0"};
const std::vector<std::string> kWrite = {"0x79", "0x000C2B", "PV-1", "0xE5", "0x32"};

TEST_F(EchonetCommandsTest, WithoutAControllerEveryRequestFails) {
  ASSERT_NO_FATAL_FAILURE(Plant({"PV-1", "PV-2"}, false));
  struct Case {
    std::string name;
    std::string command;
    std::string data;
    std::string code;  // "" for FAILURE without detail
  };
  // With nothing in the slot, an incomplete read is told apart by code 400, while an incomplete
  // write gets the same bare FAILURE as a complete one. An empty position in a read counts like a
  // missing one.
  const Case kCases[] = {
      {"ReadThreePositions", "ReadFromEchonetDevice", Positions({"0x79", "0x000C2B", "PV-1"}),
       "400"},
      {"ReadWithoutRequestData", "ReadFromEchonetDevice", "", "400"},
      {"ReadEmptyPosition", "ReadFromEchonetDevice", Positions({"0x79", "", "PV-1", "0xE0"}),
       "400"},
      {"WriteFivePositions", "WriteToEchonetDevice", Positions(kWrite), ""},
      {"WriteThreePositions", "WriteToEchonetDevice", Positions({"0x79", "0x000C2B", "PV-1"}), ""},
      {"WriteWithoutRequestData", "WriteToEchonetDevice", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommandReply reply = Run(c.command, c.data);
    if (c.code.empty()) {
      ExpectBareReply(reply, "FAILURE");
    } else {
      ExpectErrorReply(reply, c.code, "Parameter error.");
    }
  }
  // A complete read gets past the parameter check and fails later. Its reply still carries record
  // 1 with an empty value, so it is not the bare FAILURE a write gives.
  const CommandReply read = Run("ReadFromEchonetDevice", Positions(kRead));
  EXPECT_EQ(read.status, "FAILURE");
  EXPECT_FALSE(read.has_detail);
  EXPECT_EQ(read.records, std::vector<std::string>{"1="});
  ExpectErrorReply(Run("ResetStorageBattery", ""), "500", kResetFailed);
  // Covers the whole test: none of the requests above may have reached the network.
  EXPECT_TRUE(network_->Calls().empty());
}

TEST_F(EchonetCommandsTest, ReadAndWriteThroughTheController) {
  ASSERT_NO_FATAL_FAILURE(Plant({"PV-1"}, true));
  // The two bytes come back in the order received, so 0x02, 0x01 is reported as 0x0201.
  network_->QueueRead(test::Answer({test::ReadProperty(0xE0, "uint16", {0x02, 0x01})}));
  const CommandReply read = Run("ReadFromEchonetDevice", Positions(kRead));
  EXPECT_EQ(read.status, "SUCCESS");
  EXPECT_FALSE(read.has_detail);
  EXPECT_EQ(read.records, std::vector<std::string>{"1=0x0201"});
  // No answer: FAILURE with the empty record.
  EXPECT_EQ(Run("ReadFromEchonetDevice", Positions(kRead)).records, std::vector<std::string>{"1="});

  // A queued 1 lets the next write succeed and a queued 0 makes it fail, as the two replies show.
  network_->QueueWrite(1);
  ExpectBareReply(Run("WriteToEchonetDevice", Positions(kWrite)), "SUCCESS");
  network_->QueueWrite(0);
  ExpectBareReply(Run("WriteToEchonetDevice", Positions(kWrite)), "FAILURE");
  const auto calls = network_->Calls();
  // Two reads and two writes. The read that got no answer counts as a call too, so index 2 is the
  // first write.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].epcs, std::vector<uint8_t>{0xE5});
  EXPECT_EQ(calls[2].data, "0x32");
  // A later child of the same position wins; other positions are passed over.
  network_->QueueWrite(1);
  // The opening tag "<requestData>" is 13 characters long. Cutting it off lets the extra positions
  // 4 and 6 go in front of the regular five, so position 4 appears first as 0xE0 and then as 0xE5.
  ExpectBareReply(Run("WriteToEchonetDevice", "<requestData><p x=\"4\">0xE0</p><p x=\"6\">x</p>" +
                                                  Positions(kWrite).substr(13)),
                  "SUCCESS");
  EXPECT_EQ(network_->Calls().back().epcs, std::vector<uint8_t>{0xE5});
}

TEST_F(EchonetCommandsTest, ResetWritesEveryUnitThoughAWriteFails) {
  ASSERT_NO_FATAL_FAILURE(Plant({"PV-1", "PV-2"}, true));
  // The queued results are used in order: PV-1 gets the failure and PV-2 the success. Stopping at
  // the first failure would leave PV-2 unwritten and the count below at 1.
  network_->QueueWrite(0);
  network_->QueueWrite(1);
  ExpectErrorReply(Run("ResetStorageBattery", ""), "500", kResetFailed);
  const auto calls = network_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].what, "write");
    EXPECT_EQ(calls[i].serial, "PV-" + std::to_string(i + 1));
    EXPECT_EQ(calls[i].epcs, std::vector<uint8_t>{0xF1});
    EXPECT_EQ(calls[i].data, "0xFF");
  }
  network_->QueueWrite(1);
  network_->QueueWrite(1);
  ExpectBareReply(Run("ResetStorageBattery", ""), "SUCCESS");

  // No solar unit in the settings: nothing is sent.
  ASSERT_NO_FATAL_FAILURE(Plant({}, true));
  std::vector<EchonetRequest> requests;
  // Called directly to show where the failure starts: without a solar unit no requests can be
  // built and the function returns false.
  EXPECT_FALSE(ResetStorageBatteryCommand::CreateWriteRequests(&requests));
  ExpectErrorReply(Run("ResetStorageBattery", ""), "500", kResetFailed);
  // Still the four writes of the two earlier resets, two units each.
  EXPECT_EQ(network_->Calls().size(), 4u);
}

TEST_F(EchonetCommandsTest, CommunicationStateReportsTheDevicesOfTheController) {
  ASSERT_TRUE(test::WriteEchonetPlant(
      root_.root(),
      test::Channel(4, test::EchonetAddress(1, "HouseHoldSolarPowerGeneration", "0x01") +
                           test::EchonetAddress(2, "StorageBattery", "0x02"))));
  // Sends the command anew at each call, so the same lambda shows the state before and after the
  // controller is set and the device polled. Binding the loop to the records member keeps the
  // temporary reply alive.
  const auto states = [] {
    std::vector<std::string> texts;
    for (const std::string& record : Run("GetDeviceCommunicationState", "").records) {
      texts.push_back(record);
    }
    return texts;
  };
  // No controller: every device 0.
  EXPECT_EQ(states(), (std::vector<std::string>{"1=0", "2=0"}));

  auto channel = std::make_shared<EchonetChannelController>(network_);
  auto channel4 = std::make_shared<XmlDataChannel>();
  channel4->no_ = 4;
  auto address = std::make_shared<XmlDataChannelAddress>();
  // Number 2 ties this controller to the StorageBattery address in the settings. Address 1 gets
  // none and so stays at 0 to the end.
  address->no_ = 2;
  address->device_setting_file_ = "bt";
  // The address names the definition "bt" without its extension. The file is written before the
  // logging info is created from that address.
  test::WriteDeviceXml(root_.root(), "bt.xml",
                       test::EchonetDefinition("BT-MODEL-2", "J", "0x02", "0x7D", "0x000C2B",
                                               {"Epc=\"0xE2\" MeasurementId=\"111205\""}));
  auto device = std::make_shared<EchonetDeviceController>(
      EchonetLoggingInfoDevice::CreateFromXmlDatAddr(channel4, address), test::Battery(), network_);
  channel->AppendDeviceController(device);
  LoggingManager::GetInstance()->SetEchonetChannelController(channel);
  // The battery's controller has not had an answer yet; the PV unit has no controller.
  EXPECT_EQ(states(), (std::vector<std::string>{"1=0", "2=255"}));
  // The answer carries EPC 0xE2, the one listed in the definition above. Polling the device by
  // hand with the next two calls takes it in and moves the state from 255 to 1.
  network_->QueueRead(test::Answer({test::ReadProperty(0xE2, "uint32", {1, 0, 0, 0})}));
  device->CountRequest();
  device->Exec();
  EXPECT_EQ(states(), (std::vector<std::string>{"1=0", "2=1"}));
}

}  // namespace
}  // namespace velk
