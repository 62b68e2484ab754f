// The device schedule read-out against real channel and device controllers with a Modbus TCP
// schedule definition; the device's registers are answered by an in-process fake behind the
// read-out's exchange seam. Also the two GET routes of the local HTTP server.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/LoggerServer.h"
#include "core/ByteDataHolder.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "devicedef/ChannelDoor.h"
#include "devicedef/DeviceOperationFactory.h"
#include "outputcontrol/GetSchedule.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingManager.h"
#include "polling/PollTestSupport.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelAddress.h"
#include "support/LinkTestSupport.h"
#include "support/LogTestRoot.h"
#include "support/ParamNames.h"
#include "support/SimulatorProcess.h"

namespace velk {
namespace {

using test::LogTestRoot;

// The text is read as UTC. The schedule dates in these tests are Japan days, nine hours ahead, so
// 2024-04-01 00:00 there is written as "2024-03-31 15:00:00" here.
int64_t Epoch(const std::string& utc) {
  return static_cast<int64_t>(TimeStamp::CreateFromDateTimeString(utc)->EpochSeconds());
}

// A Modbus TCP device's holding registers, answering the read requests of the read-out.
class FakeDeviceLink : public ChannelDoor {
 public:
  // Runs the real lookup of LoggingManager, but over the test's own controller list, so the rules
  // for choosing a channel and device are exercised without logging being started.
  Lookup FindSequenceDevice(int channel, int address, const std::string& sequence,
                            std::shared_ptr<SequenceDevice>* device) override {
    return LoggingManager::LookUpSequenceDevice(controllers, channel, address, sequence, device);
  }

  // Answers a register read with a record laid out like the channel's: two length bytes, low byte
  // first, a third byte, then the Modbus TCP frame from byte 3. A read of 2 registers gives a
  // frame of 8 + 1 + 4 = 13 bytes in a record of 16.
  std::shared_ptr<ByteDataHolder> ExchangeFrame(int channel, int address, const uint8_t* data,
                                                int length) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The index of this request, counted from 0 since the list was last cleared. The request is
    // stored before the mute check, so one that gets no reply still shows up in the list.
    const int call = static_cast<int>(requests.size());
    requests.push_back({channel, address, std::vector<uint8_t>(data, data + length)});
    // The hook runs before the registers are read, so a change it makes is seen by this very
    // reply. The mutex is held meanwhile, so the hook must not call ExchangeFrame itself.
    if (before) before(call);
    if (call >= mute_from) return nullptr;
    // Two bytes precede the Modbus TCP frame in the request. Within the frame, the start address
    // is at bytes 8 and 9 and the register count at 10 and 11, high byte first.
    const uint8_t* frame = data + 2;
    const int start = frame[8] << 8 | frame[9];
    const int count = frame[10] << 8 | frame[11];
    // The reply repeats the request's first 8 bytes, up to the function code, and then gets its
    // own length field. That length covers the unit id, function code, byte count and data, so 2
    // registers give 3 + 4 = 7.
    std::vector<uint8_t> reply(frame, frame + 8);
    const int pdu = 3 + count * 2;
    reply[4] = static_cast<uint8_t>(pdu >> 8);
    reply[5] = static_cast<uint8_t>(pdu);
    reply.push_back(static_cast<uint8_t>(count * 2));
    for (int i = 0; i < count; ++i) {
      // A register that no test has set reads as 0. Checking count() first keeps the lookup from
      // adding entries to the map.
      const uint16_t value = registers.count(start + i) ? registers[start + i] : 0;
      reply.push_back(static_cast<uint8_t>(value >> 8));
      reply.push_back(static_cast<uint8_t>(value));
    }
    auto record = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(reply.size() + 3));
    record->data_[0] = static_cast<uint8_t>(reply.size());
    record->data_[1] = static_cast<uint8_t>(reply.size() >> 8);
    for (size_t i = 0; i < reply.size(); ++i) record->data_[i + 3] = reply[i];
    return record;
  }

