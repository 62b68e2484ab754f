// Drives the local HTTP port of the real velkd binary with curl and plain sockets: pages,
// commands, bad and hostile requests, idle clients, and the system and file-transfer commands
// with fake board scripts under the temporary root.
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "core/ProcessRunner.h"
#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::CommandReply;
using test::CommandRequestText;
using test::DaemonProcess;
using test::ReadText;
using test::WriteText;

using namespace test::system_paths;
// The path as the daemon sees it. SetUp writes the script below root_ but puts this bare path into
// LoggerSetting.xml, so the script is found only if the daemon puts its root in front.
const char kSftpScript[] = "/usr/local/bin/sftp_fake.sh";
// Written into the settings and into the fake script, which exits 9 on any other input.
// FileTransferCommands also searches the daemon output for it, so it must stay a text that cannot
// turn up there by chance.
const char kSftpPassword[] = "pw-0815";

// One answer of curl.
struct CurlAnswer {
  // Stays 0 when curl gets no HTTP answer, since curl then prints 000 as the code.
  int status = 0;
  std::string content_type;
  double seconds = 0;
  std::string body;
};

// Gives every test its own plant copy, port and daemon process, so a test may stop the daemon or
// change files without touching the next one. Files must be in place before the daemon starts, and
// the daemon must be gone before they are removed.
class HttpCommandSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlant("http");
    // A fatal failure here skips the test body, but TearDown still runs. That is why TearDown
    // checks daemon_ for null.
    ASSERT_FALSE(root_.empty());
    WriteText(root_ + kBootStatePath, "normalReboot\n");
    // Cloud cooperation off, whatever the sample says.
    const std::string systemSetting = root_ + kSettingsDir + "/SystemSetting.xml";
    std::string text = ReadText(systemSetting);
    // The pattern takes any value between the tags, so it works whether the sample holds 0, 1 or
    // nothing there. The tests that expect "Not a cloud connection state" depend on it.
    text = std::regex_replace(text, std::regex("<cloudCooperation>[^<]*</cloudCooperation>"),
                              "<cloudCooperation>0</cloudCooperation>");
    WriteText(systemSetting, text);
    // The server name ends in .invalid, a reserved domain that never resolves, so a transfer that
    // went past the fake script could not reach a real host.
    WriteText(root_ + kSettingsDir + "/LoggerSetting.xml",
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LoggerSetting>\n"
                          "\t<LogLevel>1</LogLevel>\n\t<EnableInfoLog>1</EnableInfoLog>\n"
                          "\t<WatchdogFileUpdateInterval>5</WatchdogFileUpdateInterval>\n"
                          "\t<SFTPOperationScriptPath>") +
                  kSftpScript + "</SFTPOperationScriptPath>\n" +
                  "\t<SFTPServerURL>sftp.invalid</SFTPServerURL>\n"
                  "\t<SFTPUserName>maint</SFTPUserName>\n\t<SFTPPass>" +
                  kSftpPassword + "</SFTPPass>\n</LoggerSetting>\n");
    // The SFTP fake: records its arguments, insists on the password on standard input and
    // "downloads" by writing the destination.
    WriteText(
        root_ + kSftpScript,
        "#!/bin/sh\nread pw\necho \"$@\" >> \"" + root_ +
            "/sftp.calls\"\n"
            "[ \"$pw\" = \"" +
            kSftpPassword +
            "\" ] || exit 9\n"
            "if [ \"$3\" = get ]; then mkdir -p \"$(dirname \"$5\")\"; echo fetched > \"$5\"; fi\n"
            "exit 0\n",
        true);
    // Board programs: bash itself, a reset script that fails, killall that succeeds.
    fs::create_directories(root_ + "/bin");
    // The board's shell is looked up below the root like the other board programs, so the real one
    // is linked there.
    fs::create_symlink("/bin/bash", root_ + "/bin/bash");
    // Exit code 1 comes back as the raw wait status, 1 * 256 = 256, which is the number
    // SystemCommands expects in the NetworkReset message.
    WriteText(root_ + "/usr/local/tovscripts/initial_reset.sh", "exit 1\n");
    WriteText(root_ + "/usr/bin/killall",
              "#!/bin/sh\necho \"$@\" >> \"" + root_ + "/killall.calls\"\nexit 0\n", true);

    // Chosen before the start because the daemon gets its port through the environment and Url()
    // builds on the same number.
    port_ = DaemonProcess::FreePort();
    ASSERT_GT(port_, 0);
    daemon_ = std::make_unique<DaemonProcess>(
        std::string(VELK_BINARY_DIR) + "/velkd", root_ + "/velkd.out",
        std::map<std::string, std::string>{{"VELK_ROOT", root_},
                                           {"VELK_HTTP_PORT", std::to_string(port_)}});
    ASSERT_TRUE(daemon_->Start());
    // A started process is not yet a ready one. Waiting for this output keeps the first request of
    // a test from racing the daemon's start-up.
    ASSERT_TRUE(daemon_->WaitFor("command:/usr/bin/touch", kStartTimeout)) << daemon_->Output();
  }

  void TearDown() override {
    if (daemon_) daemon_->Terminate(kStepTimeout);
    daemon_.reset();
    std::error_code ec;
    // The error_code overload does not throw, so leftovers that cannot be removed do not fail a
    // test that has passed.
    fs::remove_all(root_, ec);
  }

  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

  // Runs one curl process per request. The body goes to a file and the -w line to standard output,
  // so the two cannot mix and the captured output can be parsed by itself.
  CurlAnswer Curl(std::vector<std::string> arguments) {
    const std::string bodyPath = root_ + "/curl.body";
    // Without this, a request that yields no body could be judged by the body of the one before.
    fs::remove(bodyPath);
    std::vector<std::string> argv = {"/usr/bin/curl",
                                     "-s",
                                     "--max-time",
                                     "30",
                                     "-o",
                                     bodyPath,
                                     "-w",
                                     "%{http_code} %{time_total} %{content_type}"};
    // The caller's options come last because curl lets a later option win: "--max-time 15"
    // replaces the 30 above.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessRunner::Options options;
    options.capture_output = true;
    const ProcessResult result = ForkExecProcessRunner().Run(argv, options);
    CurlAnswer answer;
    // For "200 0.004 text/html" this gives status 200, seconds 0.004 and the rest of the line as
    // the type. Reading the rest as a line keeps a type with parameters, such as "text/html;
    // charset=utf-8", in one piece.
    std::istringstream in(result.output);
    in >> answer.status >> answer.seconds;
    std::getline(in >> std::ws, answer.content_type);
    answer.body = ReadText(bodyPath);
    return answer;
  }

  // The body travels through a file because the nested request below is about 1.4 million
  // characters, too long for one command-line argument on Linux. With --data-binary curl sends it
  // unchanged, line breaks included.
  CurlAnswer Post(const std::string& body, const std::string& target = "/") {
    WriteText(root_ + "/curl.request", body);
    return Curl({"-X", "POST", "--data-binary", "@" + root_ + "/curl.request", Url(target)});
  }

  // Expects HTTP 200 even for commands that fail, as the failure is carried by the status and code
  // inside the XML reply. The request id is fixed at 31.
  CommandReply Command(const std::string& name, const std::vector<std::string>& parameters = {}) {
    const CurlAnswer answer = Post(CommandRequestText("31", name, parameters));
    EXPECT_EQ(answer.status, 200);
    return CommandReply::Parse(answer.body);
  }

  // Opens a new connection, so a true result shows that the daemon still accepts clients and
  // answers them.
  bool AnswersGet() { return Curl({Url("/x")}).body == "Unknown Request\n"; }

  std::string root_;
  int port_ = 0;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(HttpCommandSystemTest, PagesAndCommandFailures) {
  for (const char* target : {"/getlog", "/GetLog?x=1", "/ChangeLogLevel"}) {
    SCOPED_TRACE(target);
    const CurlAnswer get = Curl({Url(target)});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.content_type, "text/html");
    EXPECT_EQ(get.body, "Unknown Request\n");
  }
  struct Case {
    std::string body;
    std::string target;
    // The id expected in the reply: the request's own, or "0" when none can be read from the body.
    std::string id;
  };
  // The second case shows that the path and query of a POST do not affect how its command is
  // handled.
  for (const Case& c : {Case{CommandRequestText("4", "NoSuchCommand"), "/", "4"},
                        Case{CommandRequestText("6", "NoSuchCommand"), "/some/path?q=1", "6"},
                        Case{"junk", "/", "0"}, Case{"", "/", "0"}}) {
    SCOPED_TRACE(c.body + " " + c.target);
    const CurlAnswer post = Post(c.body, c.target);
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.content_type, "text/xml");
    const CommandReply reply = CommandReply::Parse(post.body);
    EXPECT_EQ(reply.id, c.id);
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_EQ(reply.code, "400");
    // For unreadable bodies only the code is pinned, not the wording.
    if (c.id != "0") {
      EXPECT_EQ(reply.message, "command not found.");
    }
  }
}

