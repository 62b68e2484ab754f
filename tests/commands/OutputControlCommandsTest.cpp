// The output-control commands against velkocd-sim: what goes to the daemon, how its answer is
// judged, and what the settings and the schedule store keep.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "outputcontrol/OutputControlAccessRequest.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/OcdSimulator.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::CommandReply;
using test::CommandRequestText;

// Reads a fixture by name from the directory the build passes in as VELK_FIXTURE_DIR. The fixtures
// used below are SQL text; the caller appends its INSERT to it, so both run as one script.
std::string Fixture(const std::string& name) {
  return test::LogTestRoot::Read(std::string(VELK_FIXTURE_DIR) + "/" + name);
}

// Gives each test its own root directory, settings file and, on request, a simulated daemon on the
// real socket path. Run sends one command through the executor; Requests then shows what reached
// the daemon and LiveSetting what was saved. root_ is declared before sim_, so it is destroyed
// after it and the socket, script and record paths outlast the simulator.
class OutputControlCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, but TearDown still runs,
    // with sim_ null.
    if (test::OcdSimulator::BinaryPath().empty()) GTEST_SKIP() << "velkocd-sim is not built";
    // The managers are singletons that outlive a test, so earlier state is cleared before
    // WriteSettings loads the new file.
    SystemSettingXmlManager::ResetForTest();
    SystemErrorManager::GetInstance()->ResetForTest();
    socket_ = OutputControlAccessRequest::GetSocketPath();
    // The socket file can only be created in a directory that exists, so its parent is made before
    // a simulator starts.
    fs::create_directories(fs::path(socket_).parent_path());
    fs::create_directories(FileUtil::GetInstance()->GetOutputControlDbDir());
    record_ = root_.root().path() + "/record.txt";
    WriteSettings("0");
  }
  void TearDown() override {
    // Null when the test was skipped or never called StartSim.
    if (sim_) {
      EXPECT_TRUE(sim_->Stop()) << sim_->Output();
    }
    SystemSettingXmlManager::ResetForTest();
  }

  // Settings with the output-control plant "OC-1"; `cooperation` "1" or "0" (no broker: the
  // commands that save settings run with it off).
  void WriteSettings(const std::string& cooperation) {
    const std::string path = FileUtil::GetInstance()->GetSystemSettingPath();
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so Load
    // below reads a complete file.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<logger timestamp=\"20200101000000\" loggerId=\"L-1\" plantId=\"P-1\">"
                           "<general><serverUrl>mqtt://127.0.0.1:1/velk</serverUrl>"
                           "<cloudCooperation>"
                        << cooperation
                        << "</cloudCooperation><outputControlPlantId>OC-1</outputControlPlantId>"
                           "<outputControlStandAlone>0</outputControlStandAlone></general>"
                           "<deviceList/><channelList maxDeviceId=\"0\"/></logger>\n";
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
  }

  // One answer per request type; a running simulator is replaced.
  void StartSim(const std::string& script) {
    // The old simulator has to be gone first, because its successor takes the same socket path.
    if (sim_) {
      EXPECT_TRUE(sim_->Stop()) << sim_->Output();
      sim_.reset();
    }
    const std::string path = root_.root().path() + "/sim.script";
    std::ofstream(path) << script;
    sim_ = std::make_unique<test::OcdSimulator>(
        socket_, std::vector<std::string>{"--script", path, "--record", record_});
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  std::vector<std::vector<uint8_t>> Requests() const {
    return test::OcdSimulator::RecordedRequests(record_);
  }

  // Every call builds a new executor, so what carries over from one command to the next is in the
  // singletons, the files and the daemon, not in the executor.
  CommandReply Run(const std::string& command, const std::vector<std::string>& parameters = {}) {
    ReceiveRequestCommandExecutor executor;
    return CommandReply::Parse(executor.Execute(CommandRequestText("31", command, parameters)));
  }

  // Reads the settings file itself, so it proves a value was saved and not just changed in memory.
  // An empty element gives "" and an absent one "<missing>", which keeps a cleared setting apart
  // from one never written. The text comes back raw, with no entities decoded, and an opening tag
  // with attributes is not found.
  static std::string LiveSetting(const std::string& key) {
    const std::string text =
        test::LogTestRoot::Read(FileUtil::GetInstance()->GetSystemSettingPath());
    if (text.find("<" + key + "/>") != std::string::npos) return "";
    const auto open = text.find("<" + key + ">");
    if (open == std::string::npos) return "<missing>";
    // The 2 covers the angle brackets around the key.
    const auto from = open + key.size() + 2;
    return text.substr(from, text.find("</" + key + ">", from) - from);
  }

  test::LogTestRoot root_;
  std::string socket_;
  std::string record_;
  std::unique_ptr<test::OcdSimulator> sim_;
};