  // Sets the five clock registers from `base` to the Japan time of a UTC time.
  void SetClock(int base, int64_t utcSeconds) {
    // Shifting by nine hours and then splitting as UTC gives Japan time whatever the time zone of
    // the machine. 2024-05-01 00:30 UTC becomes 2024, 5, 1, 9, 30. Seconds have no register and
    // are lost.
    const std::time_t jst = static_cast<std::time_t>(utcSeconds + 9 * 3600);
    std::tm fields{};
    gmtime_r(&jst, &fields);
    registers[base] = static_cast<uint16_t>(fields.tm_year + 1900);
    registers[base + 1] = static_cast<uint16_t>(fields.tm_mon + 1);
    registers[base + 2] = static_cast<uint16_t>(fields.tm_mday);
    registers[base + 3] = static_cast<uint16_t>(fields.tm_hour);
    registers[base + 4] = static_cast<uint16_t>(fields.tm_min);
  }

  // Start address of each request, in order.
  std::vector<int> Addresses() {
    std::vector<int> list;
    for (const auto& request : requests) {
      // Bytes 10 and 11 of the stored request are frame bytes 8 and 9, because the stored copy
      // includes the two leading bytes.
      list.push_back(request.bytes[10] << 8 | request.bytes[11]);
    }
    return list;
  }

  struct Sent {
    int channel;
    int address;
    std::vector<uint8_t> bytes;
  };
  std::mutex mutex;
  // May be null, which stands for logging that has not started yet.
  std::shared_ptr<std::vector<std::shared_ptr<RS485ChannelController>>> controllers;
  std::map<int, uint16_t> registers;
  std::vector<Sent> requests;
  std::function<void(int)> before;
  // Index of the first request that gets no reply. The default lies far above the number of
  // requests a test makes, so all of them are answered.
  int mute_from = 1000;
};

class GetScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChannelDoor::Install(&link_);
    link_.controllers = std::make_shared<std::vector<std::shared_ptr<RS485ChannelController>>>();
  }
  void TearDown() override {
    // The fake belongs to the fixture and dies with it, so the real door goes back in before that.
    // The channels are then asked to stop before StopLogging is called on them.
    ChannelDoor::Install(LoggingManager::GetInstance());
    for (const auto& controller : controllers_) {
      controller->StopLoggingRequest();
      controller->StopLogging();
    }
  }

  // Installs the schedule definition (with `replace` applied) and adds a running Modbus TCP
  // channel `channel` with the device at `address`.
  void AddTcpChannel(int channel, int address,
                     const std::vector<std::pair<std::string, std::string>>& replace = {}) {
    // Each replacement changes the first match alone, and a missing pattern fails the test, so a
    // case cannot pass by running on an unaltered definition. The ASSERT leaves this helper but
    // not the calling test.
    std::string text =
        LogTestRoot::Read(std::string(VELK_FIXTURE_DIR) + "/devicexml/schedule_tcp.xml");
    for (const auto& [from, to] : replace) {
      const auto at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    const std::string dir = FileUtil::GetInstance()->GetDeviceXmlDir();
    // The edited definition has to be in place before CreateDevOpeByFileName is called with its
    // name below.
    root().WriteFile(RootPath::Strip(dir) + "/schedule_tcp.xml", text);
    XmlDataChannel settings;
    settings.no_ = channel;
    // 255 is the setting that makes this a Modbus TCP channel. It goes through
    // BaudRateSettingToIndex further down, whereas the serial channel in a later test passes its
    // index directly.
    settings.baud_rate_ = 255;
    settings.reception_interval_ = 60;
    settings.ip_address_subnet_address_ = "127.0.0.";
    XmlDataChannelAddress entry;
    entry.no_ = address;
    entry.com_enabled_ = 1;
    entry.error_waiting_time_ = 60;
    entry.type_ = "Controller";
    entry.device_setting_file_ = "schedule_tcp";
    entry.modbus_address_ = 1;
    entry.ip_address_host_address_ = 40;
    entry.unit_id_ = 1;
    auto device = LoggingInfoDevice::CreateFromSettings(settings, entry);
    ASSERT_TRUE(device);
    device->SetDeviceOperation(DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
        device->device_key_, "schedule_tcp", true));
    ASSERT_TRUE(device->GetDeviceOperation());
    auto controller = std::make_shared<RS485ChannelController>(std::make_unique<LoggingInfoChannel>(
        channel, LoggingInfoChannel::BaudRateSettingToIndex(255), 60000, "127.0.0.",
        LoggingInfoChannel::DeviceList{device}));
    // The logging state is set before Start(), so the controller is already in it when it begins
    // to run.
    controller->SetChannelState(std::make_unique<RS485ChannelStateLogging>());
    controller->Start();
    ASSERT_EQ(controller->GetDevices().size(), 1u);
    // Two lists hold the controller: this one lets TearDown stop it, the other is what the lookup
    // searches. Order in the second matters, since the first controller with a channel number
    // wins.
    controllers_.push_back(controller);
    link_.controllers->push_back(controller);
  }

  // Builds a new GetSchedule for each path, so nothing carries over between runs inside the
  // object. What lasts from run to run is the CSV file and the state of the fake.
  std::string Run(const std::string& path) { return GetSchedule(path).Execute(); }
  static std::string UpdateCsv() {
    return LogTestRoot::Read(FileUtil::GetInstance()->GetUpdateScheduleCsvPath());
  }
  static std::string FixedCsv() {
    return LogTestRoot::Read(FileUtil::GetInstance()->GetFixedScheduleCsvPath());
  }
  const test::TempRoot& root() const { return log_root_.root(); }

  LogTestRoot log_root_;
  FakeDeviceLink link_;
  std::vector<std::shared_ptr<RS485ChannelController>> controllers_;
};

