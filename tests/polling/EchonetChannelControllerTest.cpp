// The ECHONET channel controller against an in-process network: its channel 4, the access cycle
// with its repeats, the single reads and writes of the commands, LoggingManager's slot, and the
// choice of the definition file of a discovered device.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "echonet/EchonetLoggingInfoDevice.h"
#include "logs/ErrorRateLog.h"
#include "polling/EchonetChannelController.h"
#include "polling/EchonetChannelTestSupport.h"
#include "polling/EchonetDeviceController.h"
#include "polling/EchonetTestSupport.h"
#include "polling/LoggingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"
#include "support/LogTestRoot.h"
#include "support/ScopedTimeZone.h"

namespace velk {
namespace {

using test::Answer;
using test::ReadProperty;
using Request = EchonetChannelController::Request;

// Runs the channel controller against a scripted network and checks both the results it returns
// and the requests that reached the network. A case usually writes and loads a plant's settings,
// builds the controller from them, adds battery controllers through Device, queues answers on
// network_, and then compares return values with the recorded calls. Settings come before the
// controller and answers before the request that uses them. The settings manager and
// LoggingManager are process-wide, so the base fixture resets the settings and empties the slot
// around each case. The derived suite at the end covers the choice of a definition file, the
// address elements built for a device and the decoding of answer texts.
class EchonetChannelControllerTest : public test::EchonetChannelSuite {
 protected:
  // A controller of the battery `serial` at address `no` with a definition reading 0xE0.
  std::shared_ptr<EchonetDeviceController> Device(EchonetChannelController& channel, int no,
                                                  const std::string& serial) {
    // The definition is on disk before the controller is created, because the address refers to it
    // by the bare name "bt". A second Device call in the same case rewrites the same file with
    // equal content, so several controllers can share it.
    test::WriteDeviceXml(root_.root(), "bt.xml",
                         test::EchonetDefinition("BT-MODEL-2", "J", "0x02", "0x7D", "0x000C2B",
                                                 {"Epc=\"0xE0\" MeasurementId=\"111202\""}));
    // The channel and address are built by hand and are not entered in the loaded settings.
    // Channel 4 and the address number together make the device's key, for instance 0403 for
    // address 3.
    auto channel4 = std::make_shared<XmlDataChannel>();
    channel4->no_ = 4;
    auto address = std::make_shared<XmlDataChannelAddress>();
    address->no_ = no;
    address->device_setting_file_ = "bt";
    // This is 300 s of waiting time; the communication error case moves the clock in steps just
    // above it.
    address->error_waiting_time_ = 300;
    auto controller = std::make_shared<EchonetDeviceController>(
        EchonetLoggingInfoDevice::CreateFromXmlDatAddr(channel4, address), test::Battery(serial),
        network_);
    channel.AppendDeviceController(controller);
    return controller;
  }
  // The defaults describe a battery made by Device with the serial SER-1, so a case overrides just
  // the field whose mismatch it tests.
  static Request Write(const std::string& epc, const std::string& maker = "0x000C2B",
                       const std::string& classCode = "0x7D", const std::string& serial = "SER-1") {
    return {{"ClassCode", classCode},
            {"MakerCode", maker},
            {"Serial", serial},
            {"EPC", epc},
            {"WriteData", "0xFF"}};
  }
};

// An interval above zero replaces the default of 600000, and a later channel 4 overrides an
// earlier one: 30 then 60 gives 60. The sleep interval is the same number times 1000, so 60
// becomes 60000 and the default 600000000, which still fits a 32-bit int.
TEST_F(EchonetChannelControllerTest, TheLastChannelNumberedFourGivesTheInterval) {
  struct Case {
    std::string name;
    std::string channels;
    int interval;
    bool summary;
  };
  const Case kCases[] = {
      {"LaterOfTwo", test::Channel(4, "", 30) + test::Channel(1, "") + test::Channel(4, "", 60), 60,
       true},
      {"ZeroKeepsTheDefault", test::Channel(4, "", 0), 600000, true},
      {"NoChannelFour", test::Channel(1, ""), 600000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteEchonetPlant(root_.root(), c.channels));
    // Clearing the log keeps a "not found" line of one case from satisfying or spoiling the check
    // of the next.
    log_->Clear();
    EchonetChannelController channel(network_);
    EXPECT_EQ(channel.GetInterval(), c.interval);
    EXPECT_EQ(channel.GetSleepInterval(), c.interval * 1000);
    EXPECT_EQ(static_cast<bool>(channel.GetSummaryChannel()), c.summary);
    EXPECT_EQ(log_->Contains(kLogLevelV, "ENChCtl", "EN_ch not found"), !c.summary);
  }
}

// A request must match in class, maker and serial, and its EPC text must be four characters that
// parse as hex. The class code is compared as a number cut to its low byte, so 125, 0x7D and 0x17D
// (381, low byte 125) all match. The maker code is compared as text, so a change of letter case is
// enough to miss.
TEST_F(EchonetChannelControllerTest, WritesReachOnlyTheDeviceOfTheRequest) {
  ASSERT_TRUE(test::WriteEchonetPlant(root_.root(), test::Channel(4, "")));
  EchonetChannelController channel(network_);
  Device(channel, 1, "");  // no serial: never matches
  Device(channel, 2, "SER-1");
  struct Case {
    std::string name;
    Request request;
    bool written;
  };
  const Case kCases[] = {
      {"ThreeCharacters", Write("0xF1"), true},
      {"DecimalClassCode", Write("0xF1", "0x000C2B", "125"), true},
      {"ClassCodeLowByte", Write("0xF1", "0x000C2B", "0x17D"), true},
      {"TwoCharacters", Write("F1"), false},
      {"FiveCharacters", Write("0x0F1"), false},
      {"NotANumber", Write("0xZ1"), false},
      {"MakerCodeInOtherCase", Write("0xF1", "0x000c2b"), false},
      {"OtherClass", Write("0xF1", "0x000C2B", "0x79"), false},
      {"OtherSerial", Write("0xF1", "0x000C2B", "0x7D", "SER-2"), false},
      {"EmptySerial", Write("0xF1", "0x000C2B", "0x7D", ""), false},
      {"NoWriteData",
       {{"ClassCode", "0x7D"}, {"MakerCode", "0x000C2B"}, {"Serial", "SER-1"}, {"EPC", "0xF1"}},
       false},
      {"Nothing", {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The count is taken anew for each case, since the earlier writes stay in the recorded calls.
    const size_t before = network_->Calls().size();
    // One success is queued even for a case that should be refused, so a wrongly accepted request
    // would return 1 instead of passing unnoticed as 0.
    network_->QueueWrite(1);
    EXPECT_EQ(channel.WriteToDevice(c.request), c.written ? 1 : 0);
    const auto calls = network_->Calls();
    ASSERT_EQ(calls.size(), before + (c.written ? 1 : 0));
    if (c.written) {
      EXPECT_EQ(calls.back().what, "write");
      EXPECT_EQ(calls.back().serial, "SER-1");
      EXPECT_EQ(calls.back().epcs, std::vector<uint8_t>{0xF1});
      EXPECT_EQ(calls.back().data, "0xFF");
    } else {
      // The queued result stays for the next case; take it back.
      EXPECT_EQ(channel.WriteToDevice(Write("0xF1")), 1);
    }
  }
  // A refused write.
  EXPECT_EQ(channel.WriteToDevice(Write("0xF1")), 0);
}

// Two devices match the same request, which shows that the search stops at the first match even
// when that device gives no value. The EPC 0xDB is not in the definition, which lists 0xE0: a
// single read takes its EPC from the request.
TEST_F(EchonetChannelControllerTest, ReadsGiveTheValueTextOfTheFirstMatchingDevice) {
  ASSERT_TRUE(test::WriteEchonetPlant(root_.root(), test::Channel(4, "")));
  EchonetChannelController channel(network_);
  Device(channel, 1, "SER-1");
  Device(channel, 2, "SER-1");
  const Request request{
      {"ClassCode", "0x7D"}, {"MakerCode", "0x000C2B"}, {"Serial", "SER-1"}, {"EPC", "0xDB"}};
  network_->QueueRead(Answer({ReadProperty(0xDB, "char", {0x02})}));
  EXPECT_EQ(channel.ReadFromDevice(request), "0x02");
  EXPECT_EQ(network_->Calls().back().epcs, std::vector<uint8_t>{0xDB});
  // No answer, an empty entry, an entry without value: "", and the second device is not asked.
  network_->QueueRead(nullptr);
  network_->QueueRead(Answer({nullptr}));
  network_->QueueRead(Answer({ReadProperty(0xDB, "char", {})}));
  // Three more reads for three requests prove that the second device stays unasked; falling
  // through to it would give up to six.
  const size_t before = network_->Count("read");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(channel.ReadFromDevice(request), "");
  EXPECT_EQ(network_->Count("read"), before + 3);
  Request wrongEpc = request;
  // Without its 0x prefix the EPC is refused before the network is used, so the read count does
  // not move.
  wrongEpc["EPC"] = "DB";
  EXPECT_EQ(channel.ReadFromDevice(wrongEpc), "");
  EXPECT_EQ(network_->Count("read"), before + 3);
}

// Follows one controller through the slot: empty, set, used for single requests and states,
// counted in the error-rate log, and released by a stop. With the slot empty, the manager answers
// 0, an empty text or an empty list instead of failing.
TEST_F(EchonetChannelControllerTest, TheSlotOfLoggingManager) {
  LoggingManager* manager = LoggingManager::GetInstance();
  const LoggingManager::KeyTable write = Write("0xF1");
  const LoggingManager::KeyTable read{
      {"ClassCode", "0x7D"}, {"MakerCode", "0x000C2B"}, {"Serial", "SER-1"}, {"EPC", "0xE0"}};
  // Empty, as after start-up.
  EXPECT_FALSE(manager->GetEchonetChannelController());
  EXPECT_EQ(manager->ExecuteEchonetRequest(write), 0);
  EXPECT_EQ(manager->GetEchonetValueText(read), "");
  EXPECT_TRUE(manager->GetEchonetDeviceCommunicationStates().empty());

  ASSERT_TRUE(test::WriteEchonetPlant(root_.root(), test::Channel(4, "")));
  auto channel = std::make_shared<EchonetChannelController>(network_);
  auto device = Device(*channel, 3, "SER-1");
  manager->SetEchonetChannelController(channel);
  EXPECT_EQ(manager->GetEchonetChannelController(), channel);
  network_->QueueWrite(1);
  EXPECT_EQ(manager->ExecuteEchonetRequest(write), 1);
  // The two bytes appear in the value text in the order they arrive, without conversion by their
  // type: 0x02, 0x01 gives 0x0201.
  network_->QueueRead(Answer({ReadProperty(0xE0, "uint16", {0x02, 0x01})}));
  EXPECT_EQ(manager->GetEchonetValueText(read), "0x0201");

  // 255 until it answers, 1 after, 0 once its communication error is notified.
  const auto state = [&] {
    const auto states = manager->GetEchonetDeviceCommunicationStates();
    EXPECT_EQ(states.size(), 1u);
    // EXPECT_EQ does not end the lambda, so an empty list has to return here before states[0] is
    // read; -1 is none of the expected states.
    if (states.empty()) return -1;
    EXPECT_EQ(states[0].channel, 4);
    EXPECT_EQ(states[0].address, 3);
    return states[0].state;
  };
  // The single write and read above succeeded, yet the state is still 255: only an answered pass
  // of the device changes it to 1.
  EXPECT_EQ(state(), 255);
  network_->QueueRead(Answer({ReadProperty(0xE0, "uint16", {1, 0})}));
  channel->Execute();  // queues the pass; the channel is not started, so run it here
  device->Exec();
  EXPECT_EQ(state(), 1);
  // No answers are queued, so each Exec fails. Exec is called directly here, without the queueing
  // done by Execute, so the request is counted by hand. With 301 s after each of two failures, the
  // third comes 602 s after the first, well beyond the waiting time of 300 s.
  for (int i = 0; i < 2; ++i) {
    device->CountRequest();
    device->Exec();
    clock_->AdvanceMillis(301000);
  }
  device->CountRequest();
  device->Exec();
  EXPECT_TRUE(device->IsComError());
  EXPECT_EQ(state(), 0);

  // The summary's error-rate log has a line of the ECHONET device: four requests, one answer
  // and three failures.
  ErrorRateLog::Init();
  manager->OutputErrorRateLog(std::make_shared<TimeStamp>());
  ErrorRateLog::Close();
  const std::string rates = test::LogTestRoot::Read(root_.LogDir() + "/ErrorRate.log");
  EXPECT_NE(rates.find("PhId:[0403] ErrRate:[0.750000] SystemErrRate:[0.750000]"),
            std::string::npos)
      << rates;

  // A stop of the logging stops and releases it.
  manager->StopLogging(false);
  EXPECT_FALSE(manager->GetEchonetChannelController());
  EXPECT_EQ(manager->GetEchonetValueText(read), "");
}

// Nothing is queued on the network, so the pass and its repeats all go unanswered and the count
// ends at 1 + 2 = 3.
TEST_F(EchonetChannelControllerTest, UnansweredPassIsQueuedAgainAtMostTwice) {
  ASSERT_TRUE(test::WriteEchonetPlant(root_.root(), test::Channel(4, "", 60)));
  auto channel = std::make_shared<EchonetChannelController>(network_);
  Device(*channel, 1, "SER-1");
  channel->Start();
  // The pass and two repeats, all within the first sleep of 60 s.
  ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return network_->Count("read") >= 3; }));
  // WaitFor returns as soon as the third read is seen, so this real-time pause gives a fourth one
  // the chance to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(network_->Count("read"), 3u);
  channel->Stop();
  // Stopping and destroying the controller must not send a further read, hence the second count.
  channel.reset();
  EXPECT_EQ(network_->Count("read"), 3u);
}

TEST_F(EchonetChannelControllerTest, AnsweredPassIsNotRepeated) {
  ASSERT_TRUE(test::WriteEchonetPlant(root_.root(), test::Channel(4, "", 60)));
  auto channel = std::make_shared<EchonetChannelController>(network_);
  Device(*channel, 1, "SER-1");
  // The answer is queued before Start, because the started channel may read at once and would find
  // an empty queue.
  network_->QueueRead(Answer({ReadProperty(0xE0, "uint16", {1, 0})}));
  channel->Start();
  ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return network_->Count("read") >= 1; }));
  // Repeats would follow a missing answer well within the 60 s sleep, so a count still at 1 after
  // this pause shows that none was queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(network_->Count("read"), 1u);
  channel->Stop();
}

