// The communication-daemon simulator as a real peer: blocks built by the link's own block class
// go to the started binary, and the reply records are read back byte by byte. Modbus answers are
// compared with frames built here, so the simulator, libmodbus and our check codes agree.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/CheckSum.h"
#include "polling/DeviceComProcessAccessData.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"
#include "support/ToolUsage.h"

namespace velk {
namespace {

using test::RtuFrame;
using test::TcpFrame;
using test::WithCount;
using test::WithCrc;

// One entry's record cut out of a reply. `length` keeps the number the simulator wrote, even when
// it exceeds what a record holds, so `frame` can be shorter than `length`.
struct RecordView {
  int length = 0;
  int status = 0;
  std::vector<uint8_t> frame;
};

// Records count from 1, and each takes 441 bytes after a 68-byte head: two length bytes with the
// low one first, one status byte and 438 data bytes. Address 3 thus starts at 68 + 2 * 441 = 950.
// A reply too short for the record gives an empty view with status 0, which looks just like an
// unaddressed entry, so tests that depend on the difference check the reply size as well.
RecordView ReadRecord(const std::vector<uint8_t>& reply, int address) {
  RecordView view;
  const size_t offset = 68 + 441 * static_cast<size_t>(address - 1);
  if (reply.size() < offset + 441) return view;
  view.length = reply[offset] | reply[offset + 1] << 8;
  view.status = reply[offset + 2];
  // A scenario can make a record claim 500 bytes; without this limit the copy would run on into
  // the next record or past the end of the reply.
  const int shown = std::min(view.length, 438);
  view.frame.assign(reply.begin() + static_cast<long>(offset) + 3,
                    reply.begin() + static_cast<long>(offset) + 3 + shown);
  return view;
}

// The status of the whole exchange, apart from those of the records: bytes 64 to 67, low byte
// first. A reply that ends before them gives -1. The top byte is widened to unsigned before the
// shift, since shifting it by 24 as an int could reach the sign bit.
int32_t ReplyStatus(const std::vector<uint8_t>& reply) {
  if (reply.size() < 68) return -1;
  return static_cast<int32_t>(reply[64] | reply[65] << 8 | reply[66] << 16 |
                              static_cast<uint32_t>(reply[67]) << 24);
}

std::string Fixture(const std::string& name) {
  return std::string(VELK_FIXTURE_DIR) + "/scenarios/" + name;
}

// Runs one simulator per test on a scenario of the test's choice. A test calls StartWith first,
// builds a block, and passes it to Exchange, then looks at the reply and, where needed, at the
// record file the simulator writes.
class SimulatorTest : public ::testing::Test {
 protected:
  void StartWith(const std::string& scenario, bool busTiming = false) {
    socket_ = test::PrepareComSocketPath();
    scenario_ = root_.path() + "/scenario.scn";
    // The simulator gets a private copy, because the reload test overwrites the scenario while it
    // runs and the fixture must stay as it is.
    std::filesystem::copy_file(Fixture(scenario), scenario_);
    record_ = root_.path() + "/record.txt";
    std::vector<std::string> args{"--record", record_};
    if (busTiming) args.push_back("--bus-timing");
    sim_ = std::make_unique<test::SimulatorProcess>(socket_, scenario_, args);
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }
  void TearDown() override {
    // The pointer is null when a test has stopped the simulator itself and reset it.
    if (sim_) sim_->Stop();
    test::CloseAllLogs();
  }