TEST_F(HttpCommandSystemTest, HostileRequestsAreAnsweredAndTheDaemonAnswersOn) {
  // The header announces 1 GiB while no body is sent. An answer within a second therefore shows
  // that the size is judged from the header, without waiting for the bytes.
  const CurlAnswer big =
      Curl({"-X", "POST", "-H", "Content-Length: 1073741824", "--data-binary", "", Url("/")});
  EXPECT_EQ(big.status, 413);
  EXPECT_LT(big.seconds, 1.0);
  CommandReply reply = CommandReply::Parse(big.body);
  EXPECT_EQ(reply.id, "0");
  EXPECT_EQ(reply.code, "400");
  EXPECT_EQ(reply.message, "Request body too large.");

  EXPECT_EQ(Curl({"-X", "PUT", "--data-binary", "x", Url("/")}).status, 405);

  // Elements nested 200000 deep, which would exhaust the stack of a parser that recurses without a
  // limit. The command is Restart so that running it by mistake would leave killall.calls behind.
  std::string nested = "<commandRequest id=\"1\"><command>Restart</command><requestData>";
  for (int i = 0; i < 200000; ++i) nested += "<a>";
  for (int i = 0; i < 200000; ++i) nested += "</a>";
  nested += "</requestData></commandRequest>";
  // Each entity holds ten of the one before: l0 is 2 characters, l1 is 20, and l9 would be 2 *
  // 10^9, all from a request of under a kilobyte.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><commandRequest id=\"1\"><command>&l9;</command></commandRequest>";
  for (const std::string& body : {nested, laughs}) {
    reply = CommandReply::Parse(Post(body).body);
    // Both bodies carry id 1, so the 0 shows they were rejected as a whole before an id was taken.
    EXPECT_EQ(reply.id, "0");
    EXPECT_EQ(reply.status, "FAILURE");
    EXPECT_EQ(reply.code, "400");
  }
  // Restart was never run.
  EXPECT_FALSE(fs::exists(root_ + "/killall.calls"));

  // A body shorter than its Content-Length from a client that half-closes.
  {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port_));
    // Makes a missing answer end in a timeout exception after 20 seconds instead of blocking the
    // test.
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    const std::string body = CommandRequestText("9", "NoSuchCommand");
    // Announces 50 bytes more than are sent, so the daemon can learn of the end of the body only
    // from the closed direction.
    const std::string head =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size() + 50) +
        "\r\n\r\n";
    socket.sendBytes((head + body).data(), static_cast<int>(head.size() + body.size()));
    // Closes the sending direction only; the reply can still be received.
    socket.shutdownSend();
    std::string text;
    char buffer[4096];
    int n;
    while ((n = socket.receiveBytes(buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    reply = CommandReply::Parse(text.substr(text.find("\r\n\r\n") + 4));
    EXPECT_EQ(reply.id, "9");
    EXPECT_EQ(reply.message, "command not found.");
  }
  EXPECT_TRUE(AnswersGet());
}

TEST_F(HttpCommandSystemTest, IdleConnectionsDoNotLockThePortOut) {
  // Keeps the connections open until the test ends; they would close as soon as their objects were
  // destroyed.
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(
        std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress("127.0.0.1", port_)));
  }
  const CurlAnswer get = Curl({"--max-time", "15", Url("/GetLog?x=1")});
  EXPECT_EQ(get.status, 200);
  EXPECT_LT(get.seconds, 15.0);
  EXPECT_EQ(get.body, "Unknown Request\n");
  EXPECT_TRUE(daemon_->WaitFor("Idle or slow connections dropped.", kStepTimeout));
}