struct PathCase {
  const char* name;
  const char* path;
  const char* command;
  const char* date;
  const char* id;
};

class GetSchedulePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(GetSchedulePathTest, TakesCommandDateAndIdFromThePath) {
  const PathCase& c = GetParam();
  const GetSchedule readOut(c.path);
  EXPECT_EQ(readOut.GetCommand(), c.command);
  EXPECT_EQ(readOut.GetDate(), c.date);
  EXPECT_EQ(readOut.GetPhysicalId(), c.id);
}

// For the update command the last piece is the id. For the fixed command the last four pieces are
// year, month, day and id, so a leading "a" is ignored and empty pieces still count:
// "//2024//0105" gives the date "/2024/". With fewer than four, both date and id stay empty. A
// command without a slash after it is not recognised.
const PathCase kPathCases[] = {
    {"Update", "/GetUpdateSchedule/0105", "GetUpdateSchedule", "", "0105"},
    {"UpdateLastPiece", "/GetUpdateSchedule/x/y/0105", "GetUpdateSchedule", "", "0105"},
    {"UpdateTrailingSlash", "/GetUpdateSchedule/0105/", "GetUpdateSchedule", "", "0105"},
    {"UpdateNoId", "/GetUpdateSchedule/", "GetUpdateSchedule", "", ""},
    {"UpdateNoSlash", "/GetUpdateSchedule", "", "", ""},
    {"Fixed", "/GetFixedSchedule/2024/04/01/0105", "GetFixedSchedule", "2024/04/01", "0105"},
    {"FixedTrailingSlash", "/GetFixedSchedule/2024/04/01/0105/", "GetFixedSchedule", "2024/04/01",
     "0105"},
    {"FixedExtraPieces", "/GetFixedSchedule/a/2024/4/1/0105", "GetFixedSchedule", "2024/4/1",
     "0105"},
    {"FixedEmptyPieces", "/GetFixedSchedule//2024//0105", "GetFixedSchedule", "/2024/", "0105"},
    {"FixedThreePieces", "/GetFixedSchedule/04/01/0105", "GetFixedSchedule", "", ""},
    {"FixedNoDate", "/GetFixedSchedule/0105", "GetFixedSchedule", "", ""},
    {"FixedWins", "/GetUpdateSchedule/GetFixedSchedule/2024/04/01/0105", "GetFixedSchedule",
     "2024/04/01", "0105"},
};

INSTANTIATE_TEST_SUITE_P(Paths, GetSchedulePathTest, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return test::CaseName(info.index, {info.param.name});
                         });

TEST(GetScheduleSlotTest, OffsetCountsWholeSlotsTowardZero) {
  // The offset is day start minus device start, divided by 1800 and cut toward zero. A device
  // start 86400 seconds earlier gives 48, and one 1801 seconds earlier gives 1.
  const int64_t day = Epoch("2024-03-31 15:00:00");
  EXPECT_EQ(GetSchedule::SlotOffset(day, day), 0);
  EXPECT_EQ(GetSchedule::SlotOffset(day, day - 86400), 48);
  EXPECT_EQ(GetSchedule::SlotOffset(day, day - 1799), 0);
  EXPECT_EQ(GetSchedule::SlotOffset(day, day - 1801), 1);
  // A start inside the first slot after dayStart still reads slot 0.
  EXPECT_EQ(GetSchedule::SlotOffset(day, day + 1799), 0);
  // A full slot after the day start is the first value that turns negative: -1800 / 1800 = -1,
  // while -1799 / 1800 is still 0.
  EXPECT_EQ(GetSchedule::SlotOffset(day, day + 1800), -1);
  // Lines are half an hour apart, so the second one is 100 + 1800 = 1900. 65535 shows that values
  // are written as unsigned 16-bit numbers.
  EXPECT_EQ(GetSchedule::BuildCsv(100, {7, 65535}), "100,7\n1900,65535\n");
  EXPECT_EQ(GetSchedule::BuildCsv(100, {}), "");
}

