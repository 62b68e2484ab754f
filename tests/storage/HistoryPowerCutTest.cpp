/*
 * Checks that both history files survive a writer process being killed at work. The parent test
 * runs the disabled test as a child through KillRounds; the child inserts without end and reports
 * an insert only after it returned true. After each round the parent checks the integrity of both
 * files and looks up every reported row. A row stored but not yet reported when the kill comes is
 * no error, since only reported rows are looked up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/FileUtil.h"
#include "core/TimeStamp.h"
#include "storage/OCHistoryDatabase.h"
#include "storage/ORHistoryDatabase.h"
#include "support/KillRounds.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"
#include "support/WriterChild.h"

namespace velk {
namespace {

using test::SqliteProbe;
using test::WriterChild;

constexpr int kRounds = 20;
constexpr int kRowsPerBatch = 50;

// The child: inserts batches of output-control rows and relay events until it is killed, and
// reports each insert that returned true ("oc <first date>" or "or <date>").
TEST(HistoryPowerCutTest, DISABLED_WriterChild) {
  // Without this check, running the disabled tests directly would enter the endless loop below.
  if (!WriterChild::IsChild()) GTEST_SKIP() << "runs only as the writer child";
  OCHistoryDatabase* oc = OCHistoryDatabase::GetInstance();
  ORHistoryDatabase* relay = ORHistoryDatabase::GetInstance();
  // Rows far in the past, so they never collide with the present month's own rows; each round
  // and batch has its own seconds.
  const std::time_t base =
      TimeStamp::CreateFromDateTimeString("2000-01-01 00:00:00")->EpochSeconds() +
      static_cast<std::time_t>(WriterChild::Round()) * 10000000;
  for (int64_t k = 0;; ++k) {
    OCHistoryDatabase::RowList rows;
    for (int i = 0; i < kRowsPerBatch; ++i) {
      auto row = std::make_shared<OutputControlHistoryData>();
      // Batch k covers the seconds from 50k to 50k + 49 after the base, so no date repeats within
      // a round. Rounds lie 10000000 seconds apart, room for 200000 batches before one would reach
      // the next.
      row->date_ = TimeStamp(static_cast<std::time_t>(base + k * kRowsPerBatch + i)).ToString();
      // The remainder keeps the rate within 0 to 100.
      row->rate_ = static_cast<int>(k % 101);
      rows.push_back(row);
    }
    if (oc->InsertOutputControlHistory(rows)) WriterChild::ReportCommitted("oc " + rows[0]->date_);
    auto event = std::make_shared<OvgrRprHistoryData>();
    event->error_date_ = rows[0]->date_;
    // Cycles through types 1 to 3, the ones that reads return.
    event->error_type_ = 1 + static_cast<int>(k % 3);
    if (relay->InsertOvgrRprHistory({event})) {
      WriterChild::ReportCommitted("or " + event->error_date_);
    }
  }
}

TEST(HistoryPowerCutTest, KilledWriterLeavesSoundFilesWithEveryCommittedRow) {
  test::LogTestRoot root;
  const std::string ocPath = OCHistoryDatabase::GetInstance()->GetCurrentFilePath();
  const std::string orPath = ORHistoryDatabase::GetInstance()->GetCurrentFilePath();

  test::KillRounds(root).Run(
      "HistoryPowerCutTest.DISABLED_WriterChild", kRounds, 2,
      [&](int round, const std::vector<std::string>& reports) {
        EXPECT_EQ(SqliteProbe::IntegrityCheck(ocPath), "ok") << "round " << round;
        EXPECT_EQ(SqliteProbe::IntegrityCheck(orPath), "ok") << "round " << round;
        for (const std::string& line : reports) {
          // Both prefixes, "oc " and "or ", are three characters long, so the date starts at index
          // 3.
          const std::string date = line.substr(3);
          if (line.rfind("oc ", 0) == 0) {
            // The range includes the reported date and excludes the one 50 seconds later, so it
            // spans exactly one batch. Fewer than 50 rows would mean that a batch reported as
            // stored was only partly kept.
            EXPECT_EQ(SqliteProbe::Int(
                          ocPath, "SELECT count(*) FROM output_control_history WHERE date >= '" +
                                      date + "' AND date < datetime('" + date + "', '+" +
                                      std::to_string(kRowsPerBatch) + " seconds')"),
                      kRowsPerBatch)
                << line;
          } else {
            EXPECT_EQ(SqliteProbe::Int(orPath,
                                       "SELECT count(*) FROM ovgr_rpr_history WHERE "
                                       "error_date = '" +
                                           date + "'"),
                      1)
                << line;
          }
        }
      });
}

}  // namespace
}  // namespace velk