// The reply status is SUCCESS even when the daemon refused: the daemon's verdict is in the
// records, "1=" for the result and "2=" for the reason. Compare ExpectError, where the command
// itself fails.
void ExpectOutcome(const CommandReply& reply, const std::vector<std::string>& records) {
  ASSERT_TRUE(reply.parsed);
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_FALSE(reply.has_detail);
  EXPECT_EQ(reply.records, records);
}

void ExpectError(const CommandReply& reply, const std::string& code, const std::string& message) {
  ASSERT_TRUE(reply.parsed);
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.code, code);
  EXPECT_EQ(reply.message, message);
}

// No simulator is started. The parameters are all valid, so each command gets past its own checks
// and fails only at the daemon.
TEST_F(OutputControlCommandsTest, NoDaemonIsAFailureOutcomeNotAFailedReply) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"UpdateOutputControlScheduleForLogger", {}},
      {"UpdateFixedScheduleForLogger", {"/data/fixed.csv", "1"}},
      {"OutputControlPlantIdCheckForLogger", {"OC-2", "http://127.0.0.1:1/"}},
      {"EditOutputControlParameter", {"0", "", "0", "0", "0", "u"}},
  };
  for (const auto& [command, parameters] : commands) {
    SCOPED_TRACE(command);
    ExpectOutcome(Run(command, parameters), {"1=FAILURE", "2=velkocd null response."});
  }
}

TEST_F(OutputControlCommandsTest, DaemonErrorAndFullMessageField) {
  const std::string full(128, 'm');
  // The number after "reply" is the request type answered: 2 for the schedule update, 5 for the
  // parameter edit. The outcome joins result, detail and message with colons, so 3, 7 and "bad"
  // become "result:3:7:bad".
  StartSim("reply 2 result=3 detail=7 message=bad\nreply 5 result=-1 detail=0 message=" + full +
           "\n");
  ExpectOutcome(Run("UpdateOutputControlScheduleForLogger"),
                {"1=FAILURE", "2=velkocd error. result:3:7:bad"});
  // A field filled without a zero byte is taken whole, and nothing after it.
  ExpectOutcome(Run("EditOutputControlParameter", {"0", "", "0", "0", "0", "u"}),
                {"1=FAILURE", "2=velkocd error. result:-1:0:" + full});
}

// Only the exact text "1" sets the flag byte; "01" and "true" are accepted but sent as 0. The path
// goes out as written, with its ".." unresolved.
TEST_F(OutputControlCommandsTest, FixedScheduleFlagPathAndParameters) {
  StartSim("reply 4 result=0\n");
  const std::string dotted = "/data/../etc/fixed.csv";
  const std::vector<std::pair<std::string, uint8_t>> flags = {
      {"01", 0}, {"1", 1}, {"true", 0}, {"0", 0}};
  for (const auto& [flag, byte] : flags) {
    ExpectOutcome(Run("UpdateFixedScheduleForLogger", {dotted, flag}), {"1=SUCCESS"});
  }
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), flags.size());
  for (size_t i = 0; i < flags.size(); ++i) {
    SCOPED_TRACE(flags[i].first);
    // The path starts at byte 8 and the flag is byte 264, which leaves 256 bytes for the path: 255
    // characters and the closing zero. That is why 256 characters are refused below, while 255
    // pass in the next test.
    ASSERT_EQ(requests[i].size(), 265u);
    EXPECT_EQ(requests[i][264], flags[i].second);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(requests[i].data() + 8)), dotted);
  }

  // Nothing reaches the daemon for these.
  const std::vector<std::vector<std::string>> bad = {
      {"", "1"}, {"/a", ""}, {}, {std::string(256, 'p'), "1"}};
  for (const auto& parameters : bad) {
    ExpectError(Run("UpdateFixedScheduleForLogger", parameters), "400", "Parameter error.");
  }
  EXPECT_EQ(Requests().size(), flags.size());
}

TEST_F(OutputControlCommandsTest, FixedSchedulePlantIdGoesIntoTheSettings) {
  StartSim("reply 4 result=0\n");
  ScopedLogCapture capture(kLogLevelD);
  // An empty plant id: success, settings unchanged, output control restarted.
  ExpectOutcome(Run("UpdateFixedScheduleForLogger", {std::string(255, 'p'), "1"}), {"1=SUCCESS"});
  EXPECT_EQ(LiveSetting("outputControlPlantId"), "OC-1");
  EXPECT_TRUE(capture->ContainsText("OCCtl StartLogging"));

  // This time the daemon names a plant. It is saved and stand-alone turns to "1", although the
  // command's own flag is "0".
  StartSim("reply 4 result=0 plantid=OC-9\n");
  ExpectOutcome(Run("UpdateFixedScheduleForLogger", {"/data/fixed.csv", "0"}), {"1=SUCCESS"});
  EXPECT_EQ(LiveSetting("outputControlPlantId"), "OC-9");
  EXPECT_EQ(LiveSetting("outputControlStandAlone"), "1");
}

