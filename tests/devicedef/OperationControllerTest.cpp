// The operation cursor of a device sequence and the current operation of a mode.

#include <gtest/gtest.h>

#include <vector>

#include "devicedef/OperationController.h"

namespace velk {
namespace {

// Checks that the cursor hands out ids in order and starts again after the last, and how laps,
// retries and failed entries are counted beside it. A lap counts as soon as the last id is handed
// out, so with a single id both Reset and Next add one.
TEST(OperationControllerTest, OneIdWrapsAtOnce) {
  OperationController controller({7});
  EXPECT_EQ(controller.Reset(), 7);
  EXPECT_EQ(controller.GetLapCount(), 1);
  EXPECT_EQ(controller.Next(), 7);
  EXPECT_EQ(controller.GetLapCount(), 2);
  controller.ClearLapCount();
  EXPECT_EQ(controller.GetLapCount(), 0);
}

TEST(OperationControllerTest, ThreeIdsInOrder) {
  OperationController controller({1, 2, 3});
  EXPECT_EQ(controller.Next(), 1);
  EXPECT_EQ(controller.Next(), 2);
  EXPECT_EQ(controller.Next(), 3);
  EXPECT_EQ(controller.GetLapCount(), 1);
  EXPECT_EQ(controller.Next(), 1);
  // Reset itself hands out the first id, so the following Next gives the second one, not the first
  // again.
  EXPECT_EQ(controller.Reset(), 1);
  EXPECT_EQ(controller.Next(), 2);
}

TEST(OperationControllerTest, Retries) {
  OperationController controller({1});
  EXPECT_TRUE(controller.HasRetryLimit());
  EXPECT_FALSE(controller.IsRetryFull());
  controller.IncrementRetry();
  // One increment is enough to reach the limit here.
  EXPECT_TRUE(controller.IsRetryFull());
  controller.ClearRetry();
  EXPECT_FALSE(controller.IsRetryFull());
}

TEST(OperationControllerTest, FailedEntries) {
  OperationController controller({1, 2, 1});
  controller.Next();
  controller.SetCurrentFailed(true);  // the second entry
  EXPECT_TRUE(controller.IsAnyFailed());
  controller.SetFailed(false, 1);  // entries of id 1, then the one under the cursor
  EXPECT_FALSE(controller.IsAnyFailed());
  controller.SetFailed(true, 1);
  EXPECT_TRUE(controller.IsAnyFailed());
}

// With no entries the cursor answers -1, and marking the current entry as failed has no effect.
TEST(OperationControllerTest, NoEntries) {
  OperationController controller({});
  EXPECT_EQ(controller.Next(), -1);
  EXPECT_EQ(controller.Reset(), -1);
  controller.SetCurrentFailed(true);
  EXPECT_FALSE(controller.IsAnyFailed());
}

TEST(CurrentOperationTest, SetAndRead) {
  CurrentOperation current;
  // -1 stands for no operation until Set is called.
  EXPECT_EQ(current.GetOperationId(), -1);
  EXPECT_FALSE(current.IsFromCondition());
  current.Set(4, true);
  EXPECT_EQ(current.GetOperationId(), 4);
  EXPECT_TRUE(current.IsFromCondition());
}

}  // namespace
}  // namespace velk