  // A serial block of channel 1 at baud index 3 whose entries carry the given frames.
  static std::shared_ptr<DeviceComProcessAccessData> SerialBlock(
      int channel, const std::vector<std::pair<int, std::vector<uint8_t>>>& frames,
      uint8_t line = 0x13) {
    auto block = std::make_shared<DeviceComProcessAccessData>(channel, 1);
    block->GetData()[DeviceComProcessAccessData::kSerialChannelOffset] =
        static_cast<uint8_t>(channel);
    block->GetData()[DeviceComProcessAccessData::kBaudRateOffset] = 3;
    for (const auto& [address, frame] : frames) {
      // The key of `frames` picks the entry and fills its port record; the slave address inside
      // the frame is separate. A broadcast uses this: entry 1 carries a frame for slave 0.
      uint8_t* record = block->GetPortRecord(address);
      record[0] = static_cast<uint8_t>(address);
      record[1] = line;
      record[2] = 0xF4;  // 500 ms
      // The time is stored low byte first: 0x01F4 = 500.
      record[3] = 0x01;
      const auto bytes = WithCount(frame);
      // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
      // function that returns the block.
      EXPECT_TRUE(block->WriteEntry(address, bytes.data(), static_cast<int>(bytes.size())));
    }
    return block;
  }

  std::vector<uint8_t> Exchange(const std::shared_ptr<DeviceComProcessAccessData>& block) {
    return Exchange(*block);
  }
  // Sends the block's bytes as they are and returns whatever came back. The result can be shorter
  // than a full reply, or empty, when the simulator closes the connection early.
  std::vector<uint8_t> Exchange(const DeviceComProcessAccessData& block) {
    return test::RawExchange(
        socket_, std::vector<uint8_t>(block.GetData(), block.GetData() + block.GetSize()));
  }