TEST_F(GetScheduleTest, UpdateScheduleLinesStartAtTheDevicesStartTime) {
  AddTcpChannel(1, 5);
  const int64_t start = Epoch("2024-05-01 00:30:00");
  link_.SetClock(4096, start);
  link_.registers[4200] = 100;
  link_.registers[4201] = 50;
  ScopedLogCapture capture;
  EXPECT_EQ(Run("/GetUpdateSchedule/0105"), "SUCCESS");
  EXPECT_EQ(UpdateCsv(), std::to_string(start) + ",100\n" + std::to_string(start + 1800) + ",50\n");
  // The start time is read before and after the schedule itself, so that a change in between can
  // be noticed.
  EXPECT_EQ(link_.Addresses(), std::vector<int>({4096, 4200, 4096}));
  for (const auto& request : link_.requests) {
    EXPECT_EQ(request.channel, 1);
    EXPECT_EQ(request.address, 5);
    // Two leading bytes plus a 12-byte Modbus TCP read request.
    EXPECT_EQ(request.bytes.size(), 14u);
  }
  EXPECT_TRUE(
      capture->ContainsText("operation:10:GetUpdateScheduleTime,11:GetUpdateSchedule,"
                            "10:GetUpdateScheduleTime,"));
  EXPECT_TRUE(capture->ContainsText("conv unix_time:" + std::to_string(start)));
  EXPECT_TRUE(capture->ContainsText("analyze data:100,50,"));
  EXPECT_TRUE(capture->ContainsText("cmd success:SUCCESS"));
}

TEST_F(GetScheduleTest, FixedScheduleReadsFromTheSlotOfTheDay) {
  AddTcpChannel(1, 5);
  const int64_t dayStart = Epoch("2024-03-31 15:00:00");  // 2024-04-01 00:00 Japan time
  // Each register holds its own slot number, so the value in the first CSV line tells at which
  // slot the read began.
  for (int i = 0; i < 96; ++i) link_.registers[6000 + i] = static_cast<uint16_t>(i);
  link_.SetClock(5000, dayStart);
  EXPECT_EQ(Run("/GetFixedSchedule/2024/04/01/0105"), "SUCCESS");
  EXPECT_EQ(link_.Addresses(), std::vector<int>({5000, 6000, 5000}));
  std::string lines = FixedCsv();
  EXPECT_EQ(lines.substr(0, lines.find('\n')), std::to_string(dayStart) + ",0");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 48);

  // The device's schedule began a day earlier: 48 slots on, and the start address with them.
  link_.requests.clear();
  // A start 86400 seconds earlier gives the offset 86400 / 1800 = 48 and the read address 6000 +
  // 48 = 6048. The first line's time is still the start of the requested day, as the 48 skipped
  // slots add that day back.
  link_.SetClock(5000, dayStart - 86400);
  EXPECT_EQ(Run("/GetFixedSchedule/2024/04/01/0105"), "SUCCESS");
  EXPECT_EQ(link_.Addresses(), std::vector<int>({5000, 6048, 5000}));
  lines = FixedCsv();
  EXPECT_EQ(lines.substr(0, lines.find('\n')), std::to_string(dayStart) + ",48");
}

TEST_F(GetScheduleTest, StartInsideTheFirstSlotReadsSlotZeroFromItsOwnTime) {
  AddTcpChannel(1, 5);
  // This is 00:20 Japan time, 20 minutes into the day. The offset is -1200 / 1800 = 0, so slot 0
  // is read, and the first line carries the device's own start time rather than midnight.
  const int64_t start = Epoch("2024-03-31 15:20:00");
  link_.SetClock(5000, start);
  link_.registers[6000] = 9;
  EXPECT_EQ(Run("/GetFixedSchedule/2024/04/01/0105"), "SUCCESS");
  EXPECT_EQ(link_.Addresses(), std::vector<int>({5000, 6000, 5000}));
  const std::string lines = FixedCsv();
  EXPECT_EQ(lines.substr(0, lines.find('\n')), std::to_string(start) + ",9");
}