TEST_F(HttpCommandSystemTest, SlowHeadersDoNotLockThePortOut) {
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> slow;
  // The empty line that ends the headers is left out on purpose, so the request never becomes
  // complete.
  const std::string head = "GET /x HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 300; ++i) {
    slow.push_back(
        std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress("127.0.0.1", port_)));
    slow.back()->sendBytes(head.data(), static_cast<int>(head.size()));
  }
  // The header lines sent between rounds keep these clients from being merely silent, so new
  // requests have to get through beside connections that still show activity.
  for (int round = 0; round < 3; ++round) {
    const CurlAnswer get = Curl({"--max-time", "15", Url("/GetLog?x=1")});
    EXPECT_EQ(get.status, 200);
    EXPECT_LT(get.seconds, 15.0);
    // The slow ones go on sending a header line now and then.
    for (auto& socket : slow) {
      try {
        socket->sendBytes("X: 1\r\n", 6);
      } catch (const Poco::Exception&) {
        // Dropped already.
      }
    }
  }
  EXPECT_TRUE(daemon_->WaitFor("Idle or slow connections dropped.", kStepTimeout));
  EXPECT_TRUE(AnswersGet());
}

TEST_F(HttpCommandSystemTest, SystemCommands) {
  CommandReply reply = Command("NetworkReset");
  EXPECT_EQ(reply.id, "31");
  EXPECT_EQ(reply.code, "500");
  EXPECT_EQ(reply.message, "execute command error. [256]");

  // Both calls succeed, so the replies do not tell them apart; the repeated stop shows up only in
  // the log text awaited next.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Command("LoggingStopForLogger").status, "SUCCESS");
  EXPECT_TRUE(daemon_->WaitFor("already StopLogging", kStepTimeout));

  reply = Command("AlertMailSendForLogger", {"1"});
  EXPECT_EQ(reply.code, "400");
  EXPECT_EQ(reply.message,
            "Send SendLoggerAlertMail to server failed. IsNeedCloudAccess is false. ");

  const auto start = std::chrono::steady_clock::now();
  reply = Command("Restart");
  // The reply to Restart comes no sooner than two seconds after the request.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(2000));
  EXPECT_EQ(reply.status, "SUCCESS");
  // The fake appends a line per call, so the exact comparison also proves that killall ran just
  // once.
  EXPECT_EQ(ReadText(root_ + "/killall.calls"), "-SIGUSR1 WdtCheck.py\n");
  EXPECT_TRUE(daemon_->WaitFor("Reb sequence start.", kStepTimeout));
}