  // Reads the file anew on each call, so lines added since the last call are seen. Tests call it
  // right after an exchange and so rely on the simulator having written its line before the reply
  // is complete.
  std::string RecordText() const {
    std::ifstream in(record_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  test::TempRoot root_;
  std::string socket_;
  std::string scenario_;
  std::string record_;
  std::unique_ptr<test::SimulatorProcess> sim_;
};

TEST_F(SimulatorTest, Fc3ForRtuSlavesComesBackInTheRecordOfItsEntry) {
  StartWith("serial_and_tcp.scn");
  // Slave 3 sits on entry 3, slave 1 on entry 1; neither line is compared for slave 3.
  const auto block = SerialBlock(1, {{1, RtuFrame(1, 3, 0x6B, 3)}, {3, RtuFrame(3, 3, 100, 2)}});
  const auto reply = Exchange(block);
  // A full reply is the head and 31 records: 68 + 31 * 441 = 13739. It has this size however few
  // entries were addressed.
  ASSERT_EQ(reply.size(), 13739u);
  EXPECT_EQ(ReplyStatus(reply), 0);

  const RecordView first = ReadRecord(reply, 1);
  EXPECT_EQ(first.status, 0);
  // Three registers make six data bytes, high byte first: 11, 22 and 33. With address, function,
  // byte count and the two CRC bytes the frame is 11 bytes long, which the length below confirms.
  EXPECT_EQ(first.frame, WithCrc({0x01, 0x03, 0x06, 0x00, 11, 0x00, 22, 0x00, 33}));
  EXPECT_EQ(first.length, 11);
  const RecordView third = ReadRecord(reply, 3);
  // 0x03E8 is 1000 and 0x07D0 is 2000, the two registers from 100 on.
  EXPECT_EQ(third.frame, WithCrc({0x03, 0x03, 0x04, 0x03, 0xE8, 0x07, 0xD0}));
  // Unaddressed entries leave their records empty.
  EXPECT_EQ(ReadRecord(reply, 2).length, 0);
  EXPECT_EQ(ReadRecord(reply, 2).status, 0);

  const std::string record = RecordText();
  EXPECT_NE(record.find("channel=1 type=1 status=0 entries=2"), std::string::npos) << record;
  // The search text stops before the answer's CRC, so the record line is compared up to the last
  // register only.
  EXPECT_NE(record.find("1 req=0103006b00037417 st=00 rsp=010306000b00160021"), std::string::npos)
      << record;
}

// `slave` serves as entry number and as slave address, so the status is looked for in the record
// of the same number. `line` goes into the port record, and `status` is the receive status
// expected there.
struct FaultCase {
  const char* name;
  int slave;
  uint8_t line;
  int status;
};

// GoogleTest picks this overload up by its name and prints the case name in failure messages
// instead of the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from SimulatorTest.
class SimulatorFaultTest : public SimulatorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimulatorFaultTest, ReceiveStatusOfTheRecord) {
  StartWith("faults.scn");
  const FaultCase& c = GetParam();
  const auto reply = Exchange(SerialBlock(1, {{c.slave, RtuFrame(c.slave, 3, 0, 1)}}, c.line));
  ASSERT_EQ(reply.size(), 13739u);
  const RecordView record = ReadRecord(reply, c.slave);
  EXPECT_EQ(record.status, c.status);
  // From 4 on, the statuses in this table mean that no answer was received, so the record must
  // hold no bytes. LineMatches, with status 0, is left out because it does get an answer.
  if (c.status >= 4) {
    EXPECT_EQ(record.length, 0);
  }
}

// Slave 8 is asked under four line bytes and accepts 0x13. Each other value differs from it in one
// bit: 0x33 in 0x20, reported as a parity error, 0x12 in 0x01 and 0x1B in 0x08, both reported as
// framing errors. Slave 20 shows that an absent slave looks the same as a mute one.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatorFaultTest,
    ::testing::Values(FaultCase{"Mute", 1, 0x13, 0x04}, FaultCase{"Parity", 2, 0x13, 0x08},
                      FaultCase{"Framing", 7, 0x13, 0x10}, FaultCase{"NoSuchSlave", 20, 0x13, 0x04},
                      FaultCase{"LineParityMismatch", 8, 0x33, 0x08},
                      FaultCase{"LineDataBitsMismatch", 8, 0x12, 0x10},
                      FaultCase{"LineStopBitsMismatch", 8, 0x1B, 0x10},
                      FaultCase{"LineMatches", 8, 0x13, 0x00}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// All five slaves are asked in one block, so the test also shows that a fault stays in the record
// of its own entry.
TEST_F(SimulatorTest, AnswerFaultsChangeTheFrame) {
  StartWith("faults.scn");
  const auto reply = Exchange(SerialBlock(1, {{3, RtuFrame(3, 3, 0, 1)},
                                              {4, RtuFrame(4, 3, 0, 1)},
                                              {5, RtuFrame(5, 3, 0, 1)},
                                              {6, RtuFrame(6, 3, 0, 1)},
                                              {8, RtuFrame(8, 3, 0, 1)}}));
  // No fault on slave 3 itself: a normal answer of a blank register.
  EXPECT_EQ(ReadRecord(reply, 3).frame, WithCrc({0x03, 0x03, 0x02, 0x00, 0x00}));
  // An exception answer with the code of the scenario.
  EXPECT_EQ(ReadRecord(reply, 4).frame, WithCrc({0x04, 0x83, 0x02}));
  // A bad check code: the last byte is off.
  const RecordView garbled = ReadRecord(reply, 5);
  const auto good = WithCrc({0x05, 0x03, 0x02, 0x00, 0x00});
  ASSERT_EQ(garbled.frame.size(), good.size());
  // The two checks work together: the frames differ, yet agree up to the last byte, so the
  // difference is in that byte alone.
  EXPECT_NE(garbled.frame, good);
  EXPECT_TRUE(std::equal(good.begin(), good.end() - 1, garbled.frame.begin()));
  // A record claiming more bytes than it can hold.
  EXPECT_EQ(ReadRecord(reply, 6).length, 500);
  // Slave 8 follows the oversized record in the same reply and still answers properly, with 0x04D2
  // = 1234.
  EXPECT_EQ(ReadRecord(reply, 8).frame, WithCrc({0x08, 0x03, 0x02, 0x04, 0xD2}));
}

// The order of the two exchanges matters, since the simulator counts them: the first uses up the
// fault, the second gets the register value 0x10E1 = 4321.
TEST_F(SimulatorTest, FaultWithACountEndsAfterIt) {
  StartWith("faults.scn");
  const auto block = SerialBlock(1, {{9, RtuFrame(9, 3, 0, 1)}});
  EXPECT_EQ(ReadRecord(Exchange(block), 9).status, 0x04);
  EXPECT_EQ(ReadRecord(Exchange(block), 9).frame, WithCrc({0x09, 0x03, 0x02, 0x10, 0xE1}));
}

// The fourth exchange is needed to tell a fault that hits once from one that begins at the third
// exchange and stays.
TEST_F(SimulatorTest, FaultAfterTwoExchangesHitsOnlyTheThird) {
  StartWith("faults.scn");
  const auto block = SerialBlock(1, {{11, RtuFrame(11, 3, 0, 1)}});
  const auto good = WithCrc({0x0B, 0x03, 0x02, 0x00, 0x4D});
  EXPECT_EQ(ReadRecord(Exchange(block), 11).frame, good);
  EXPECT_EQ(ReadRecord(Exchange(block), 11).frame, good);
  EXPECT_EQ(ReadRecord(Exchange(block), 11).status, 0x04);
  EXPECT_EQ(ReadRecord(Exchange(block), 11).frame, good);
}

TEST_F(SimulatorTest, DelayedAnswerArrivesLate) {
  StartWith("faults.scn");
  const auto start = std::chrono::steady_clock::now();
  const auto reply = Exchange(SerialBlock(1, {{10, RtuFrame(10, 3, 0, 1)}}));
  // Only a lower bound is checked, as a busy machine can make the answer later still. The 300 ms
  // lie below the 500 ms that SerialBlock writes into the port record.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(ReadRecord(reply, 10).frame, WithCrc({0x0A, 0x03, 0x02, 0x00, 0x00}));
}

TEST_F(SimulatorTest, RequestWithBadCrcIsNotAnswered) {
  StartWith("faults.scn");
  auto frame = RtuFrame(8, 3, 0, 1);
  // XOR with a non-zero value is certain to change the last CRC byte. Slave 8 answers the intact
  // frame in the LineMatches case, so the silence here comes from the check code.
  frame.back() ^= 0x55;
  EXPECT_EQ(ReadRecord(Exchange(SerialBlock(1, {{8, frame}})), 8).status, 0x04);
}

TEST_F(SimulatorTest, BusyChannelAnswersStatus10AtOffset64) {
  StartWith("faults.scn");
  const auto reply = Exchange(SerialBlock(3, {{1, RtuFrame(1, 3, 0, 1)}}));
  ASSERT_EQ(reply.size(), 13739u);
  // The refusal is told in the status of the exchange; the reply keeps its full size and the
  // record stays empty.
  EXPECT_EQ(ReplyStatus(reply), 10);
  EXPECT_EQ(ReadRecord(reply, 1).length, 0);
}

TEST_F(SimulatorTest, BlockOfUnknownSizeOrTypeGetsStatus1) {
  StartWith("serial_and_tcp.scn");
  DeviceComProcessAccessData block(1, 1);
  std::vector<uint8_t> bytes(block.GetData(), block.GetData() + block.GetSize());
  // Only the field changes and the number of bytes sent stays the same, so the refusal comes from
  // what the block says about itself.
  bytes[0] = 0x10;  // size field no longer 4285
  auto reply = test::RawExchange(socket_, bytes);
  ASSERT_EQ(reply.size(), 13739u);
  EXPECT_EQ(ReplyStatus(reply), 1);
  // Starts again from the intact block so that the type is the only thing wrong; the record line
  // below confirms it with size=4285.
  bytes = std::vector<uint8_t>(block.GetData(), block.GetData() + block.GetSize());
  bytes[12] = 7;  // type
  reply = test::RawExchange(socket_, bytes);
  EXPECT_EQ(ReplyStatus(reply), 1);
  EXPECT_NE(RecordText().find("type=7 size=4285 status=1 entries=0 refused=unknown-block"),
            std::string::npos)
      << RecordText();
}

TEST_F(SimulatorTest, CloseAfterCutsTheReply) {
  StartWith("cut_after_40.scn");
  // 40 bytes end before the status at offset 64, so a client cannot even read the status of the
  // exchange.
  EXPECT_EQ(Exchange(SerialBlock(1, {{1, RtuFrame(1, 3, 0, 1)}})).size(), 40u);
}

TEST_F(SimulatorTest, TcpBlocksRouteByDeviceRecordAndUnitId) {
  StartWith("serial_and_tcp.scn");
  DeviceComProcessAccessData block(2, 2);
  auto put = [&](int address, const std::string& ip, int port, std::vector<uint8_t> frame) {
    // Byte 6 of a Modbus TCP frame is the unit id, after two bytes each of transaction, protocol
    // and length. Taking it from the frame keeps the device record and the request in agreement.
    ASSERT_TRUE(block.SetDeviceRecord(address, ip, port, frame[6], 1000));
    const auto bytes = WithCount(frame);
    ASSERT_TRUE(block.WriteEntry(address, bytes.data(), static_cast<int>(bytes.size())));
  };
  put(1, "192.168.1.30", 502, TcpFrame(1, 4, 0, 2));
  put(2, "192.168.1.30", 502, TcpFrame(2, 4, 0, 2));
  put(3, "192.168.1.30", 502, TcpFrame(9, 4, 0, 2));    // no such unit
  put(4, "192.168.1.31", 502, TcpFrame(1, 4, 0, 2));    // no such endpoint
  put(5, "192.168.1.30", 16001, TcpFrame(1, 4, 0, 2));  // wrong port
  const auto reply = Exchange(block);
  // The length field 7 counts what follows it: unit id, function, byte count and four data bytes,
  // here the registers 7 and 8. TCP frames carry no CRC.
  EXPECT_EQ(ReadRecord(reply, 1).frame,
            (std::vector<uint8_t>{0, 1, 0, 0, 0, 7, 1, 4, 4, 0, 7, 0, 8}));
  EXPECT_EQ(ReadRecord(reply, 2).frame,
            (std::vector<uint8_t>{0, 1, 0, 0, 0, 7, 2, 4, 4, 0, 9, 0, 10}));
  for (int address : {3, 4, 5}) EXPECT_EQ(ReadRecord(reply, address).status, 0x04) << address;
}

TEST_F(SimulatorTest, BroadcastsReachEverySlaveAndGetNoAnswer) {
  StartWith("serial_and_tcp.scn");
  // Write register 0x6B of every slave on channel 1, then read slaves 1 and 2 back.
  auto reply = Exchange(SerialBlock(1, {{1, RtuFrame(0, 6, 0x6B, 77)}}));
  // An empty record with status 0 sets a broadcast apart from a slave that failed to answer, which
  // would give 0x04.
  EXPECT_EQ(ReadRecord(reply, 1).length, 0);
  EXPECT_EQ(ReadRecord(reply, 1).status, 0);
  reply = Exchange(SerialBlock(1, {{1, RtuFrame(1, 3, 0x6B, 1)}, {2, RtuFrame(2, 3, 0x6B, 1)}}));
  EXPECT_EQ(ReadRecord(reply, 1).frame, WithCrc({0x01, 0x03, 0x02, 0x00, 77}));
  // Slave 2 expects odd parity; with the even-parity port record it reports a parity error.
  EXPECT_EQ(ReadRecord(reply, 2).status, 0x08);
  // 0x33 is the line byte with the other parity. The broadcast went out under 0x13, and slave 2
  // holds the 77 all the same, so line settings do not keep a broadcast from a slave.
  reply = Exchange(SerialBlock(1, {{2, RtuFrame(2, 3, 0x6B, 1)}}, 0x33));
  EXPECT_EQ(ReadRecord(reply, 2).frame, WithCrc({0x02, 0x03, 0x02, 0x00, 77}));
  EXPECT_NE(RecordText().find("1:bc req="), std::string::npos);
}

TEST_F(SimulatorTest, AsciiDeviceAnswersItsScriptWithCheckCode) {
  StartWith("serial_and_tcp.scn");
  const std::vector<uint8_t> request{0x02, '0', '1', 'R', 'D', 0x03};
  auto reply = Exchange(SerialBlock(1, {{5, request}}));
  // BCC-2 (the sum of the bytes after STX as two hex digits), as our own check code makes it.
  const std::vector<uint8_t> body{0x02, '0', '1', 'O', 'K', '1', '2'};
  const auto code =
      CheckSum::SumHexFromSecond(body.data(), static_cast<uint32_t>(body.size()), true);
  std::vector<uint8_t> expected = body;
  // The code goes in after the body and before ETX, so neither ETX nor the carriage return is part
  // of the sum.
  expected.insert(expected.end(), code->data_, code->data_ + 2);
  expected.insert(expected.end(), {0x03, '\r'});
  EXPECT_EQ(ReadRecord(reply, 5).frame, expected);
  // A request the script has no answer for is met with silence, reported like a mute slave.
  reply = Exchange(SerialBlock(1, {{5, {0x02, '0', '1', 'X', 0x03}}}));
  EXPECT_EQ(ReadRecord(reply, 5).status, 0x04);
}

TEST_F(SimulatorTest, SighupRereadsTheScenarioAndKeepsItWhenMalformed) {
  StartWith("serial_and_tcp.scn");
  const auto block = SerialBlock(1, {{1, RtuFrame(1, 3, 0x6B, 1)}});
  EXPECT_EQ(ReadRecord(Exchange(block), 1).status, 0);

  std::filesystem::copy_file(Fixture("malformed.scn"), scenario_,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(sim_->Signal(SIGHUP));
  // The signal returns before the simulator has acted on it. Without this wait the next exchange
  // could be served before the reload was tried and would prove nothing.
  ASSERT_TRUE(sim_->WaitForOutput("reload refused", std::chrono::seconds(10))) << sim_->Output();
  EXPECT_NE(sim_->Output().find("scenario.scn:3:"), std::string::npos) << sim_->Output();
  EXPECT_EQ(ReadRecord(Exchange(block), 1).frame, WithCrc({0x01, 0x03, 0x02, 0x00, 11}));

  std::filesystem::copy_file(Fixture("stalled.scn"), scenario_,
                             std::filesystem::copy_options::overwrite_existing);
  // The temporary stream is closed at the end of this statement, so the whole text is in the file
  // before SIGHUP is sent.
  std::ofstream(scenario_, std::ios::trunc)
      << "device pcs1 rtu channel=1 slave=1\nfault pcs1 mute\n";
  ASSERT_TRUE(sim_->Signal(SIGHUP));
  ASSERT_TRUE(sim_->WaitForOutput("scenario reloaded", std::chrono::seconds(10)));
  EXPECT_EQ(ReadRecord(Exchange(block), 1).status, 0x04);
}

TEST_F(SimulatorTest, BusTimingTakesTheLineTime) {
  StartWith("serial_and_tcp.scn", true);
  // Slave 3 compares no line settings: at 1200 bit/s, 8 request and 9 answer bytes of 10 bits
  // take about 140 ms on the bus.
  auto block = SerialBlock(1, {{3, RtuFrame(3, 3, 100, 2)}});
  block->GetData()[DeviceComProcessAccessData::kBaudRateOffset] = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto reply = Exchange(block);
  // 17 bytes of 10 bits at 1200 bit/s are 170 / 1200 s, about 142 ms; the bound of 130 leaves a
  // little room.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(130));
  EXPECT_EQ(ReadRecord(reply, 3).frame, WithCrc({0x03, 0x03, 0x04, 0x03, 0xE8, 0x07, 0xD0}));
}

TEST_F(SimulatorTest, StopEndsAnExchangeThatIsNeverAnswered) {
  StartWith("stalled.scn");
  const auto block = SerialBlock(1, {{1, RtuFrame(1, 3, 0, 1)}});
  // Starts with one byte in it, so that finding it empty at the end shows the exchange returned
  // and replaced it.
  std::vector<uint8_t> reply{1};
  std::thread client([&] { reply = Exchange(block); });
  // Give the block time to arrive before the stop.
  for (int i = 0; i < 100 && RecordText().find("never-answer") == std::string::npos; ++i) {
    // Waits up to 100 * 20 ms = 2 s for the record to show the block.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto start = std::chrono::steady_clock::now();
  // The stop has to come before the join: the client waits for a reply that never comes until the
  // simulator ends. The checks up to the join are EXPECT, because leaving early would destroy a
  // thread not yet joined and end the test program.
  EXPECT_TRUE(sim_->Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  client.join();
  EXPECT_TRUE(reply.empty());
  // Keeps TearDown from stopping the simulator a second time.
  sim_.reset();
}

TEST_F(SimulatorTest, SigtermRemovesTheSocket) {
  StartWith("serial_and_tcp.scn");
  ASSERT_TRUE(sim_->Stop());
  struct stat st {};
  EXPECT_NE(::stat(socket_.c_str(), &st), 0);
  sim_.reset();
}

// Does without the fixture class, whose StartWith demands a successful start. The exit status is
// checked too, so a simulator that merely hangs does not pass as a refusal.
TEST(SimulatorStartTest, MalformedScenarioIsRefusedNamingItsLine) {
  test::TempRoot root;
  const std::string socket = root.path() + "/velkcd.sock";
  test::SimulatorProcess sim(socket, Fixture("malformed.scn"));
  EXPECT_FALSE(sim.Start(std::chrono::seconds(10)));
  int status = 0;
  ASSERT_TRUE(sim.WaitExit(std::chrono::seconds(10), &status));
  EXPECT_NE(status, 0);
  EXPECT_NE(sim.Output().find("malformed.scn:3: unknown device fault: melt"), std::string::npos)
      << sim.Output();
  struct stat st {};
  // A refused start must leave no socket file behind.
  EXPECT_NE(::stat(socket.c_str(), &st), 0);
}

// `file` names a scenario fixture, and `message` is text that must appear in the simulator's
// output, including file name and line number.
struct RefusedScenario {
  const char* name;
  const char* file;
  const char* message;
};

void PrintTo(const RefusedScenario& c, std::ostream* os) { *os << c.name; }

class SimulatorRefusedScenarioTest : public ::testing::TestWithParam<RefusedScenario> {};

TEST_P(SimulatorRefusedScenarioTest, IsRefusedNamingItsLine) {
  test::TempRoot root;
  test::SimulatorProcess sim(root.path() + "/velkcd.sock", Fixture(GetParam().file));
  EXPECT_FALSE(sim.Start(std::chrono::seconds(10)));
  int status = 0;
  ASSERT_TRUE(sim.WaitExit(std::chrono::seconds(10), &status));
  EXPECT_NE(status, 0);
  EXPECT_NE(sim.Output().find(GetParam().message), std::string::npos) << sim.Output();
}

// Both cases concern the key `after`: in the first its value is not a number, in the second it
// stands on a block fault, which does not know the key.
INSTANTIATE_TEST_SUITE_P(FaultStart, SimulatorRefusedScenarioTest,
                         ::testing::Values(RefusedScenario{"NotANumber", "bad_after.scn",
                                                           "bad_after.scn:3: after is no number"},
                                           RefusedScenario{
                                               "OnABlockFault", "block_after.scn",
                                               "block_after.scn:3: unknown key: after"}),
                         [](const ::testing::TestParamInfo<RefusedScenario>& info) {
                           return std::string(info.param.name);
                         });

// The argument lists cover a bare call, an unknown option, an option without its value and a
// socket given without a scenario.
TEST(SimulatorStartTest, HelpGoesToStandardOutputAndAMistakeToStandardError) {
  test::ExpectCommandLineUsage(test::SimulatorProcess::BinaryPath(), "velkcd-sim",
                               {{}, {"--bogus"}, {"--socket"}, {"--socket", "/tmp/x.sock"}});
}

}  // namespace
}  // namespace velk
