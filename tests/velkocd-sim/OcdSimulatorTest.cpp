// velkocd-sim itself, driven by a plain client written here: the replies its script asks for,
// its record of requests, the schedule files it keeps, and its call of the logger's socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/OcdSimulator.h"
#include "support/SqliteProbe.h"
#include "support/TempRoot.h"
#include "support/ToolUsage.h"
#include "support/UnixSocketPeer.h"

namespace velk {
namespace {

using test::SqliteProbe;
using Bytes = std::vector<uint8_t>;

// Drives the simulator program as a client would: a fixture writes a script into a temporary
// directory and starts the program on a Unix socket there, then the tests send raw request bytes
// and check the raw reply, the record file or the SQLite files. Messages are little-endian, with
// the total size at offset 0 and the type at offset 4. Two tests run the program through Call
// instead, one against a listener thread of its own and one to see a script refused. SetUp skips
// the fixture's tests when the program has no path, and TearDown checks that a started one stops.
int32_t Int32At(const Bytes& bytes, size_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) | bytes[offset + 1] << 8 |
                              bytes[offset + 2] << 16 |
                              static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// Reads up to the first zero byte, so the field must be terminated inside the buffer; whatever
// follows the terminator is not checked.
std::string TextAt(const Bytes& bytes, size_t offset) {
  return std::string(reinterpret_cast<const char*>(bytes.data()) + offset);
}

int Connect(const std::string& path) { return test::ConnectUnixSocket(path); }

// A request of the given type and size; the rest zero.
Bytes Request(int type, int size) {
  // Only two bytes of size and one of type are filled in, so size may go up to 65535 and type up
  // to 255, and size must be at least 5 for the type byte to exist. Size 291 is 0x0123 and is
  // stored as 23 01 00 00.
  Bytes bytes(static_cast<size_t>(size), 0);
  bytes[0] = static_cast<uint8_t>(size);
  bytes[1] = static_cast<uint8_t>(size >> 8);
  bytes[4] = static_cast<uint8_t>(type);
  return bytes;
}

// Sends the request and reads until the simulator closes.
Bytes Exchange(const std::string& path, const Bytes& request) {
  const int fd = Connect(path);
  // A failed connection gives the same empty result as a connection closed without a reply.
  if (fd < 0) return {};
  EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  Bytes reply;
  uint8_t chunk[256];
  // The loop ends at 0, when the peer closes, or at a negative error. A reply whose connection is
  // kept open would hold it, so the keep-open test reads with a time-out of its own.
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) reply.insert(reply.end(), chunk, chunk + n);
  ::close(fd);
  return reply;
}

class OcdSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs, with sim_ null.
    if (test::OcdSimulator::BinaryPath().empty()) GTEST_SKIP() << "velkocd-sim is not built";
    socket_ = root_.path() + "/ocd.sock";
    record_ = root_.path() + "/record.txt";
  }
  void TearDown() override {
    // Null after a skip and in the tests that use Call instead of Start.
    if (sim_) {
      EXPECT_TRUE(sim_->Stop()) << sim_->Output();
    }
  }

  void Start(const std::string& script, std::vector<std::string> extra = {}) {
    const std::string path = root_.path() + "/sim.script";
    // The temporary stream is closed at the end of this statement, so the script is written out
    // before the program starts.
    std::ofstream(path) << script;
    std::vector<std::string> args{"--script", path, "--record", record_};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<test::OcdSimulator>(socket_, args);
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  // Declared first and so destroyed last, after sim_, whose socket, script and record lie in this
  // directory.
  test::TempRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::OcdSimulator> sim_;
};

TEST_F(OcdSimulatorTest, RepliesInTheLayoutOfEachType) {
  Start(
      "reply 3 result=2 detail=9 message=\"bad id\"\n"
      "reply 4 plantid=P-9 result=1 detail=3 message=x\n"
      "reply 6 power=12.5 time=20240501103000 result=10 code2=5 message=clock\n");
  const Bytes plant = Exchange(socket_, Request(3, 291));
  // Size, type, result and detail take 16 bytes, which leaves 128 for the message.
  ASSERT_EQ(plant.size(), 144u);
  EXPECT_EQ(Int32At(plant, 0), 144);
  EXPECT_EQ(Int32At(plant, 4), 3);
  EXPECT_EQ(Int32At(plant, 8), 2);
  EXPECT_EQ(Int32At(plant, 12), 9);
  EXPECT_EQ(TextAt(plant, 16), "bad id");

  const Bytes fixed = Exchange(socket_, Request(4, 265));
  // Here the plant id comes first, in the 27 bytes from 8 to 34, which moves result to 35, detail
  // to 39 and the message to 43; 43 + 128 = 171.
  ASSERT_EQ(fixed.size(), 171u);
  EXPECT_EQ(TextAt(fixed, 8), "P-9");
  EXPECT_EQ(Int32At(fixed, 35), 1);
  EXPECT_EQ(Int32At(fixed, 39), 3);
  EXPECT_EQ(TextAt(fixed, 43), "x");

  const Bytes power = Exchange(socket_, Request(6, 16));
  // The power is a double at 8, the 14-digit time and its terminator fill 16 to 30, and the two
  // codes follow at 31 and 35; 39 + 128 = 167.
  ASSERT_EQ(power.size(), 167u);
  double value = 0;
  std::memcpy(&value, power.data() + 8, sizeof value);
  EXPECT_DOUBLE_EQ(value, 12.5);
  EXPECT_EQ(TextAt(power, 16), "20240501103000");
  EXPECT_EQ(Int32At(power, 31), 10);
  EXPECT_EQ(Int32At(power, 35), 5);
  EXPECT_EQ(TextAt(power, 39), "clock");

  // Without a line of its own a type is answered with success; type 1 is not served at all.
  const Bytes flush = Exchange(socket_, Request(8, 8));
  ASSERT_EQ(flush.size(), 144u);
  EXPECT_EQ(Int32At(flush, 8), 0);
  EXPECT_TRUE(Exchange(socket_, Request(1, 8)).empty());
}

