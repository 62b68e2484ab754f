/*
 * Kills a process in the middle of its database writes, over several rounds, and checks what is
 * left on disk. The disabled test is the writer: the parent test passes its name to KillRounds,
 * and it loops until it is killed. It reports the time of a power sample once the store has
 * confirmed it. After each round the parent checks the integrity of the database files and looks
 * up each reported sample.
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
#include "storage/CalendarThresholdDatabase.h"
#include "storage/CombinedPowerHistoryDatabase.h"
#include "storage/EchonetDeviceLogDatabase.h"
#include "storage/NodCountDatabase.h"
#include "support/KillRounds.h"
#include "support/LogTestRoot.h"
#include "support/SqliteProbe.h"
#include "support/WriterChild.h"

namespace velk {
namespace {

using test::SqliteProbe;
using test::WriterChild;

constexpr int kRounds = 20;

// The child: writes every small store in turn until it is killed, and reports each
// combined-power sample whose insert returned true.
TEST(SmallStoresPowerCutTest, DISABLED_WriterChild) {
  // The loop below has no end, so a plain run with disabled tests switched on would hang without
  // this check.
  if (!WriterChild::IsChild()) GTEST_SKIP() << "runs only as the writer child";
  auto* power = CombinedPowerHistoryDatabase::GetInstance();
  auto* nod = NodCountDatabase::GetInstance();
  auto* calendar = CalendarThresholdDatabase::GetInstance();
  auto* echonet = EchonetDeviceLogDatabase::GetInstance();
  // Sample times must be unique, so each round number has its own stretch of 1000000 seconds:
  // round 2 starts 2000000 seconds after the base date. Each pass of the loop uses one second of
  // it.
  const std::time_t base =
      TimeStamp::CreateFromDateTimeString("2030-01-01 00:00:00")->EpochSeconds() +
      static_cast<std::time_t>(WriterChild::Round()) * 1000000;
  for (int64_t k = 0;; ++k) {
    const TimeStamp t(static_cast<std::time_t>(base + k));
    // The report must follow the insert. A kill between the two leaves a stored sample unreported,
    // which the parent does not mind; the other order could report a sample that was never stored.
    if (power->InsertHistory(t, std::to_string(k))) WriterChild::ReportCommitted(t.ToString());
    nod->SetNodCount(static_cast<int32_t>(k % 1000), static_cast<int32_t>(k));
    CalendarThresholdDatabase::List days;
    for (int d = 0; d < 40; ++d) {
      auto day = std::make_shared<CalendarThreshold>();
      // This gives 20301000 to 20301039: distinct keys of eight digits, though not all of them are
      // calendar days.
      day->date_ = "2030" + std::to_string(1000 + d);
      day->threshold_ = static_cast<double>(k);
      days.push_back(day);
    }
    // Delete and insert are separate calls, and a kill between them can leave the calendar empty.
    // The parent therefore checks this file for integrity and not for its rows.
    calendar->DeleteCalendarThresholdData();
    calendar->InsertCalendarThresholdBulkData(days);
    echonet->InsertDat({"0279", "000005", "SN", "E0", std::to_string(k), t.ToCompactString()});
  }
}

TEST(SmallStoresPowerCutTest, KilledWriterLeavesSoundFilesWithEveryCommittedSample) {
  test::LogTestRoot root;
  const std::vector<std::string> dirs = {FileUtil::GetInstance()->GetOfsDbDir(),
                                         FileUtil::GetInstance()->GetOutputControlHistoryDbDir(),
                                         FileUtil::GetInstance()->GetEchonetDeviceLogDbDir()};
  const std::string power = CombinedPowerHistoryDatabase::GetInstance()->GetFilePath();

  test::KillRounds(root).Run(
      "SmallStoresPowerCutTest.DISABLED_WriterChild", kRounds, 1,
      [&](int round, const std::vector<std::string>& reports) {
        for (const std::string& dir : dirs) {
          for (const std::string& name : FileUtil::ListDirectory(dir)) {
            // The length is tested first because size() - 3 would wrap around for a shorter name
            // and compare would throw. Journal files have another ending and are skipped.
            if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0) continue;
            EXPECT_EQ(SqliteProbe::IntegrityCheck(dir + "/" + name), "ok")
                << name << " round " << round;
          }
        }
        for (const std::string& time : reports) {
          // The time is the primary key, so the count is 0 or 1, and 0 means that a confirmed
          // sample was lost.
          EXPECT_EQ(SqliteProbe::Int(power,
                                     "SELECT count(*) FROM combined_power_history WHERE "
                                     "time = '" +
                                         time + "'"),
                    1)
              << time;
        }
      });
}

}  // namespace
}  // namespace velk
