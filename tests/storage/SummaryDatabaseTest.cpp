#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class SummaryDatabaseTest : public ::testing::Test {
 protected:
  // Writes a file under the measurement-log directory and returns its real path.
  std::string WriteDayFile(const std::string& name, const std::string& content) {
    return root_.root().WriteFile(RootPath::Strip(summaryDir_) + "/" + name, content);
  }

  SummaryDatabase* store_ = SummaryDatabase::GetInstance();
  test::LogTestRoot root_;
  std::string summaryDir_ = FileUtil::GetInstance()->GetSummaryDbDir();
  std::string backupDir_ = FileUtil::GetInstance()->GetSummaryBackupDbDir();
  std::string today_ = "measurement_log_" + TimeStamp::Now()->Format("%Y%m%d");
};

TEST_F(SummaryDatabaseTest, BackupCopiesTheCurrentDayFileAndLeavesTheMarker) {
  WriteDayFile(today_ + ".db", "day");
  WriteDayFile(today_ + "_1.db", "continuation");
  // The current file of a day is its highest continuation.
  EXPECT_EQ(store_->GetFilePath(*TimeStamp::Now()), summaryDir_ + "/" + today_ + "_1.db");

  ASSERT_TRUE(store_->BackupDatabase());
  EXPECT_EQ(test::LogTestRoot::Read(backupDir_ + "/" + today_ + "_1.db"), "continuation");
  EXPECT_TRUE(fs::exists(backupDir_ + "/success"));
  // The backup lies outside the data home, under /var/local/kestahome.
  EXPECT_EQ(RootPath::Strip(backupDir_), "/var/local/kestahome/Database/Summary");

  // Recovery puts the copy back in place of the card's file and empties the backup folder.
  WriteDayFile(today_ + "_1.db", "changed on the card");
  store_->RecoverDatabase();
  EXPECT_EQ(test::LogTestRoot::Read(summaryDir_ + "/" + today_ + "_1.db"), "continuation");
  EXPECT_TRUE(fs::is_empty(backupDir_));
}

TEST_F(SummaryDatabaseTest, BackupWithoutADayFileFailsAndLeavesNoMarker) {
  ScopedLogCapture capture;
  EXPECT_FALSE(store_->BackupDatabase());
  EXPECT_FALSE(fs::exists(backupDir_ + "/success"));
  EXPECT_TRUE(capture->ContainsText("copy src file not exist. src:["));

  // Without the marker nothing is recovered.
  store_->RecoverDatabase();
  EXPECT_TRUE(capture->Contains(kLogLevelI, "SummDB", "summary database no recovery."));
}

}  // namespace
}  // namespace velk