TEST_F(OcdSimulatorTest, FaultsOfTheScript) {
  Start(
      "reply 5 short=10 result=7\n"
      "reply 7 reply-type=6\n"
      "reply 2 close=1\n"
      "reply 8 delay=400\n");
  const Bytes cut = Exchange(socket_, Request(5, 8));
  // Ten bytes still hold the size and the type but only half of the result at offset 8, so just
  // the type is read.
  ASSERT_EQ(cut.size(), 10u);
  EXPECT_EQ(Int32At(cut, 4), 5);
  const Bytes other = Exchange(socket_, Request(7, 16));
  ASSERT_EQ(other.size(), 167u);
  // The header names type 6 although type 7 was asked for, and the length is the 167 bytes of a
  // type 6 reply.
  EXPECT_EQ(Int32At(other, 4), 6);
  EXPECT_TRUE(Exchange(socket_, Request(2, 8)).empty());
  // Taken before connecting, so the span covers the whole exchange.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange(socket_, Request(8, 8)).size(), 144u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(OcdSimulatorTest, KeptOpenReplyWaitsForTheClient) {
  Start("reply 8 keep-open=1 result=4\n");
  const int fd = Connect(socket_);
  ASSERT_GE(fd, 0);
  const Bytes request = Request(8, 8);
  ASSERT_EQ(::write(fd, request.data(), request.size()), 8);
  // The limit holds for each read. Without it the last read would block for as long as the
  // simulator keeps the connection open.
  timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  Bytes reply;
  uint8_t chunk[256];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) reply.insert(reply.end(), chunk, chunk + n);
  // The reply came, then the read ran into the time-out instead of the end of the stream.
  EXPECT_EQ(reply.size(), 144u);
  EXPECT_LT(n, 0);
  ::close(fd);
  // The next connection is served once the client let go.
  EXPECT_EQ(Exchange(socket_, Request(5, 8)).size(), 144u);
}

TEST_F(OcdSimulatorTest, RecordsEveryRequestInHex) {
  Start("");
  Bytes request = Request(3, 291);
  // The first byte after the eight-byte header; it must turn up as 41 in the record, which shows
  // that the body is recorded too.
  request[8] = 'A';
  Exchange(socket_, request);
  Exchange(socket_, Request(6, 16));
  // The record is read while the simulator is still running, so the check relies on both lines
  // being in the file once the exchanges have ended.
  std::istringstream lines(
      test::OcdSimulator::BinaryPath().empty() ? "" : root_.ReadFile("/record.txt"));
  std::vector<std::string> records;
  for (std::string line; std::getline(lines, line);) records.push_back(line);
  ASSERT_EQ(records.size(), 2u);
  // With position 0, rfind matches only at the start of the line. The prefix covers the first 10
  // of the 291 bytes: the size, the type, the 'A' and one zero.
  EXPECT_EQ(records[0].rfind("type=3 bytes=291 hex=23010000030000004100", 0), 0u) << records[0];
  EXPECT_EQ(records[1], "type=6 bytes=16 hex=10000000060000000000000000000000");
}