TEST_F(GetScheduleTest, SlotsBeyondTheFixedScheduleAreRefused) {
  const int64_t dayStart = Epoch("2024-03-31 15:00:00");
  // The device starts 40 slots before the day, and a day needs 48, so slots up to 88 are touched.
  // A limit of 88 is just enough and 86 is too small, which pins the comparison as inclusive.
  for (const auto& [max, result] : {std::make_pair(86, "4"), std::make_pair(88, "SUCCESS")}) {
    SCOPED_TRACE(max);
    // The fixture is rebuilt by hand for each limit. Otherwise the first round's channel 1 would
    // stay in front of the new one and the lookup would keep finding the old definition.
    TearDown();
    controllers_.clear();
    SetUp();
    AddTcpChannel(1, 5, {{"Number=\"96\"", "Number=\"" + std::to_string(max) + "\""}});
    link_.SetClock(5000, dayStart - 40 * 1800);
    ScopedLogCapture capture;
    EXPECT_EQ(Run("/GetFixedSchedule/2024/04/01/0105"), result);
    // This text is logged in both rounds, even when the slots fit. The "over Number" message below
    // is the one that marks a refusal.
    EXPECT_TRUE(capture->ContainsText("(40 + 48) > " + std::to_string(max)));
    EXPECT_EQ(capture->ContainsText("over Number (40+48) > 86"), max == 86);
  }
}

struct ErrorCase {
  const char* name;
  const char* path;
  // Beginnings of error messages that must all be logged. They are compared as prefixes, so the
  // cases can leave out what follows.
  std::vector<const char*> lines;
};

class GetScheduleErrorTest : public GetScheduleTest,
                             public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(GetScheduleErrorTest, BadPathsAndDevicesGiveFour) {
  AddTcpChannel(1, 5);
  // Both start times are valid, so a failure in these cases comes from the path or the device
  // lookup and not from an unset clock.
  link_.SetClock(4096, Epoch("2024-05-01 00:30:00"));
  link_.SetClock(5000, Epoch("2024-03-31 15:00:00"));
  const std::string before = "old\n";
  // An existing file with known content shows at the end that a refused run neither empties nor
  // replaces it.
  FileUtil::GetInstance()->WriteFile(FileUtil::GetInstance()->GetUpdateScheduleCsvPath(), before);
  ScopedLogCapture capture;
  EXPECT_EQ(Run(GetParam().path), "4");
  for (const std::string line : GetParam().lines) {
    bool found = false;
    for (const auto& logged : capture->Lines()) {
      found |= logged.level == kLogLevelE && logged.tag == "GetSch" &&
               logged.message.compare(0, line.size(), line) == 0;
    }
    EXPECT_TRUE(found) << line;
  }
  EXPECT_EQ(UpdateCsv(), before);
}

// An id is four characters, two for the channel and two for the address: "01x5" passes as channel
// 1 and fails on address "x5". With no date, the id is still checked, so two errors appear. An
// unreadable date goes as far as the slot offset, which comes out negative and is refused.
const ErrorCase kErrorCases[] = {
    {"NoDate", "/GetFixedSchedule/0105", {"param err year/month/day:", "physical id len err:"}},
    {"ShortId", "/GetUpdateSchedule/105", {"physical id len err:105"}},
    {"HexChannel", "/GetUpdateSchedule/0x05", {"channel conv:0x"}},
    {"BadAddress", "/GetUpdateSchedule/01x5", {"address conv:x5"}},
    {"OtherChannel", "/GetUpdateSchedule/0205", {"no ModbusTCP controller:2"}},
    {"OtherAddress", "/GetUpdateSchedule/0106", {"no dev controller:6"}},
    {"DateNotParsed", "/GetFixedSchedule/2024/xx/01/0105", {"offset error:-"}},
};

INSTANTIATE_TEST_SUITE_P(Errors, GetScheduleErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           return test::CaseName(info.index, {info.param.name});
                         });

