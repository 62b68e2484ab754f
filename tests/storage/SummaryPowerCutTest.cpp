#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/FileUtil.h"
#include "core/TimeStamp.h"
#include "storage/SummaryBackupDatabase.h"
#include "storage/SummaryDatabase.h"
#include "support/KillRounds.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"
#include "support/WriterChild.h"

namespace velk {
namespace {

using test::SqliteProbe;
using test::WriterChild;

constexpr int kRounds = 20;
constexpr int kRowsPerFlush = 200;
constexpr int64_t kRoundMinutes = 600;

// The outage child: the backup store writes its copies while database writes are off.
TEST(SummaryPowerCutTest, DISABLED_BackupWriterChild) {
  if (!WriterChild::IsChild()) GTEST_SKIP() << "runs only as the writer child";
  FileUtil::GetInstance()->SetDbWriteEnable(false);
  SummaryBackupDatabase* store = SummaryBackupDatabase::GetInstance();
  const std::time_t base =
      TimeStamp::CreateFromDateTimeString("2024-01-01 00:00:00")->EpochSeconds() +
      WriterChild::Round() * kRoundMinutes * 60;
  for (int64_t k = 0;; ++k) {
    const TimeStamp t(static_cast<std::time_t>(base + k * 60));
    store->BeginSummary(t);
    for (int i = 0; i < kRowsPerFlush; ++i) {
      store->AddMeasurementLogData(t, "0101", "01", static_cast<double>(k) + i * 0.5,
                                   "V" + std::to_string(i), 2, 1, 7);
    }
    if (store->EndSumm(t, true)) WriterChild::ReportCommitted(t.ToString());
  }
}

// The child: flushes one summary after another until it is killed, and reports the summary
// time of every flush that returned true.
TEST(SummaryPowerCutTest, DISABLED_WriterChild) {
  if (!WriterChild::IsChild()) GTEST_SKIP() << "runs only as the writer child";
  SummaryDatabase* store = SummaryDatabase::GetInstance();
  const std::time_t base =
      TimeStamp::CreateFromDateTimeString("2024-01-01 00:00:00")->EpochSeconds() +
      WriterChild::Round() * kRoundMinutes * 60;
  for (int64_t k = 0;; ++k) {
    const TimeStamp t(static_cast<std::time_t>(base + k * 60));
    for (int i = 0; i < kRowsPerFlush; ++i) {
      store->AddMeasurementLogData(t, "0101", "01", static_cast<double>(k) + i * 0.5,
                                   "V" + std::to_string(i), 2, 1, 7);
    }
    if (store->EndSumm(t, true)) WriterChild::ReportCommitted(t.ToString());
  }
}

// Rows of one summary time over the day file and the continuations of its day.
long long RowsAt(const std::string& dir, const std::string& time) {
  const std::string day = time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2);
  long long rows = 0;
  for (const std::string& name : FileUtil::ListFilesContaining(dir, "measurement_log_" + day)) {
    if (name.size() != 27 && name.size() != 29) continue;
    rows += SqliteProbe::Int(dir + "/" + name,
                             "SELECT count(*) FROM measurement_log WHERE time='" + time + "'");
  }
  return rows;
}

// Kills the writer child twenty times at random points; after each kill every file must be
// sound and hold every flush the child reported.
void RunKillRounds(const std::string& childTest, bool backup) {
  test::LogTestRoot root;
  const test::KillRounds rounds(root);
  int journalsSeen = 0;

  rounds.Run(childTest, kRounds, 1, [&](int round, const std::vector<std::string>& reports) {
    const std::string dir = backup ? FileUtil::GetInstance()->GetSummaryBackupDbDir()
                                   : FileUtil::GetInstance()->GetSummaryDbDir();
    for (const std::string& name : FileUtil::ListFilesContaining(dir, "measurement_log_")) {
      if (name.find("-journal") != std::string::npos) ++journalsSeen;
      if (name.size() != 27 && name.size() != 29) continue;
      EXPECT_EQ(SqliteProbe::IntegrityCheck(dir + "/" + name), "ok") << name << " round " << round;
    }
    for (const std::string& time : reports) {
      EXPECT_EQ(RowsAt(dir, time), kRowsPerFlush) << time << " round " << round;
    }
  });
  const std::size_t flushes = rounds.Reports().size();
  EXPECT_GE(flushes, static_cast<std::size_t>(kRounds));
  // Journals seen after the kills (transactions cut short): shown in the XML output.
  ::testing::Test::RecordProperty("committed_flushes", static_cast<int>(flushes));
  ::testing::Test::RecordProperty("journals_seen_after_kills", journalsSeen);
}

TEST(SummaryPowerCutTest, KilledWriterLeavesSoundFilesWithEveryCommittedFlush) {
  RunKillRounds("SummaryPowerCutTest.DISABLED_WriterChild", false);
}

TEST(SummaryPowerCutTest, KilledOutageWriterLeavesSoundCopiesWithEveryCommittedFlush) {
  RunKillRounds("SummaryPowerCutTest.DISABLED_BackupWriterChild", true);
}

}  // namespace
}  // namespace velk
