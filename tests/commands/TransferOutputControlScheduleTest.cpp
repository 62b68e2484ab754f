// "TransferOutputControlSchedule" against a real broker and the cloud responder: the rows of the
// period arrive, and only they are marked sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "commands/ReceiveRequestCommandExecutor.h"
#include "core/FileUtil.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::SqliteProbe;

// VELK_FIXTURE_DIR has to be defined by the build. The result is plain SQL text, which the callers
// extend with their own INSERT before running it.
std::string Fixture(const std::string& name) {
  return test::LogTestRoot::Read(std::string(VELK_FIXTURE_DIR) + "/" + name);
}

// Puts a broker, a settings file that points at it and two SQLite databases below one root. A test
// then starts the responder itself, because the answers it gives are what differ between the
// tests.
class TransferOutputControlScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, but gtest still runs TearDown, so the two Stop
    // calls there must cope with peers that were not started.
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    SystemSettingXmlManager::ResetForTest();
    db_dir_ = FileUtil::GetInstance()->GetOutputControlDbDir();
    fs::create_directories(db_dir_);
    ASSERT_TRUE(broker_.Start(root_.root().path()));
    // The port is asked only after Start succeeded, and the same URL goes into the settings file
    // and to the responder, so both sides meet on one broker.
    url_ = "mqtt://127.0.0.1:" + std::to_string(broker_.port()) + "/velk/cloud";
    capture_ = root_.root().path() + "/cloud";
    const std::string settings = FileUtil::GetInstance()->GetSystemSettingPath();
    fs::create_directories(fs::path(settings).parent_path());
    std::ofstream(settings) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<logger timestamp=\"20200101000000\" loggerId=\"L-1\" "
                               "plantId=\"P-1\"><general><serverUrl>"
                            << url_
                            << "</serverUrl><cloudCooperation>1</cloudCooperation></general>"
                               "<deviceList/><channelList maxDeviceId=\"0\"/></logger>\n";
    // Loading has to come after the file was written, and the executor created in Run depends on
    // these settings to reach the broker.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->Load());
    ASSERT_TRUE(SqliteProbe::Exec(db_dir_ + "/output_control_schedule_update_info.db",
                                  Fixture("output_control_schedule_update_info.sql") +
                                      "INSERT INTO output_control_schedule_update_info VALUES "
                                      "('OC-1', '2024-05-01 10:00:00', '', 0, 0);"));
    // 10:00, 10:30 and 11:00 in the period; 12:00 after it.
    ASSERT_TRUE(SqliteProbe::Exec(db_dir_ + "/output_control_schedule.db",
                                  Fixture("output_control_schedule.sql") +
                                      "INSERT INTO output_control_schedule VALUES "
                                      "(1714557600, 50, 0), (1714559400, 60, 0), "
                                      "(1714561200, 70, 0), (1714564800, 80, 0);"));
  }
  void TearDown() override {
    responder_.Stop();
    broker_.Stop();
    SystemSettingXmlManager::ResetForTest();
  }

  // Uses a new executor for each call and parses its reply text. The bounds are written as
  // yyyyMMddHHmmss, and the epoch times of the rows match them when read as UTC: 1714557600 is
  // 20240501100000.
  test::CommandReply Run(const std::string& start, const std::string& end) {
    ReceiveRequestCommandExecutor executor;
    return test::CommandReply::Parse(executor.Execute(
        test::CommandRequestText("41", "TransferOutputControlSchedule", {start, end})));
  }
  // Ordering by time keeps the flags in the order the rows were inserted, so position 3 is the
  // 12:00 row.
  std::vector<std::string> SentFlags() const {
    return SqliteProbe::Column(db_dir_ + "/output_control_schedule.db",
                               "SELECT sent FROM output_control_schedule ORDER BY time");
  }

  // Members are destroyed in reverse order, so the root declared first outlives the broker and the
  // responder that work below it.
  test::LogTestRoot root_;
  test::Broker broker_;
  test::Responder responder_;
  std::string url_;
  std::string capture_;
  std::string db_dir_;
};

TEST_F(TransferOutputControlScheduleTest, RowsOfThePeriodArriveAndOnlyTheyAreMarked) {
  ASSERT_TRUE(responder_.Start(url_, capture_, {}));
  const auto reply = Run("20240501100000", "20240501110000");
  EXPECT_EQ(reply.status, "SUCCESS");
  EXPECT_FALSE(reply.has_detail);
  // Both bounds are inclusive: the rows at exactly 10:00 and 11:00 are marked along with 10:30,
  // and 12:00 stays 0.
  EXPECT_EQ(SentFlags(), std::vector<std::string>({"1", "1", "1", "0"}));
  const auto files = test::FilesEndingWith(capture_, "-UpdateOutputControlSchedule.xml");
  ASSERT_EQ(files.size(), 1u);
  const std::string document = test::ReadWholeFile(files[0]);
  EXPECT_NE(document.find("<li date=\"20240501100000\">"), std::string::npos) << document;
  EXPECT_NE(document.find("<p date=\"20240501103000\">60</p>"), std::string::npos) << document;
  // 80 is the value of the 12:00 row, so finding it would mean that the upload went past the end
  // of the period.
  EXPECT_EQ(document.find(">80</p>"), std::string::npos) << document;
}

TEST_F(TransferOutputControlScheduleTest, RefusedUploadLeavesTheRowsUnsent) {
  ASSERT_TRUE(responder_.Start(url_, capture_, {"UpdateOutputControlSchedule=FAILURE"}));
  const auto reply = Run("20240501100000", "20240501110000");
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.code, "403");
  EXPECT_EQ(reply.message, "cloud send failed.");
  // The rows are the same as in the successful run, so the flags depend on the answer of the cloud
  // and not on the attempt to send.
  EXPECT_EQ(SentFlags(), std::vector<std::string>({"0", "0", "0", "0"}));
}

}  // namespace
}  // namespace velk