// Only the first controller of a channel number counts, and it must be Modbus TCP.
TEST_F(GetScheduleTest, SerialChannelOneHidesALaterModbusTcpOne) {
  // A serial channel 1 goes into the lookup list ahead of the Modbus TCP one. It is never started,
  // so it is not added to the list that TearDown stops.
  link_.controllers->push_back(std::make_shared<RS485ChannelController>(
      std::make_unique<LoggingInfoChannel>(1, 3, 60000, "", LoggingInfoChannel::DeviceList{})));
  AddTcpChannel(1, 5);
  link_.SetClock(4096, Epoch("2024-05-01 00:30:00"));
  ScopedLogCapture capture;
  EXPECT_EQ(Run("/GetUpdateSchedule/0105"), "4");
  EXPECT_TRUE(capture->Contains(kLogLevelE, "GetSch", "no ModbusTCP controller:1"));
  EXPECT_TRUE(link_.requests.empty());
}

TEST_F(GetScheduleTest, BeforeLoggingStartsThereIsNoChannel) {
  // A null list, unlike the empty one from SetUp, has to be handled by the lookup as "no such
  // channel".
  link_.controllers.reset();
  ScopedLogCapture capture;
  EXPECT_EQ(Run("/GetUpdateSchedule/0105"), "4");
  EXPECT_TRUE(capture->Contains(kLogLevelE, "GetSch", "no ModbusTCP controller:1"));
  // Logging's own door has no channels either while it has not started.
  ChannelDoor::Install(LoggingManager::GetInstance());
  EXPECT_EQ(Run("/GetFixedSchedule/2024/04/01/0105"), "4");
}

TEST_F(GetScheduleTest, SequenceWithoutTheSecondTimeReadIsRefused) {
  // Removes the closing time read from the sequence, leaving 10 and 11. Without it a change of the
  // start time during the read could not be seen, so the run is refused before a request goes out.
  AddTcpChannel(1, 5,
                {{"<lggrdev:OperationId>11</lggrdev:OperationId>\n        "
                  "<lggrdev:OperationId>10</lggrdev:OperationId>",
                  "<lggrdev:OperationId>11</lggrdev:OperationId>"}});
  ScopedLogCapture capture;
  EXPECT_EQ(Run("/GetUpdateSchedule/0105"), "4");
  EXPECT_TRUE(capture->Contains(kLogLevelE, "GetSch",
                                "ope error:10:GetUpdateScheduleTime,11:GetUpdateSchedule,, "));
  EXPECT_TRUE(link_.requests.empty());
}

TEST_F(GetScheduleTest, FixedScheduleQueryWithoutAddressSkipIsRefused) {
  // The slot offset moves the start address of the fixed schedule query, and this attribute is
  // what permits that. The update query has no such offset.
  AddTcpChannel(1, 5, {{" AddressSkip=\"1\"", ""}});
  ScopedLogCapture capture;
  EXPECT_EQ(Run("/GetFixedSchedule/2024/04/01/0105"), "4");
  EXPECT_TRUE(capture->Contains(kLogLevelE, "GetSch", "no address skip id:13"));
}

TEST_F(GetScheduleTest, MissingSlotCountIsRefused) {
  // The attribute is present but "9x" is not a number, and it is treated like a missing count.
  // Reading it as 9 would set a wrong limit.
  AddTcpChannel(1, 5, {{"Number=\"96\"", "Number=\"9x\""}});
  ScopedLogCapture capture;
  EXPECT_EQ(Run("/GetFixedSchedule/2024/04/01/0105"), "4");
  EXPECT_TRUE(capture->Contains(kLogLevelE, "GetSch", "no read number. name:FixedSchedule"));
}

TEST_F(GetScheduleTest, TimeThatDecodesToNothingIsRefused) {
  // No clock is set, so the five registers read as 0, giving month 0 and day 0. The run ends after
  // this first read, hence the single request.
  AddTcpChannel(1, 5);
  ScopedLogCapture capture;
  EXPECT_EQ(Run("/GetUpdateSchedule/0105"), "4");
  EXPECT_TRUE(capture->ContainsText("time error:"));
  EXPECT_EQ(link_.requests.size(), 1u);
}

TEST_F(GetScheduleTest, ChangedStartTimeLeavesTheOldFile) {
  AddTcpChannel(1, 5);
  const int64_t start = Epoch("2024-05-01 00:30:00");
  link_.SetClock(4096, start);
  EXPECT_EQ(Run("/GetUpdateSchedule/0105"), "SUCCESS");
  const std::string before = UpdateCsv();
  // The hook below counts by the length of this list, so the requests of the first run have to go.
  link_.requests.clear();
  link_.before = [&](int call) {
    // Request 2 is the second time read, after the time (0) and the schedule (1). Moving the start
    // by one slot just before it is answered makes the two times differ, which gives result 3 and
    // leaves the earlier file as it was.
    if (call == 2) link_.SetClock(4096, start + 1800);
  };
  ScopedLogCapture capture;
  EXPECT_EQ(Run("/GetUpdateSchedule/0105"), "3");
  EXPECT_TRUE(capture->ContainsText("ScheduleTime mismatch :"));
  EXPECT_EQ(UpdateCsv(), before);
}