TEST_F(HttpCommandSystemTest, StopVelkoLoggerEndsTheDaemonInOrder) {
  // Empties what SetUp wrote, so the text found at the end must have been written by the daemon
  // while stopping.
  WriteText(root_ + kBootStatePath, "");
  const CommandReply reply = Command("StopVelkoLogger");
  EXPECT_EQ(reply.status, "SUCCESS");
  int status = -1;
  ASSERT_TRUE(daemon_->WaitExit(kStepTimeout, &status)) << daemon_->Output();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadText(root_ + kBootStatePath), "normalReboot\n");
}

TEST_F(HttpCommandSystemTest, FileTransferCommands) {
  // The fake script creates this file on its first run, so its absence proves that a request was
  // refused before any transfer.
  const std::string calls = root_ + "/sftp.calls";
  CommandReply reply = Command("SaveFile", {"/remote/a", "a;b"});
  EXPECT_EQ(reply.code, "400");
  EXPECT_EQ(reply.message, "Request parameter error. [/remote/a] [a;b]");
  EXPECT_FALSE(fs::exists(calls));

  // The settings file holds the SFTP password; its upload is refused although the file exists.
  reply = Command("UploadFile", {std::string(kSettingsDir) + "/LoggerSetting.xml", "/remote/x"});
  EXPECT_EQ(reply.code, "400");
  EXPECT_FALSE(fs::exists(calls));

  reply = Command("UploadFile", {"/tmp/missing.txt", "/remote/x"});
  EXPECT_EQ(reply.code, "701");
  EXPECT_EQ(reply.message, "[/tmp/missing.txt] is not exist.");

  // The fake gets server, user, "get", source and destination, so the file it writes is its fifth
  // argument, the local path below the root.
  reply = Command("SaveFile", {"/remote/new.csv", "/tmp/in/new.csv"});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_EQ(ReadText(root_ + "/tmp/in/new.csv"), "fetched\n");

  WriteText(root_ + "/tmp/out/report.csv", "1,2\n");
  reply = Command("UploadFile", {"/tmp/out/report.csv", "/remote/report.csv"});
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=report.csv"}));
  // Two lines in all, so the three refused requests ran nothing. Local paths carry the root and
  // remote ones do not, and "put" names the local file first where "get" names it last.
  EXPECT_EQ(ReadText(calls), "sftp.invalid maint get /remote/new.csv " + root_ +
                                 "/tmp/in/new.csv\nsftp.invalid maint put " + root_ +
                                 "/tmp/out/report.csv /remote/report.csv\n");
  // The password never reaches the log.
  EXPECT_EQ(daemon_->Output().find(kSftpPassword), std::string::npos);
}

