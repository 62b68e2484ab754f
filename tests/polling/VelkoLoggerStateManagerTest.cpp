// The reverse-power-flow state: detection, clearing, and the checks of the state index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "polling/VelkoLoggerStateManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "support/CloseLogs.h"
#include "support/FileEnvironment.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

const char kTag[] = "VelkLStMgr";

// Sets up one root for all tests of the file. The root has to exist before the file and settings
// singletons are reset, because they find their files below it.
class RootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = new test::TempRoot();
    FileUtil::GetInstance()->ResetForTest();
    LoggerSettingXmlManager::GetInstance()->ReloadForTest();
  }
  // The manager's construction opened the log files: they get their last drain, then the
  // root goes.
  void TearDown() override {
    test::CloseAllLogs();
    delete root_;
    root_ = nullptr;
  }
  test::TempRoot* root_ = nullptr;
};
// Registered while the program's globals are initialised, so the root is in place before a test
// first asks for the manager.
const auto* const kEnvironment = test::AddFileEnvironment(__FILE__, new RootEnvironment);

class VelkoLoggerStateManagerTest : public ::testing::Test {
 protected:
  VelkoLoggerStateManager* manager() { return VelkoLoggerStateManager::GetInstance(); }
  // The manager is shared by all tests of the process, and some leave it in state 3. Clearing it
  // first makes each test start from 0 in whatever order they run.
  void SetUp() override {
    manager()->ClearBackwardFlow();
    ASSERT_EQ(manager()->GetBackwardFlowState(), 0);
  }
  static size_t Count(ScopedLogCapture& log, const std::string& message) {
    size_t n = 0;
    // The whole message must match, not a part of it. The comparison adds 1 for a match and 0
    // otherwise.
    for (const auto& line : log->Lines()) n += (line.tag == kTag && line.message == message);
    return n;
  }
};

TEST_F(VelkoLoggerStateManagerTest, StateTablesAnswerOnlyForValidStates) {
  struct Case {
    int32_t state;
    bool flag;
    bool stop;
  };
  // Valid states run from 0 to 3. The values -1 and 4 lie just outside both ends, where a lookup
  // without a range check would leave the table.
  const std::vector<Case> cases = {{-1, false, false},  {0, true, true},  {1, true, false},
                                   {2, true, false},    {3, false, true}, {4, false, false},
                                   {1000, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(manager()->IsStateFlagSet(c.state), c.flag) << c.state;
    EXPECT_EQ(manager()->IsStopOutput(c.state), c.stop) << c.state;
  }
}

TEST_F(VelkoLoggerStateManagerTest, DetectNoneChangesNothing) {
  ScopedLogCapture log;
  manager()->DetectBackwardFlow(0);
  EXPECT_TRUE(log->Contains(kLogLevelD, kTag, "DetectBackwardFlow return NONE"));
  EXPECT_EQ(manager()->GetBackwardFlowState(), 0);
}

TEST_F(VelkoLoggerStateManagerTest, InvalidStatesAreRefused) {
  // Both ways of changing the state must refuse these values, so the state is read after each of
  // the two calls.
  for (int32_t value : {-3, 4, 99}) {
    manager()->DetectBackwardFlow(value);
    EXPECT_EQ(manager()->GetBackwardFlowState(), 0) << value;
    manager()->SetBackwardFlowState(value);
    EXPECT_EQ(manager()->GetBackwardFlowState(), 0) << value;
  }
}

TEST_F(VelkoLoggerStateManagerTest, SecondDetectionRepeatsTheWorkWithoutAStateChange) {
  ScopedLogCapture log;
  manager()->DetectBackwardFlow(3);
  manager()->DetectBackwardFlow(3);
  EXPECT_EQ(manager()->GetBackwardFlowState(), 3);
  EXPECT_EQ(Count(log, "Backward Flow St chg [0] -> [3]"), 1u);
  EXPECT_EQ(Count(log, "DetectBackwardFlow [3] was detected."), 2u);
  EXPECT_EQ(Count(log, "DetectBackwardFlow return End"), 2u);
  // State 3 has no flag but does stop the output, as the table test shows.
  EXPECT_FALSE(manager()->IsStateFlagSet(manager()->GetBackwardFlowState()));
}

TEST_F(VelkoLoggerStateManagerTest, ClearResetsTheStateOnce) {
  manager()->DetectBackwardFlow(3);
  // The capture starts after the detection, so it holds nothing but the lines of the two clears.
  // The second clear finds the state at 0 already and logs no change.
  ScopedLogCapture log;
  manager()->ClearBackwardFlow();
  EXPECT_EQ(manager()->GetBackwardFlowState(), 0);
  manager()->ClearBackwardFlow();
  EXPECT_EQ(Count(log, "Backward Flow St chg [3] -> [0]"), 1u);
}

}  // namespace
}  // namespace velk
