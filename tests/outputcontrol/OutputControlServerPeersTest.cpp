// The output-control server as the daemon meets it: velkocd-sim builds the daemon's schedule
// files and calls the logger's socket; the rows go through our server link to a real mosquitto
// and the cloud responder.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/Thread.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlServer.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/OcdSimulator.h"
#include "support/SqliteProbe.h"
#include "support/UnixSocketPeer.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::SqliteProbe;

// Parses the text and wraps its root element. The Poco document is released when this function
// returns, so callers work with the XmlNode alone.
std::unique_ptr<XmlNode> Tree(const std::string& text) {
  Poco::XML::DOMParser parser;
  Poco::AutoPtr<Poco::XML::Document> document = XmlNode::ParseString(parser, text);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

// Lists the files in a directory whose names end with the suffix. A directory that cannot be
// opened gives an empty list, so callers can poll before anything has been captured. The order is
// whatever readdir delivers.
std::vector<std::string> Captured(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      // The size check comes first because the subtraction in the next line would wrap around for
      // a name shorter than the suffix. A name that is nothing but the suffix is not listed.
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

// Counts the places where the part begins. The search goes on one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
    ++count;
  }
  return count;
}

const char kInfo[] = "info plantId=P01 last=\"2024-05-01 10:00:00\" next=\"\" flag=0 need=0\n";
// The first three rows are 10:00, 10:30 and 11:00 UTC on 2024-05-01 and are unsent. The last one
// is 18:00 UTC on the day before and its trailing 1 marks it as already sent. Ordered by time it
// comes first, which is why the expected flags begin with "1".
const char kThreeRows[] =
    "schedule 1714557600 50\nschedule 1714559400 60\nschedule 1714561200 70\n"
    "schedule 1714500000 40 1\n";

// Fixture for the server. Call lets the simulator write the daemon's database files and then send
// its request to the server's socket. The server uploads the unsent rows through the broker to the
// responder, and the outcome shows in three places: the reply, the sent flags in the database and
// the captured document.
class OutputControlServerPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::OcdSimulator::BinaryPath().empty()) GTEST_SKIP() << "velkocd-sim is not built";
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    LoggerSettingXmlManager::GetInstance()->SetValue("LoggerSocketPath", "/run/velk/velko.logger");
    // The setting holds the path as the daemon knows it, while the simulator needs the real path
    // below the test root.
    socket_ = RootPath::Apply("/run/velk/velko.logger");
    db_dir_ = FileUtil::GetInstance()->GetOutputControlDbDir();
    fs::create_directories(db_dir_);
    SystemSettingXmlManager::ResetForTest();
    ASSERT_TRUE(broker_.Start(root_.root().path()));
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker_.port()) + "/velk/cloud";
    capture_ = root_.root().path() + "/cloud";
    root_.root().WriteFile("/usr/local/etc/kestahome/SettingsXML/mqttif.conf",
                           "replyTimeoutMs=3000\nconnectTimeoutMs=3000\n");
    fs::permissions(root_.root().path() + "/usr/local/etc/kestahome/SettingsXML/mqttif.conf",
                    fs::perms::owner_read | fs::perms::owner_write);
    url_ = url;
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(
        Tree("<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" + url +
             "</serverUrl></general></logger>")));
    // Clears a flag an earlier test may have left, so that finding it set after an upload proves
    // this upload raised it.
    OutputControlManager::GetInstance()->TakeTargetUpdateRequest();
  }
  void TearDown() override {
    // The server stops first, so a request still being served can finish while the responder and
    // the broker are running.
    StopServer();
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
  }

  void StartServer() {
    server_ = std::make_unique<OutputControlServer>();
    thread_ = std::make_unique<Poco::Thread>();
    thread_->start(*server_);
    // The thread needs a moment to open the socket; a call made before that would find nobody
    // listening.
    ASSERT_TRUE(test::LogTestRoot::WaitFor([&] { return server_->IsListening(); }));
  }
  // Does nothing when no server was started, as after a skipped SetUp. The thread runs the server
  // object by reference, so it is joined before that object is destroyed.
  void StopServer() {
    if (!server_) return;
    server_->RequestStop();
    EXPECT_TRUE(thread_->tryJoin(6000));
    server_.reset();
    thread_.reset();
  }
  // Each entry names a document and how the responder treats it, such as a FAILURE answer or a
  // delay in milliseconds. With no entries the upload is accepted.
  void StartResponder(const std::vector<std::string>& replies = {}) {
    ASSERT_TRUE(responder_.Start(url_, capture_, replies));
  }

  // The daemon's call, after it wrote its files from `script`.
  test::OcdSimulator::CallResult Call(const std::string& script,
                                      std::vector<std::string> extra = {}) {
    const std::string path = root_.root().path() + "/call.script";
    std::ofstream(path) << script;
    std::vector<std::string> args{"--script", path, "--db-dir", db_dir_};
    // Extra arguments go after the fixed ones, so a test can change the request type or split the
    // request without repeating the paths.
    args.insert(args.end(), extra.begin(), extra.end());
    return test::OcdSimulator::Call(socket_, args);
  }

  // One flag per row in order of time, "1" for sent and "0" for unsent, read straight from the
  // database file.
  std::vector<std::string> SentFlags() const {
    return SqliteProbe::Column(db_dir_ + "/output_control_schedule.db",
                               "SELECT sent FROM output_control_schedule ORDER BY time");
  }

  test::LogTestRoot root_;
  test::Broker broker_;
  test::Responder responder_;
  std::string url_;
  std::string capture_;
  std::string socket_;
  std::string db_dir_;
  std::unique_ptr<OutputControlServer> server_;
  std::unique_ptr<Poco::Thread> thread_;
};

