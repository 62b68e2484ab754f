// LoggingManager's restore of the errors left open by the previous run: the status log rows of
// the last fourteen days, paired error by recovery.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "polling/LoggingManager.h"
#include "storage/StatusLogDataBase.h"
#include "support/CloseLogs.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

class LoggingManagerErrorsTest : public ::testing::Test {
 protected:
  void TearDown() override { test::CloseAllLogs(); }
  static LoggingManager* manager() { return LoggingManager::GetInstance(); }
  test::TempRoot root_;
};

TEST_F(LoggingManagerErrorsTest, UnrecoveredErrorsPairErrorsWithTheirRecoveries) {
  auto* db = StatusLogDataBase::GetInstance();
  const auto now = TimeStamp::Now();
  std::filesystem::create_directories(std::filesystem::path(db->GetFilePath(*now)).parent_path());
  // Minutes in the past, well clear of the reading's "now".
  auto at = [&now](int minutesAgo) {
    auto time = std::make_shared<TimeStamp>(*now);
    time->Add(Poco::Timespan::MINUTES, -minutesAgo);
    return time;
  };
  // Closed by its recovery.
  ASSERT_TRUE(db->Insert(*at(50), "1", "0101", "E01", "d", "PCS-1", "1"));
  ASSERT_TRUE(db->Insert(*at(40), "R1", "0101", "E01", "d", "PCS-1", "1"));
  // A recovery with another detail does not close it.
  ASSERT_TRUE(db->Insert(*at(30), "2", "0102", "E02", "a", "PCS-2", "2"));
  ASSERT_TRUE(db->Insert(*at(20), "R2", "0102", "E02", "b", "PCS-2", "2"));
  // The analog input error opened and closed by any recovery of "anlg1".
  ASSERT_TRUE(db->Insert(*at(15), "7", "0000", "A1", "", "anlg1", ""));
  ASSERT_TRUE(db->Insert(*at(14), "R7", "0000", "A9", "", "anlg1", ""));
  // An output-control daemon error left open.
  ASSERT_TRUE(db->Insert(*at(10), "9", "0101", "OC1", "", "velkocd", ""));
  // Before 00:00 fourteen days ago: ignored.
  ASSERT_TRUE(db->Insert(*now->DayStartPlusDays(-15), "1", "0201", "E09", "", "Irr-1", "3"));

  ScopedLogCapture log;
  manager()->LoadUnrecoveredErrFromDatBase();
  EXPECT_TRUE(log->ContainsText(
      "LoadUnrecoveredErrFromDatBase : dev err loaded. 1,2:1 analog:0 velkocd:1"));
  const auto open = manager()->GetUnrecoveredErrors();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->physical_id_, "0102");
  EXPECT_TRUE(manager()->GetVelkocdErrorState());
  EXPECT_EQ(manager()->GetLastVelkocdError().error_code_, "OC1");
  EXPECT_FALSE(manager()->GetAnalogError());
}

TEST_F(LoggingManagerErrorsTest, AnEmptyLogKeepsWhatWasLoaded) {
  ScopedLogCapture log;
  manager()->LoadUnrecoveredErrFromDatBase();
  EXPECT_TRUE(log->Contains(kLogLevelI, LoggingManager::kLogTag,
                            "LoadUnrecoveredErrFromDatBase : dev no err."));
}

}  // namespace
}  // namespace velk
