// Drives the real velkd binary through a power outage and its recovery: the measurement log's
// day file is copied outside the SD card with its marker, and copied back afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/TimeStamp.h"
#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"
#include "support/SqliteProbe.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::DaemonProcess;
using test::SqliteProbe;

using namespace test::system_paths;
// Absolute paths as the daemon knows them; the test puts root_ in front to reach the same
// directories inside its copy of the plant.
const char kCardSummaryDir[] = "/media/sdcard/kestahome/Database/Summary";
const char kBackupDir[] = "/var/local/kestahome/Database/Summary";

class SummaryBackupTest : public ::testing::Test {
 protected:
  // Each test works on its own plant copy. The start-state file is written as a clean stop leaves
  // it, so the start does not count as an abnormal restart.
  void SetUp() override {
    root_ = test::CopySamplePlant("system");
    ASSERT_FALSE(root_.empty());
    std::ofstream(root_ + "/var/tmp/logger_reboot") << "normalReboot\n";
  }
  // The daemon must be gone before its tree is removed. daemon_ is still null when a test fails
  // before creating it, and the error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    if (daemon_) daemon_->Terminate(kStepTimeout);
    daemon_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string root_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(SummaryBackupTest, OutageCopiesTheDayFileAndRecoveryPutsItBack) {
  const std::string name = "measurement_log_" + TimeStamp().Format("%Y%m%d") + ".db";
  const std::string card = root_ + kCardSummaryDir + "/" + name;
  fs::create_directories(root_ + kCardSummaryDir);
  // The three rows share one time, so the primary key needs their commonId values to differ. Both
  // later counts expect these 3 rows.
  ASSERT_TRUE(SqliteProbe::Exec(
      card,
      "CREATE TABLE measurement_log (commonId VARCHAR(38), time VARCHAR(19), physicalId "
      "VARCHAR(4), branchNo VARCHAR(2), valueId VARCHAR(32), value REAL, scale INTEGER, fs "
      "INTEGER, deviceId INTEGER, sent BOOLEAN DEFAULT 0, PRIMARY KEY( commonId, time));"
      "INSERT INTO measurement_log VALUES ('010101PAC','2024-01-01 10:00:00','0101','01','PAC',"
      "1.5,2,1,7,0),('010101PQ','2024-01-01 10:00:00','0101','01','PQ',2.5,2,1,7,0),"
      "('010101PV','2024-01-01 10:00:00','0101','01','PV',3.5,2,1,7,1);"));

  const int port = DaemonProcess::FreePort();
  ASSERT_GT(port, 0);
  daemon_ = std::make_unique<DaemonProcess>(
      std::string(VELK_BINARY_DIR) + "/velkd", root_ + "/velkd.out",
      std::map<std::string, std::string>{{"VELK_ROOT", root_},
                                         {"VELK_HTTP_PORT", std::to_string(port)}});
  ASSERT_TRUE(daemon_->Start());
  // The signal has to wait for start-up to get this far: by default SIGPWR ends a process that has
  // no handler for it yet.
  ASSERT_TRUE(daemon_->WaitFor("command:/usr/bin/touch", kStartTimeout)) << daemon_->Output();

  ASSERT_TRUE(daemon_->Signal(SIGPWR));
  ASSERT_TRUE(daemon_->WaitFor("PowerOffStateWork end", kStepTimeout)) << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitFor("summary database backup success.", kStepTimeout));
  const std::string copy = root_ + kBackupDir + "/" + name;
  EXPECT_EQ(SqliteProbe::Int(copy, "SELECT count(*) FROM measurement_log"), 3);
  // Asserted rather than expected, because file_size throws on a missing file. The marker carries
  // its meaning by existing and holds no bytes.
  ASSERT_TRUE(fs::exists(root_ + kBackupDir + "/success"));
  EXPECT_EQ(fs::file_size(root_ + kBackupDir + "/success"), 0u);

  ASSERT_TRUE(daemon_->Signal(SIGUSR2));
  ASSERT_TRUE(daemon_->WaitFor("PowerOnStateWork end", kStepTimeout)) << daemon_->Output();
  // The text is matched exactly as the daemon logs it, spelling included.
  EXPECT_TRUE(daemon_->WaitFor("suumary db recovery success.", kStepTimeout)) << daemon_->Output();
  EXPECT_EQ(SqliteProbe::Int(card, "SELECT count(*) FROM measurement_log"), 3);
  // Recovery has to remove both the copy and the marker but leave the directory, since is_empty
  // throws when the path does not exist.
  EXPECT_TRUE(fs::is_empty(root_ + kBackupDir));
}

}  // namespace
}  // namespace velk