TEST_F(OutputControlServerPeersTest, AcceptedUploadMarksTheRowsSent) {
  StartResponder();
  StartServer();
  const auto call = Call(std::string(kInfo) + kThreeRows);
  EXPECT_EQ(call.status, 0) << call.output;
  // The reply reads as its size of 12 bytes, the request type 1 and the result. In these tests the
  // result is 0 for an accepted upload, 1 for a refused one, 4 when there is no unsent row and 8
  // for empty update information.
  EXPECT_EQ(call.output, "reply 12 1 0\n");
  EXPECT_EQ(SentFlags(), std::vector<std::string>({"1", "1", "1", "1"}));
  const auto files = Captured(capture_, "-UpdateOutputControlSchedule.xml");
  ASSERT_EQ(files.size(), 1u);
  const std::string document = test::ReadWholeFile(files[0]);
  EXPECT_NE(document.find("<li date=\"20240501100000\">"), std::string::npos) << document;
  // Four rows are in the database but only three were unsent, so the document has three entries
  // and begins with the earliest unsent time.
  EXPECT_EQ(Count(document, "<p "), 3u) << document;
  EXPECT_NE(document.find("<p date=\"20240501100000\">50</p>"), std::string::npos) << document;
  EXPECT_NE(document.find("<p date=\"20240501110000\">70</p>"), std::string::npos) << document;
  // The next poll of the targets fetches them again.
  EXPECT_TRUE(OutputControlManager::GetInstance()->TakeTargetUpdateRequest());
}

TEST_F(OutputControlServerPeersTest, RefusedUploadLeavesTheRowsUnsent) {
  StartResponder({"UpdateOutputControlSchedule=FAILURE"});
  StartServer();
  const auto call = Call(std::string(kInfo) + kThreeRows);
  EXPECT_EQ(call.output, "reply 12 1 1\n");
  // The leading "1" was set by the script itself. The three rows of the refused upload keep "0"
  // and so remain unsent.
  EXPECT_EQ(SentFlags(), std::vector<std::string>({"1", "0", "0", "0"}));
}

TEST_F(OutputControlServerPeersTest, NoUnsentRowSendsNoDocument) {
  StartResponder();
  StartServer();
  const auto call = Call(std::string(kInfo) + "schedule 1714557600 50 1\n");
  EXPECT_EQ(call.output, "reply 12 1 4\n");
  EXPECT_TRUE(Captured(capture_, "-UpdateOutputControlSchedule.xml").empty());
}

TEST_F(OutputControlServerPeersTest, EmptyUpdateInformationIsResultEight) {
  StartResponder();
  StartServer();
  ScopedLogCapture capture;
  // The time of the last update is filled in, yet the empty plant id alone makes the information
  // count as missing.
  const auto call =
      Call(std::string("info plantId=\"\" last=\"2024-05-01 10:00:00\"\n") + kThreeRows);
  EXPECT_EQ(call.output, "reply 12 1 8\n");
  EXPECT_TRUE(capture->Contains(kLogLevelW, "OCSvr", "OCtlSUdInf not exist."));
  EXPECT_EQ(SentFlags(), std::vector<std::string>({"1", "0", "0", "0"}));
}

