/*
 * Checks that status-log files survive a writer process being killed. The parent test runs the
 * disabled test as a child, which inserts rows, marks some as sent, and reports each write that
 * succeeded. The parent then checks, for every reported line, the integrity of the day file and
 * the presence of the row.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/TimeStamp.h"
#include "storage/StatusLogDataBase.h"
#include "support/KillRounds.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"
#include "support/WriterChild.h"

namespace velk {
namespace {

using test::SqliteProbe;
using test::WriterChild;

constexpr int kRounds = 20;

// The child: writes status-log rows, one second apart, and marks every other one sent, until
// it is killed; it reports each write that returned true ("ins <time>", "sent <time>").
TEST(StatusLogPowerCutTest, DISABLED_WriterChild) {
  // Without this guard, a run that includes disabled tests would enter the endless loop below.
  if (!WriterChild::IsChild()) GTEST_SKIP() << "runs only as the writer child";
  StatusLogDataBase* store = StatusLogDataBase::GetInstance();
  // Each round writes into days of its own, far in the past.
  const std::time_t base =
      TimeStamp::CreateFromDateTimeString("2001-01-01 00:00:00")->EpochSeconds() +
      static_cast<std::time_t>(WriterChild::Round()) * 10 * 86400;
  // Times advance by 7 seconds per row, so k can reach 123428 before a round's ten days (864000
  // seconds) run out.
  for (int64_t k = 0;; ++k) {
    const TimeStamp time(static_cast<std::time_t>(base + k * 7));
    const std::string text = time.ToString();
    if (store->Insert(time, k % 3 == 0 ? "3" : "1", "0101", "E" + std::to_string(k % 5), "d",
                      "PCS-1", "1")) {
      WriterChild::ReportCommitted("ins " + text);
    }
    // The kind and the E code repeat the expressions used in the insert, so the update addresses
    // the row just written.
    if (k % 2 == 0 && store->UdErrRecordInSent(time, k % 3 == 0 ? "3" : "1", "0101",
                                               "E" + std::to_string(k % 5))) {
      // Reporting comes after the write returned true, so a kill between the two leaves an
      // unreported row, never a reported one that was not written.
      WriterChild::ReportCommitted("sent " + text);
    }
  }
}

TEST(StatusLogPowerCutTest, KilledWriterLeavesSoundFilesWithEveryCommittedRow) {
  test::LogTestRoot root;
  StatusLogDataBase* store = StatusLogDataBase::GetInstance();

  test::KillRounds(root).Run(
      "StatusLogPowerCutTest.DISABLED_WriterChild", kRounds, 3,
      [&](int, const std::vector<std::string>& reports) {
        for (const std::string& line : reports) {
          const bool sent = line.rfind("sent ", 0) == 0;
          const std::string time = line.substr(sent ? 5 : 4);
          const std::string path = store->GetFilePath(*TimeStamp::CreateFromDateTimeString(time));
          EXPECT_EQ(SqliteProbe::IntegrityCheck(path), "ok") << line;
          // An "ins" line does not test the sent column, because the same row may have been marked
          // since.
          EXPECT_GE(SqliteProbe::Int(path, "SELECT count(*) FROM status_log WHERE time = '" + time +
                                               "'" + (sent ? " AND sent = 1" : "")),
                    1)
              << line;
        }
      });
}

}  // namespace
}  // namespace velk