// The plant starts with a highest device id of 5, so the solar unit gets id 6 at address 1 and its
// meter id 7 at address 2. The device without an identification number is left out entirely: it
// gets no id, address or controller, and no read is sent for it.
TEST_F(EchonetChannelControllerTest, SolarUnitWithARevisionBringsItsUniversalMeter) {
  ASSERT_TRUE(test::WriteEchonetPlant(root_.root(), test::Channel(4, ""), 5));
  test::WriteDeviceXml(root_.root(), "pv.xml",
                       test::EchonetDefinition("PV-MODEL-1", "J", "0x02", "0x79", "0x000C2B",
                                               {"Epc=\"0xE0\" MeasurementId=\"111202\""}));
  auto pv = test::Battery("PV-SER");
  pv->device_type_ = "HouseHoldSolarPowerGeneration";
  pv->model_ = "PV-MODEL-1";
  pv->class_code_ = 0x79;
  pv->eoj_ = 0x027901;
  pv->revision_ = 3;
  auto anonymous = test::Battery("NO-ID");
  anonymous->identification_number_.clear();
  network_->SetDiscovered(std::make_shared<std::vector<test::EchonetDeviceInfoPtr>>(
      std::vector<test::EchonetDeviceInfoPtr>{anonymous, pv}));
  auto channel = std::make_shared<EchonetChannelController>(network_);
  // Discovery sends its own reads through LoggingManager, so the controller has to be in the slot
  // before Discover is called.
  LoggingManager::GetInstance()->SetEchonetChannelController(channel);
  // No answers are queued for those reads, and the unit is recorded all the same: a silent device
  // does not stop its registration.
  channel->Discover();

  const auto list = SystemSettingXmlManager::GetInstance()->GetChannelList();
  EXPECT_EQ(list->GetMaxDeviceId(), 7);
  std::vector<std::string> recorded;
  for (const auto& channel4 : list->GetChannels()) {
    for (const auto& address : channel4->GetAddressList()) {
      recorded.push_back(std::to_string(address->no_) + ":" + address->device_id_ + ":" +
                         address->type_ + ":" + address->device_setting_file_);
    }
  }
  EXPECT_EQ(recorded, (std::vector<std::string>{"1:6:HouseHoldSolarPowerGeneration:pv",
                                                "2:7:UniversalMeter:PVMeter01"}));
  // The meter's controller first, then the unit's; the meter reads 0xF9 only.
  const auto controllers = channel->GetDeviceControllers();
  ASSERT_EQ(controllers->size(), 2u);
  EXPECT_EQ((*controllers)[0]->GetDeviceKey(), "0402");
  EXPECT_EQ((*controllers)[0]->GetReadEpcs(), std::vector<uint8_t>{0xF9});
  EXPECT_EQ((*controllers)[1]->GetDeviceKey(), "0401");
  EXPECT_EQ((*controllers)[1]->GetReadEpcs(), std::vector<uint8_t>{0xE0});
  // The discovery asked the unit for its start-up state and serial through the slot.
  std::vector<uint8_t> asked;
  for (const auto& call : network_->Calls()) asked.push_back(call.epcs.front());
  EXPECT_EQ(asked, (std::vector<uint8_t>{0xD0, 0x8D}));

  // Found again: nothing more is recorded or created.
  channel->Discover();
  // The list is fetched again from the settings manager, so the check sees the settings as they
  // stand after the second discovery.
  EXPECT_EQ(SystemSettingXmlManager::GetInstance()->GetChannelList()->GetMaxDeviceId(), 7);
  EXPECT_EQ(channel->GetDeviceControllers()->size(), 2u);
}