TEST_F(GetScheduleTest, MissingRepliesGiveOne) {
  AddTcpChannel(1, 5);
  link_.SetClock(4096, Epoch("2024-05-01 00:30:00"));
  // Silences the first time read, the schedule read and the second time read in turn. The run
  // stops at the first missing reply without a retry, so mute = 1 leaves two requests.
  for (int mute = 0; mute < 3; ++mute) {
    SCOPED_TRACE(mute);
    link_.requests.clear();
    link_.mute_from = mute;
    ScopedLogCapture capture;
    EXPECT_EQ(Run("/GetUpdateSchedule/0105"), "1");
    EXPECT_EQ(link_.requests.size(), static_cast<size_t>(mute + 1));
    EXPECT_TRUE(capture->ContainsText("no rcv data send:"));
  }
  // Even when just the last read failed, with the schedule already received, no file was created.
  EXPECT_FALSE(FileUtil::Exists(FileUtil::GetInstance()->GetUpdateScheduleCsvPath()));
}

TEST_F(GetScheduleTest, UnwritableFileGivesTwo) {
  AddTcpChannel(1, 5);
  link_.SetClock(4096, Epoch("2024-05-01 00:30:00"));
  // A directory at the path of the CSV file makes opening it for writing fail, even for a user
  // whom file permissions would not stop.
  ASSERT_EQ(mkdir(FileUtil::GetInstance()->GetUpdateScheduleCsvPath().c_str(), 0700), 0);
  EXPECT_EQ(Run("/GetUpdateSchedule/0105"), "2");
}