TEST_F(OcdSimulatorTest, KeepsTheDaemonsScheduleFiles) {
  const std::string dir = root_.path();
  Start(
      "info plantId=P01 last=\"2024-05-01 10:00:00\" next=\"2024-05-02 10:00:00\" flag=1 need=1\n"
      "schedule 1714557600 50\nschedule 1714559400 60 1\n"
      "update 1714561200 70\n",
      {"--db-dir", dir});
  const std::string schedule = dir + "/output_control_schedule.db";
  const std::string info = dir + "/output_control_schedule_update_info.db";
  // A schedule line without a third value is stored with sent 0, one ending in 1 with sent 1. The
  // row of the update line must not be there yet; it comes with the type 2 request below.
  EXPECT_EQ(SqliteProbe::Column(schedule,
                                "SELECT time || ':' || controlRate || ':' || sent FROM "
                                "output_control_schedule ORDER BY time"),
            std::vector<std::string>({"1714557600:50:0", "1714559400:60:1"}));
  EXPECT_EQ(
      SqliteProbe::Column(info,
                          "SELECT plantId || '|' || lastUpdateTime || '|' || nextUpdateTime "
                          "|| '|' || fixedScheduleUpdateFlag || '|' || "
                          "isNeedUpdateFixedSchedule FROM output_control_schedule_update_info"),
      std::vector<std::string>({"P01|2024-05-01 10:00:00|2024-05-02 10:00:00|1|1"}));
  // Asked to update its schedule, it fetches the new rows and notes the time.
  EXPECT_EQ(Exchange(socket_, Request(2, 8)).size(), 144u);
  EXPECT_EQ(SqliteProbe::Int(schedule,
                             "SELECT COUNT(*) FROM output_control_schedule WHERE "
                             "time = 1714561200 AND sent = 0"),
            1);
  // The times compare correctly as text because their format has a fixed width and runs from the
  // year down to the second.
  EXPECT_EQ(SqliteProbe::Int(info,
                             "SELECT COUNT(*) FROM output_control_schedule_update_info "
                             "WHERE lastUpdateTime > '2024-05-01 10:00:00'"),
            1);
}

// The daemon's side of the logger's socket, against a listener of this test.
TEST_F(OcdSimulatorTest, CallSendsTheRequestAndPrintsTheReply) {
  const std::string path = root_.path() + "/logger.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds, and the zeroed struct supplies the
  // terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Listening before the thread starts lets the first Call connect even when accept has not been
  // reached yet.
  ASSERT_EQ(::listen(listener, 4), 0);
  // Filled by the server thread and read by the test only after join, so they need no lock.
  std::vector<Bytes> requests;
  std::vector<int> reads;
  std::thread server([&] {
    // One round for each Call below, in their order: the first connection is answered with 5, and
    // -1 marks the second, which is closed without a reply.
    for (int answer : {5, -1}) {
      const int fd = ::accept(listener, nullptr, nullptr);
      Bytes request;
      int count = 0;
      uint8_t chunk[16];
      // A stream may deliver the request in pieces, so this reads on until 8 bytes are there. The
      // chunk is larger than the request, so a count of 2 means that it did not arrive whole.
      while (request.size() < 8) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        ++count;
        request.insert(request.end(), chunk, chunk + n);
      }
      requests.push_back(request);
      reads.push_back(count);
      if (answer >= 0) {
        // Size 12, type 1 and the answer, each a little-endian int32; Call must print them as
        // "reply 12 1 5".
        const uint8_t reply[12] = {12, 0, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(answer), 0, 0, 0};
        EXPECT_EQ(::write(fd, reply, sizeof reply), 12);
      }
      ::close(fd);
    }
  });
  // No type is given here, and the request checked below carries type 1.
  const auto answered = test::OcdSimulator::Call(path, {"--split", "300"});
  const auto unanswered = test::OcdSimulator::Call(path, {"--type", "2"});
  server.join();
  ::close(listener);
  EXPECT_EQ(answered.status, 0);
  EXPECT_EQ(answered.output, "reply 12 1 5\n");
  EXPECT_EQ(unanswered.status, 3);
  EXPECT_EQ(unanswered.output, "no reply\n");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], Bytes({8, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(reads[0], 2);
  EXPECT_EQ(requests[1], Bytes({8, 0, 0, 0, 2, 0, 0, 0}));
}

TEST_F(OcdSimulatorTest, MalformedScriptIsRefusedWithItsLine) {
  const std::string path = root_.path() + "/bad.script";
  // The first line is valid, so the 2 in the expected message shows that the faulty line itself is
  // named.
  std::ofstream(path) << "reply 8 result=0\nreply 8 colour=blue\n";
  const auto call = test::OcdSimulator::Call(socket_, {"--script", path});
  EXPECT_EQ(call.status, 2);
  EXPECT_NE(call.output.find("bad.script:2: bad reply setting colour=blue"), std::string::npos)
      << call.output;
}

TEST(OcdSimulatorUsageTest, HelpGoesToStandardOutputAndAMistakeToStandardError) {
  // The mistakes are no arguments at all, an unknown option, an option without its value and a
  // type that is not a number.
  test::ExpectCommandLineUsage(
      test::OcdSimulator::BinaryPath(), "velkocd-sim",
      {{}, {"--bogus", "x"}, {"--socket"}, {"--call", "/tmp/x.sock", "--type", "one"}});
}

}  // namespace
}  // namespace velk