// Adds nothing to the fixture; it groups the cases that call static functions of the controller
// under a suite name of their own.
class EchonetDefinitionChoiceTest : public EchonetChannelControllerTest {};

// The model, version, group, class and maker must all match, and the result is the file name up to
// its first extension, or empty when no file fits. Codes may be hex or decimal: 2, 125 and 3115
// equal 0x02, 0x7D and 0x000C2B. The maker is thus compared by value here, unlike in a write
// request. A definition without a maker matches nothing.
TEST_F(EchonetDefinitionChoiceTest, TheFileListingModelVersionClassesAndMaker) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::string chosen;
  };
  const auto definition = [](const std::string& model, const std::string& version,
                             const std::string& group, const std::string& cls,
                             const std::string& maker) {
    return test::EchonetDefinition(model, version, group, cls, maker);
  };
  const Case kCases[] = {
      {"Matching", "bt.xml", definition("BT-MODEL-2", "J", "0x02", "0x7D", "0x000C2B"), "bt"},
      {"DecimalCodes", "bt.xml", definition("BT-MODEL-2", "J", "2", "125", "3115"), "bt"},
      {"NameUpToItsFirstExtension", "bt.xml.old",
       definition("BT-MODEL-2", "J", "0x02", "0x7D", "0x000C2B"), "bt"},
      {"OtherVersion", "bt.xml", definition("BT-MODEL-2", "K", "0x02", "0x7D", "0x000C2B"), ""},
      {"OtherClass", "bt.xml", definition("BT-MODEL-2", "J", "0x02", "0x79", "0x000C2B"), ""},
      {"OtherMaker", "bt.xml", definition("BT-MODEL-2", "J", "0x02", "0x7D", "0x000016"), ""},
      {"NoMaker", "bt.xml", definition("BT-MODEL-2", "J", "0x02", "0x7D", ""), ""},
      {"RS485Definition", "pcs.xml",
       "<lggrdev:Devices xmlns:lggrdev=\"urn:velk:lggrdev\"><lggrdev:Device/></lggrdev:Devices>",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // FindDeviceXml takes no root and searches the current one, so a new root for each case keeps
    // a matching bt.xml of an earlier case out of the search.
    test::LogTestRoot fresh;
    test::WriteDeviceXml(fresh.root(), c.file, c.text);
    EXPECT_EQ(EchonetChannelController::FindDeviceXml("BT-MODEL-2", 0x02, 0x7D, "0x000C2B", "J"),
              c.chosen);
  }
}

