/*
 * Checks how StatusLogDataBase moves dated status-log files from the card's StatusLog directory to
 * /var/tmp. Each test fixes the clock at noon on 2024-01-05, lays out files under a temporary
 * root, runs the move once, then looks at both directories, and the first two also at the log. The
 * cases cover which names are moved, a missing target directory, and a target on another file
 * system that already holds a symbolic link under the file's name.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "storage/StatusLogDataBase.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// symlink_status looks at the entry itself, so a link to a regular file gives false here, where
// fs::is_regular_file(path) would follow it and give true. A missing path gives false too.
bool IsRegular(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The move of old status-log day files out of the database directory at start-up.
class StatusLogMoveTest : public ::testing::Test {
 protected:
  // The singletons outlive each test, so state left by an earlier one is reset here. The members
  // are built before SetUp runs, so root_ already exists at this point.
  void SetUp() override {
    SystemErrorManager::GetInstance()->ResetForTest();
    LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    FileUtil::GetInstance()->ResetForTest();
    log_->Clear();
  }
  void TearDown() override { FileUtil::GetInstance()->ResetForTest(); }

  bool Reported() { return SystemErrorManager::GetInstance()->IsReported("FileOperationError"); }
  FileUtil* files() { return FileUtil::GetInstance(); }

  test::TempRoot root_;
  ScopedLogCapture log_;
};

TEST_F(StatusLogMoveTest, KeepsOnlyLaterDays) {
  auto clock = std::make_shared<ManualClock>(1704456000LL * 1000000);  // 2024-01-05 12:00 UTC
  ScopedClock scoped(clock);
  // Both strings name one directory: dir is the real path that fs::exists needs, shown is the path
  // that root_ maps under the temporary root.
  const std::string dir = files()->GetStatusLogDbDir();
  const std::string shown = "/media/sdcard/kestahome/Database/StatusLog";
  for (const char* name :
       {"status_log_20240104.db", "status_log_20240105.db", "status_log_20240106.db",
        "status_log_2024x105.db", "status_log_20240101.txt", "other.db"}) {
    // Each file holds its own name, so reading it after the move also proves that the content
    // arrived under the right name.
    root_.WriteFile(shown + "/" + name, name);
  }
  fs::create_directories(root_ / "/var/tmp");

  EXPECT_TRUE(StatusLogDataBase::GetInstance()->MoveOldStatusLogDatabases());
  EXPECT_EQ(root_.ReadFile("/var/tmp/status_log_20240104.db"), "status_log_20240104.db");
  // The current day's file moves as well; only a date after the clock's day, here the 6th, keeps a
  // file back.
  EXPECT_EQ(root_.ReadFile("/var/tmp/status_log_20240105.db"), "status_log_20240105.db");
  EXPECT_FALSE(fs::exists(dir + "/status_log_20240104.db"));
  EXPECT_FALSE(fs::exists(dir + "/status_log_20240105.db"));
  EXPECT_TRUE(fs::exists(dir + "/status_log_20240106.db"));
  EXPECT_TRUE(fs::exists(dir + "/status_log_2024x105.db"));
  EXPECT_TRUE(fs::exists(dir + "/status_log_20240101.txt"));
  EXPECT_TRUE(fs::exists(dir + "/other.db"));
  EXPECT_TRUE(log_->Contains(kLogLevelV, "FlUtil",
                             "after current day file not move. status_log_20240106.db"));
  // A name with a malformed date is logged as an error, yet the move still returns true and no
  // system error is raised.
  EXPECT_TRUE(log_->Contains(kLogLevelE, "FlUtil",
                             "get target timestamp not db file. status_log_2024x105.db"));
  EXPECT_FALSE(Reported());
}

TEST_F(StatusLogMoveTest, ReportsAFailedMove) {
  auto clock = std::make_shared<ManualClock>(1704456000LL * 1000000);
  ScopedClock scoped(clock);
  const std::string dir = files()->GetStatusLogDbDir();
  root_.WriteFile("/media/sdcard/kestahome/Database/StatusLog/status_log_20240103.db", "x");
  // No /var/tmp under this root: the move fails, the file stays, the others go on.
  fs::remove_all(root_ / "/var/tmp");
  EXPECT_FALSE(StatusLogDataBase::GetInstance()->MoveOldStatusLogDatabases());
  EXPECT_TRUE(fs::exists(dir + "/status_log_20240103.db"));
  EXPECT_TRUE(log_->ContainsText("move failed. /var/tmp/status_log_20240103.db exp:"));
  // The logged path is the one without the temporary root.
  EXPECT_FALSE(log_->ContainsText(root_.path()));
}

TEST_F(StatusLogMoveTest, AcrossFileSystemsNeverFollowsALink) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char shm[] = "/dev/shm/velk-move.XXXXXX";
  if (::mkdtemp(shm) == nullptr) GTEST_SKIP() << "no /dev/shm";
  auto clock = std::make_shared<ManualClock>(1704456000LL * 1000000);
  ScopedClock scoped(clock);
  const std::string dir = files()->GetStatusLogDbDir();
  root_.WriteFile("/media/sdcard/kestahome/Database/StatusLog/status_log_20240102.db", "rows");
  // /var/tmp on another file system, with a link planted where the moved file goes.
  fs::remove_all(root_ / "/var/tmp");
  fs::create_symlink(shm, root_ / "/var/tmp");
  const std::string victim = root_.WriteFile("/victim", "keep");
  fs::create_symlink(victim, std::string(shm) + "/status_log_20240102.db");

  EXPECT_TRUE(StatusLogDataBase::GetInstance()->MoveOldStatusLogDatabases());
  EXPECT_FALSE(fs::exists(dir + "/status_log_20240102.db"));
  // A plain copy would write through the link into the victim file; the link itself has to be
  // replaced by a regular file.
  EXPECT_TRUE(IsRegular(std::string(shm) + "/status_log_20240102.db"));
  EXPECT_EQ(root_.ReadFile("/var/tmp/status_log_20240102.db"), "rows");
  EXPECT_EQ(root_.ReadFile("/victim"), "keep");
  // This directory lies outside root_, so it is removed here. The EXPECT checks above don't end
  // the test, so a failed one still reaches this line.
  fs::remove_all(shm);
}

}  // namespace
}  // namespace velk
