// The daemon running the sample plant never opens the ECHONET Lite port: nothing in it starts
// the ECHONET Lite host, so it holds no UDP socket on port 3610, and the ECHONET commands posted
// with curl find no channel controller and fail.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "commands/CommandReply.h"
#include "commands/CommandTestSupport.h"
#include "core/ProcessRunner.h"
#include "support/SystemPlant.h"

namespace velk {
namespace {

using std::chrono::seconds;
using test::DaemonProcess;

// The inodes of the sockets process `pid` holds.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) return inodes;
  while (dirent* entry = readdir(fds)) {
    char target[256] = {};
    const std::string link = dir + "/" + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    const std::string text(target, n > 0 ? n : 0);
    if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
  }
  closedir(fds);
  return inodes;
}

// The local ports (as 4 hex digits) of the sockets of a /proc/<pid>/net table whose inode is
// in `inodes`.
std::set<std::string> LocalPorts(pid_t pid, const std::string& table,
                                 const std::set<std::string>& inodes) {
  std::set<std::string> ports;
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (inodes.count(inode) == 0) continue;
    const size_t colon = local.rfind(':');
    if (colon != std::string::npos) ports.insert(local.substr(colon + 1));
  }
  return ports;
}

// The reply of the daemon on `port` to the command with that requestData, posted with curl.
test::CommandReply Post(const std::string& root, int port, const std::string& command,
                        const std::string& requestData) {
  const std::string body = root + "/curl.request";
  test::WriteText(body,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"61\">"
                  "<command>" +
                      command + "</command>" + requestData + "</commandRequest>\n");
  ProcessRunner::Options options;
  options.capture_output = true;
  return test::CommandReply::Parse(
      ForkExecProcessRunner()
          .Run({"/usr/bin/curl", "-s", "--max-time", "40", "--data-binary", "@" + body,
                "http://127.0.0.1:" + std::to_string(port) + "/"},
               options)
          .output);
}

std::string Positions(int count) {
  const char* const values[] = {"0x7D", "0x000C2B", "SN-1", "0xDA", "0x44"};
  std::string text = "<requestData>";
  for (int i = 0; i < count; ++i) {
    text += "<p x=\"" + std::to_string(i + 1) + "\">" + values[i] + "</p>";
  }
  return text + "</requestData>";
}

std::string PortHex(int port) {
  char text[8];
  snprintf(text, sizeof(text), "%04X", port);
  return text;
}

TEST(EchonetPortSystemTest, RunningDaemonHoldsNoEchonetLiteSocketAndItsCommandsFail) {
  const std::string root = test::CopySamplePlantAfterNormalStop("echonet-port");
  ASSERT_FALSE(root.empty());
  const std::string scenario = root + "/velkcd-sim.scn";
  test::WriteText(scenario,
                  test::ReadText(std::string(VELK_SOURCE_DIR) + "/sample/velkcd-sim.scn"));
  const std::string record = root + "/velkcd-sim.record";
  auto sim =
      test::MakeCommunicationSimulator(root, test::kComSocket, scenario, {"--record", record});
  ASSERT_TRUE(sim->Start()) << sim->Output();
  const int port = DaemonProcess::FreePort();
  auto daemon = test::MakeDaemon(root, port);
  ASSERT_TRUE(daemon->Start());

  // Up and polling: its HTTP port answers and the simulator served a block.
  ASSERT_TRUE(test::PollUntil(
      [&] {
        return DaemonProcess::CanConnect(port) && !test::LinesWith(record, " channel=1 ").empty();
      },
      seconds(60)))
      << daemon->Output();

  // No ECHONET channel controller: reads, writes and the battery reset fail.
  for (const int count : {0, 3}) {
    SCOPED_TRACE(count);
    test::ExpectErrorReply(
        Post(root, port, "ReadFromEchonetDevice", count == 0 ? "" : Positions(count)), "400",
        "Parameter error.");
  }
  const test::CommandReply read = Post(root, port, "ReadFromEchonetDevice", Positions(4));
  EXPECT_EQ(read.status, "FAILURE");
  EXPECT_FALSE(read.has_detail);
  EXPECT_EQ(read.records, std::vector<std::string>{"1="});
  for (const int count : {5, 3}) {
    SCOPED_TRACE(count);
    test::ExpectBareReply(Post(root, port, "WriteToEchonetDevice", Positions(count)), "FAILURE");
  }
  test::ExpectErrorReply(Post(root, port, "ResetStorageBattery", ""), "500",
                         "蓄電池リセットにてEPC書き込みに失敗しました。");

  const std::set<std::string> inodes = SocketInodes(daemon->Pid());
  // The HTTP listener shows the walk finds the daemon's own sockets.
  EXPECT_GE(LocalPorts(daemon->Pid(), "tcp", inodes).count(PortHex(port)) +
                LocalPorts(daemon->Pid(), "tcp6", inodes).count(PortHex(port)),
            1u);
  for (const char* table : {"udp", "udp6"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(LocalPorts(daemon->Pid(), table, inodes).count(PortHex(3610)), 0u);
  }

  test::StopPlant(&daemon, &sim, nullptr, root, HasFailure());
}

}  // namespace
}  // namespace velk