TEST_F(EchonetDefinitionChoiceTest, AnUnparsableFileEndsTheSearch) {
  // The text breaks off inside its opening tag, so it cannot be parsed.
  test::WriteDeviceXml(root_.root(), "a.xml", "<lggrdev:EchonetLiteDevices");
  // This file matches in full, so an empty result can come only from the search having ended
  // before it.
  test::WriteDeviceXml(root_.root(), "b.xml",
                       test::EchonetDefinition("BT-MODEL-2", "J", "0x02", "0x7D", "0x000C2B"));
  const std::string chosen =
      EchonetChannelController::FindDeviceXml("BT-MODEL-2", 0x02, 0x7D, "0x000C2B", "J");
  // The listing order decides: the search ends at the broken file, or found b before it.
  if (log_->ContainsText("ENDevXML Load err. file name:[a.xml] msg:[")) {
    EXPECT_EQ(chosen, "");
  } else {
    EXPECT_EQ(chosen, "b");
  }
}

// Compares names, texts and order in one list, so a moved, missing or extra element fails. The
// device name is the serial, the address number is repeated as modbusAddress, and values the
// device does not supply are written as empty elements rather than left out.
TEST_F(EchonetDefinitionChoiceTest, AddressElementsInTheirOrder) {
  auto device = test::Battery("SER-9");
  const auto element = EchonetChannelController::CreateAddressElement("4", "12", "bt", *device);
  std::vector<std::string> names;
  for (const auto& child : element->children) names.push_back(child->name + "=" + child->text);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "deviceId=12",
                       "deviceName=SER-9",
                       "enable_measurement_time=1",
                       "enable_error_time=1",
                       "modbusAddress=4",
                       "errorWaitingTime=300",
                       "ipAddressHostAddress=",
                       "unitId=",
                       "type=StorageBattery",
                       "subtype=",
                       "manufacturer=0x000C2B",
                       "model=BT-MODEL-2",
                       "modelVersion=J",
                       "deviceSettingFile=bt",
                       "databit=",
                       "stopbit=",
                       "parity=",
                       "comInterval=",
                       "comIntervalUnit=",
                       "ignoreMeasurementList=",
                       "comEnabled=",
                       "identificationNumber=0xFE000C2B0102030405060708090A0B0C0D"}));
  // Parsing the element back shows that the settings reader knows the names written here and
  // accepts the empty elements. The device id stays text, while the address and the waiting time
  // become numbers.
  const auto record = XmlDataChannelAddress::Parse(*element);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->no_, 4);
  EXPECT_EQ(record->device_id_, "12");
  EXPECT_EQ(record->modbus_address_, 4);
  EXPECT_EQ(record->error_waiting_time_, 300);
  EXPECT_EQ(record->type_, "StorageBattery");
  EXPECT_EQ(record->manufacturer_, "0x000C2B");
  EXPECT_EQ(record->model_version_, "J");
  EXPECT_EQ(record->device_setting_file_, "bt");
  EXPECT_EQ(record->identification_number_, device->identification_number_);
  // The meter's element needs no device, just an address number and an id; the id also ends the
  // name, so 13 gives AutoInputPcs13.
  const auto meter = XmlDataChannelAddress::Parse(
      *EchonetChannelController::CreateUniversalMeterAddressElement("5", "13"));
  ASSERT_TRUE(meter);
  EXPECT_EQ(meter->device_name_, "AutoInputPcs13");
  EXPECT_EQ(meter->type_, "UniversalMeter");
  EXPECT_EQ(meter->model_, "AIPCS");
  EXPECT_EQ(meter->device_setting_file_, "PVMeter01");
  EXPECT_EQ(meter->parity_, 255);
  EXPECT_EQ(meter->com_enabled_, 1);
  EXPECT_EQ(meter->identification_number_, "");
}

// The start and count are in characters of the answer, two for each byte, and a start of 2 skips
// the 0x. For 0x425a5a, six characters from 2 are 42, 5a and 5a, which give BZZ. Decoding ends at
// a zero byte, at a pair that is not hex or at the end of the text, and keeps what came before.
TEST_F(EchonetDefinitionChoiceTest, AnswerTextsAsTheirBytes) {
  struct Case {
    std::string name;
    std::string answer;
    size_t from;
    size_t count;
    std::string text;
  };
  const Case kCases[] = {
      {"HexLettersAreHex", "0x425a5a", 2, 6, "BZZ"}, {"UpperCaseDigits", "0x4A", 2, 2, "J"},
      {"EndsAtAZeroByte", "0x41004242", 2, 8, "A"},  {"EndsAtANonHexPair", "0x41zz42", 2, 6, "A"},
      {"ShortAnswer", "0x414", 2, 12, "A"},          {"PastTheEnd", "0x41", 4, 12, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EchonetChannelController::DecodeAnswerText(c.answer, c.from, c.count), c.text);
  }
}

}  // namespace
}  // namespace velk