// The parameters are three pairs of flag and value: plant id, stand-alone, server URL. A value is
// saved only when its flag is "1", so "X" and the first "1" leave no trace.
TEST_F(OutputControlCommandsTest, EditSavesThenNotifiesTheDaemon) {
  StartSim("reply 5 result=0\n");
  // All flags 0: saved unchanged, the notice still goes, the daemon's answer is the outcome.
  ExpectOutcome(Run("EditOutputControlParameter", {"0", "X", "0", "1", "0", "http://u/"}),
                {"1=SUCCESS"});
  EXPECT_EQ(LiveSetting("outputControlPlantId"), "OC-1");
  EXPECT_EQ(LiveSetting("outputControlStandAlone"), "0");
  // Plant id "1" with an empty value clears it.
  ExpectOutcome(Run("EditOutputControlParameter", {"1", "", "1", "1", "1", "http://u/"}),
                {"1=SUCCESS"});
  EXPECT_EQ(LiveSetting("outputControlPlantId"), "");
  EXPECT_EQ(LiveSetting("outputControlStandAlone"), "1");
  EXPECT_EQ(LiveSetting("outputScheduleInformationServerUrl"), "http://u/");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0][4], 5);

  // Position 1, the plant id value, is left out because it alone may be empty. The unchanged
  // request count afterwards shows that refused edits send no notice.
  for (size_t empty : {0u, 2u, 3u, 4u, 5u}) {
    std::vector<std::string> parameters = {"0", "", "0", "0", "0", "u"};
    parameters[empty] = "";
    ExpectError(Run("EditOutputControlParameter", parameters), "400", "Parameter error.");
  }
  EXPECT_EQ(Requests().size(), 2u);
}

// The entities in the command arrive at the daemon decoded. The plant id starts at byte 8 and the
// URL at byte 35, leaving 27 bytes for the plant id.
TEST_F(OutputControlCommandsTest, PlantIdCheckSendsBothValues) {
  StartSim("reply 3 result=0\n");
  ExpectOutcome(Run("OutputControlPlantIdCheckForLogger", {"&lt;b&gt;OC&amp;2", "http://s/"}),
                {"1=SUCCESS"});
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(requests[0].data() + 8)), "<b>OC&2");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(requests[0].data() + 35)), "http://s/");
  ExpectError(Run("OutputControlPlantIdCheckForLogger", {"", "http://s/"}), "400",
              "Parameter error.");
  ExpectError(Run("OutputControlPlantIdCheckForLogger", {"OC-2"}), "400", "Parameter error.");
}

// Each step passes the checks of the one before, which pins their order: empty parameter, date
// format, cloud cooperation, update info, schedule. The first cases run with cooperation off and
// still get 400, not 403.
TEST_F(OutputControlCommandsTest, TransferChecksBeforeSending) {
  ExpectError(Run("TransferOutputControlSchedule", {"", "20240101000000"}), "400",
              "Parameter error.");
  // In turn: too short, a letter among 14 characters, month 13 with day 40, and 15 digits.
  for (const char* bad : {"20240101", "2024010100000x", "20241340000000", "202401010000000"}) {
    SCOPED_TRACE(bad);
    ExpectError(Run("TransferOutputControlSchedule", {bad, "20240102000000"}), "400",
                "Date format error.");
  }
  ExpectError(Run("TransferOutputControlSchedule", {"20240101000000", "20240102000000"}), "403",
              "Not a cloud connection state.");

  WriteSettings("1");
  ExpectError(Run("TransferOutputControlSchedule", {"20240101000000", "20240102000000"}), "702",
              "OutputControlScheduleUpdateInfo not exist.");
  // The row carries OC-1, the plant id in the settings, so the update info is found and the
  // command goes on to the schedule.
  ASSERT_TRUE(test::SqliteProbe::Exec(
      FileUtil::GetInstance()->GetOutputControlDbDir() + "/output_control_schedule_update_info.db",
      Fixture("output_control_schedule_update_info.sql") +
          "INSERT INTO output_control_schedule_update_info VALUES "
          "('OC-1', '2024-01-01 10:00:00', '', 0, 0);"));
  ASSERT_TRUE(test::SqliteProbe::Exec(
      FileUtil::GetInstance()->GetOutputControlDbDir() + "/output_control_schedule.db",
      Fixture("output_control_schedule.sql") +
          "INSERT INTO output_control_schedule VALUES (1704067200, 50, 0);"));
  // The start is a day after the end, so no entry can lie between them even though the table holds
  // a row.
  ExpectError(Run("TransferOutputControlSchedule", {"20240102000000", "20240101000000"}), "702",
              "OutputControlSchedule not exist.");
}

}  // namespace
}  // namespace velk
