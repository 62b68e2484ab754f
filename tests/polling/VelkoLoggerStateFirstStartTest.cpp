// The reverse-power-flow state created during the first start: the relay events the previous
// run left open are closed with the start time, marked not sent, and the state starts at 0.
// A program of its own, because the state is created once per process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "polling/VelkoLoggerStateManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "storage/ORHistoryDatabase.h"
#include "support/CloseLogs.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

const char kTag[] = "VelkLStMgr";

// The daemon's top during its start-up sequence.
class StartingDaemon : public DaemonServices {
 public:
  bool IsFirstStart() const override { return true; }
};

TEST(VelkoLoggerStateFirstStartTest, OpenEventsGetTheStartTimeAndAreMarkedNotSent) {
  test::TempRoot root;
  FileUtil::GetInstance()->ResetForTest();
  LoggerSettingXmlManager::GetInstance()->ReloadForTest();
  ScopedClock clock(std::make_shared<ManualClock>());
  auto* manual = static_cast<ManualClock*>(Clock::Get().get());
  manual->SetWallSeconds(1768471200);  // 2026-01-15 10:00:00 UTC
  StartingDaemon daemon;
  DaemonServices::Install(&daemon);

  ORHistoryDatabase* database = ORHistoryDatabase::GetInstance();
  auto open = std::make_shared<OvgrRprHistoryData>();
  open->error_date_ = "2026-01-15 09:00:00";
  open->error_type_ = 1;
  open->sent_ = true;
  auto closed = std::make_shared<OvgrRprHistoryData>();
  closed->error_date_ = "2026-01-15 08:00:00";
  closed->error_type_ = 2;
  closed->recover_date_ = "2026-01-15 08:30:00";
  closed->sent_ = true;
  ASSERT_TRUE(database->InsertOvgrRprHistory({open, closed}));

  manual->SetWallSeconds(1768478400);  // 2026-01-15 12:00:00 UTC, the start
  {
    ScopedLogCapture log;
    VelkoLoggerStateManager* manager = VelkoLoggerStateManager::GetInstance();
    EXPECT_EQ(manager->GetBackwardFlowState(), 0);
    EXPECT_TRUE(log->Contains(kLogLevelI, kTag, "Restore Backward flow st [0]"));
    EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "In Ct Clear DB insert"));
    EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "In Ct Clear Cloud snd"));
    EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "Clear Backward flow state [0]"));
  }

  ORHistoryDatabase::RowList rows;
  database->SelectOvgrRprHistoryNonSetRecoverDate(rows);
  EXPECT_TRUE(rows.empty());
  rows.clear();
  database->SelectOvgrRprHistorySentFlagFalse(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->error_date_, "2026-01-15 09:00:00");
  EXPECT_EQ(rows[0]->recover_date_, "2026-01-15 12:00:00");

  DaemonServices::Install(nullptr);
  test::CloseAllLogs();
}

}  // namespace
}  // namespace velk