// Rows the daemon adds while the upload is on its way were not in it: they stay unsent.
TEST_F(OutputControlServerPeersTest, RowsAddedDuringTheUploadStayUnsent) {
  StartResponder({"UpdateOutputControlSchedule=delay:1500"});
  StartServer();
  // The row goes in once the responder holds the upload, so however slow the machine, it lands
  // after the rows were read and before the answer comes back.
  std::thread late([&] {
    test::LogTestRoot::WaitFor(
        [&] { return !Captured(capture_, "-UpdateOutputControlSchedule.xml").empty(); });
    // The new row is 11:30 UTC and sorts last, so it is the "0" at the end of the expected flags.
    // Marking all unsent rows after the answer, instead of those that were uploaded, would turn it
    // into "1".
    SqliteProbe::Exec(db_dir_ + "/output_control_schedule.db",
                      "INSERT INTO output_control_schedule VALUES (1714563000, 80, 0);");
  });
  const auto call = Call(std::string(kInfo) + kThreeRows);
  // The flags may be read only after the insert has finished, so the thread is joined first.
  late.join();
  EXPECT_EQ(call.output, "reply 12 1 0\n");
  EXPECT_EQ(SentFlags(), std::vector<std::string>({"1", "1", "1", "1", "0"}));
}

TEST_F(OutputControlServerPeersTest, OtherRequestTypesAreClosedUnanswered) {
  StartResponder();
  StartServer();
  const auto call = Call(std::string(kInfo) + kThreeRows, {"--type", "2"});
  EXPECT_EQ(call.status, 3);
  EXPECT_EQ(call.output, "no reply\n");
  // The simulator wrote its rows before it called, so the unchanged flags show that the server did
  // not start an upload for this type.
  EXPECT_EQ(SentFlags(), std::vector<std::string>({"1", "0", "0", "0"}));
}

// While the worker serves a request, at most kMaxQueuedRequests requests are queued or served:
// further whole requests are closed unanswered instead of piling up descriptors.
TEST_F(OutputControlServerPeersTest, RequestsBeyondTheQueueBoundAreClosedUnanswered) {
  // The upload holds the worker for six seconds, well inside the reply time.
  setenv("MQTTIF_REPLY_TIMEOUT_MS", "20000", 1);
  // The delay is longer than the 3000 ms reply time in mqttif.conf, so the limit has to be raised
  // beforehand or the upload would fail while the queue is being filled.
  StartResponder({"UpdateOutputControlSchedule=delay:6000"});
  StartServer();
  ScopedLogCapture capture;
  test::OcdSimulator::CallResult first;
  std::thread upload([&] { first = Call(std::string(kInfo) + kThreeRows); });
  // The result is kept and asserted only after the join. Leaving the test here with the upload
  // thread still joinable would end the whole program.
  const bool held = test::LogTestRoot::WaitFor(
      [&] { return !Captured(capture_, "-UpdateOutputControlSchedule.xml").empty(); });
  // The running upload takes one place, which leaves kMaxQueuedRequests - 1 for these clients. Two
  // more than the bound are sent, so exactly three of them must be closed without an answer.
  const int extra = OutputControlServer::kMaxQueuedRequests + 2;
  std::vector<int> clients;
  for (int i = 0; held && i < extra; ++i) {
    const int fd = test::ConnectUnixSocket(socket_, 30);
    // The first four bytes are the length, 8 with the low byte first, and the next four the type,
    // 1. The request is whole, so a closed connection is due to the bound and not to missing
    // bytes.
    const unsigned char request[8] = {8, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, request, sizeof(request)), 8);
    clients.push_back(fd);
  }
  int answered = 0;
  // Reading starts only after all requests are written, because an accepted client gets its answer
  // no earlier than the end of the upload. A refused one just sees the connection close, so its
  // size is not 12.
  for (const int fd : clients) {
    if (test::ReadToEnd(fd).size() == 12) ++answered;
    ::close(fd);
  }
  upload.join();
  // The variable belongs to the whole process and would otherwise change the reply time of later
  // tests.
  unsetenv("MQTTIF_REPLY_TIMEOUT_MS");
  ASSERT_TRUE(held);
  EXPECT_EQ(first.output, "reply 12 1 0\n");
  // The running upload is one of the bound.
  EXPECT_EQ(answered, OutputControlServer::kMaxQueuedRequests - 1);
  EXPECT_TRUE(capture->ContainsText("requests over the queue limit closed. count:["));
}

// A request need not arrive in one piece: the server has to keep the first half until the rest is
// there, and then answer as for a request sent whole.
TEST_F(OutputControlServerPeersTest, RequestWrittenInTwoHalvesIsAnswered) {
  StartResponder();
  StartServer();
  const auto call = Call(std::string(kInfo) + kThreeRows, {"--split", "400"});
  EXPECT_EQ(call.output, "reply 12 1 0\n");
}

}  // namespace
}  // namespace velk