TEST_F(GetScheduleTest, LocalHttpServerAnswersBothPaths) {
  AddTcpChannel(1, 5);
  link_.SetClock(4096, Epoch("2024-05-01 00:30:00"));
  link_.SetClock(5000, Epoch("2024-03-31 15:00:00"));
  // Port 0 lets the system pick a free port, which GetPort() then reports. The variable is removed
  // once the server has started, so it does not leak into later tests.
  setenv("VELK_HTTP_PORT", "0", 1);
  LoggerServer server;
  ASSERT_TRUE(server.Start());
  unsetenv("VELK_HTTP_PORT");
  ScopedLogCapture capture;
  for (const auto& [path, body] : {std::make_pair("/GetUpdateSchedule/0105", "SUCCESS\n"),
                                   std::make_pair("/GetFixedSchedule/2024/04/01/0105", "SUCCESS\n"),
                                   std::make_pair("/GetFixedSchedule/0105", "4\n"),
                                   std::make_pair("/GetUpdateScheduleX", "4\n")}) {
    SCOPED_TRACE(path);
    Poco::Net::HTTPClientSession session("127.0.0.1", server.GetPort());
    session.setTimeout(Poco::Timespan(20, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::ostringstream text;
    Poco::StreamCopier::copyStream(in, text);
    // Failures are answered with status 200 as well. A client has to look at the body, the result
    // code followed by a newline, to tell them apart.
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_EQ(response.getContentType(), "text/html");
    EXPECT_EQ(text.str(), body);
  }
  EXPECT_TRUE(capture->Contains(kLogLevelV, "LSvr", "response:SUCCESS"));
  EXPECT_TRUE(capture->Contains(kLogLevelV, "LSvr", "response:4"));
  server.Stop();
}

// The exchange as the channel makes it: the channel's request block with the device's record
// and the query in the device's entry, sent to the communication-daemon simulator, and the
// device's reply record taken from the reply block.
class SimulatorLink : public ChannelDoor {
 public:
  Lookup FindSequenceDevice(int channel, int address, const std::string& sequence,
                            std::shared_ptr<SequenceDevice>* device) override {
    return LoggingManager::LookUpSequenceDevice(controllers, channel, address, sequence, device);
  }
  std::shared_ptr<ByteDataHolder> ExchangeFrame(int channel, int address, const uint8_t* data,
                                                int length) override {
    // Returns null when the channel or address is unknown, the query does not fit the block, the
    // exchange fails or the device gave no valid reply. The caller sees the same missing reply in
    // all these cases.
    for (const auto& controller : *controllers) {
      if (controller->GetChannelNumber() != channel) continue;
      for (const auto& device : controller->GetDevices()) {
        if (device->GetAddress() != address) continue;
        // The query goes into a copy, which leaves the controller's own request block as it is.
        const auto block = controller->CloneRequestBlock();
        device->GetDeviceRecord(block->GetDeviceRecord(address));
        if (!block->SetFrame(address, data, length)) return nullptr;
        test::ReplyCatcher catcher;
        test::RunExchange(*block, &catcher);
        if (!catcher.had_reply || catcher.result != 0) return nullptr;
        // Reply records have a fixed size and are ordered by address starting at 1, so address 5
        // is the record at index 4.
        const uint8_t* record = catcher.reply.data() + DeviceComProcessReply::kRecordOffset +
                                DeviceComProcessReply::kRecordSize * (address - 1);
        // A non-zero third byte marks a record without a usable reply.
        if (record[2] != 0) return nullptr;
        auto holder = std::make_shared<ByteDataHolder>(
            static_cast<uint32_t>(DeviceComProcessReply::kRecordSize));
        // The whole record is copied because the catcher and its buffer end with this call. Its
        // header stays in front, so the caller gets the same layout as from the fake device.
        std::memcpy(holder->data_, record, DeviceComProcessReply::kRecordSize);
        return holder;
      }
    }
    return nullptr;
  }

  std::shared_ptr<std::vector<std::shared_ptr<RS485ChannelController>>> controllers;
};

// Over the local HTTP port against velkcd-sim, whose Modbus TCP device libmodbus answers.
TEST_F(GetScheduleTest, ReadsTheSimulatedDeviceOverHttp) {
  // The simulator is a separate program, and without it the test is skipped rather than failed.
  if (test::SimulatorProcess::BinaryPath().empty()) GTEST_SKIP() << "velkcd-sim is not built";
  const std::string socket = test::PrepareComSocketPath();
  test::SimulatorProcess sim(socket, std::string(VELK_FIXTURE_DIR) + "/scenarios/schedule_tcp.scn");
  ASSERT_TRUE(sim.Start()) << sim.Output();
  AddTcpChannel(1, 5);
  SimulatorLink link;
  // Both links share one list, so the channel added above is found through either of them.
  link.controllers = link_.controllers;
  ChannelDoor::Install(&link);
  setenv("VELK_HTTP_PORT", "0", 1);
  LoggerServer server;
  ASSERT_TRUE(server.Start());
  unsetenv("VELK_HTTP_PORT");
  // Opens a new connection for each request and reads the reply to its end, returning the body
  // alone. The checks below therefore compare the result code and its newline.
  auto get = [&](const std::string& path) {
    Poco::Net::HTTPClientSession session("127.0.0.1", server.GetPort());
    session.setTimeout(Poco::Timespan(20, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::ostringstream text;
    Poco::StreamCopier::copyStream(session.receiveResponse(response), text);
    return text.str();
  };
  // 2024-05-01 09:30 Japan time.
  const int64_t start = Epoch("2024-05-01 00:30:00");
  EXPECT_EQ(get("/GetUpdateSchedule/0105"), "SUCCESS\n");
  EXPECT_EQ(UpdateCsv(), std::to_string(start) + ",100\n" + std::to_string(start + 1800) + ",50\n");
  // The fixed schedule of 2024-04-01 starts at the device's first slot; a day later at its 48th.
  EXPECT_EQ(get("/GetFixedSchedule/2024/04/01/0105"), "SUCCESS\n");
  std::string lines = FixedCsv();
  EXPECT_EQ(lines.substr(0, lines.find('\n')), std::to_string(Epoch("2024-03-31 15:00:00")) + ",0");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 48);
  EXPECT_EQ(get("/GetFixedSchedule/2024/04/02/0105"), "SUCCESS\n");
  lines = FixedCsv();
  // The day starts 48 slots after the device's first one, so the time is 2024-04-02 00:00 in Japan
  // and the value is that of slot 48.
  EXPECT_EQ(lines.substr(0, lines.find('\n')),
            std::to_string(Epoch("2024-04-01 15:00:00")) + ",48");
  // The server stops before the door is switched back, so no request can still be using the local
  // link when it goes out of scope.
  server.Stop();
  ChannelDoor::Install(&link_);
  EXPECT_TRUE(sim.Stop());
}

}  // namespace
}  // namespace velk