// The stored-data and output-control commands and page of the running daemon. Cloud cooperation
// is off and no output-control daemon listens.
TEST_F(HttpCommandSystemTest, StoredDataAndOutputControl) {
  // The first date has 8 digits instead of 14. Cloud cooperation is off here too, so the 400 shows
  // that parameters are checked before the connection state.
  CommandReply reply = Command("GetMeasurementData", {"20240101", "20240102000000"});
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.code, "400");
  EXPECT_EQ(reply.message, "Date format error. [20240101] [20240102000000]");
  // A missing parameter appears as an empty pair of brackets in the message.
  reply = Command("GetMeasurementData", {"20240101000000"});
  EXPECT_EQ(reply.code, "400");
  EXPECT_EQ(reply.message, "Parameter error. [20240101000000] []");
  reply = Command("GetMeasurementData", {"20240101000000", "20240102000000"});
  EXPECT_EQ(reply.code, "401");
  EXPECT_EQ(reply.message, "Not a cloud connection state. [20240101000000] [20240102000000]");

  reply = Command("GetContactInputHistory");
  EXPECT_EQ(reply.status, "SUCCESS");
  ASSERT_EQ(reply.records.size(), 5u);
  for (size_t i = 0; i < reply.records.size(); ++i) {
    EXPECT_EQ(reply.records[i], std::to_string(i + 1) + "=0");
  }
  // Uses Post because the check needs the raw XML, which Command does not return.
  EXPECT_NE(Post(CommandRequestText("32", "GetContactInputHistory")).body.find("name=\"緊急制御\""),
            std::string::npos);

  reply = Command("UpdateOutputControlScheduleForLogger");
  EXPECT_EQ(reply.status, "SUCCESS");
  // The command itself counts as a success; that the output-control daemon gave no answer is told
  // in the records.
  EXPECT_EQ(reply.records, (std::vector<std::string>{"1=FAILURE", "2=velkocd null response."}));
  reply = Command("UpdateFixedScheduleForLogger", {std::string(256, 'p'), "1"});
  EXPECT_EQ(reply.code, "400");
  EXPECT_EQ(reply.message, "Parameter error.");
  reply = Command("TransferOutputControlSchedule", {"20240101000000", "20240102000000"});
  // The same missing cloud connection gives 403 here but 401 for GetMeasurementData, and this
  // message leaves out the dates.
  EXPECT_EQ(reply.code, "403");
  EXPECT_EQ(reply.message, "Not a cloud connection state.");

  const CurlAnswer page = Curl({Url("/OutputScheduleInfo")});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body.compare(0, 15, "<!DOCTYPE html>"), 0) << page.body;
  EXPECT_NE(page.body.find("<h1>SystemSetting.xml</h1>"), std::string::npos) << page.body;
}

}  // namespace
}  // namespace velk
