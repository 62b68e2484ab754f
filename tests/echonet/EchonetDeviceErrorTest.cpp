// The error state of one ECHONET device under a manual clock: the "TimeOut" communication error
// with its waiting and valid times, and the device errors of the error bits.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"
#include "devicedef/Variableinformation.h"
#include "echonet/EchonetDeviceError.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/ScopedTimeZone.h"

namespace velk {
namespace {

// An ECHONET device controller as its error state sees it.
class FakeDevice : public EchonetErrorOwner {
 public:
  // Both ids give the same text, so the bracketed 0105 in the log lines that Detections() and
  // Recoveries() count fits whichever of the two is printed.
  std::string GetDeviceKey() override { return "0105"; }
  std::string GetErrorPhysicalId() override { return "0105"; }
  // In milliseconds, while At() takes seconds: 300000 here is a wait of 300 on the scale of the
  // tests.
  int GetErrorWaitingTime() override { return 300000; }
  bool IsErrorNotifyTime() override { return valid_time; }
  TimeStamp GetCycleTime() override { return TimeStamp(); }

  // Public so that a test can close and reopen the notification window between two calls.
  bool valid_time = true;
};

// Level and code together make the key of a device error, which the log prints as [level:code]:
// Definition("1", "5") shows up as [1:5]. An empty level or code is set as it stands, which gives
// the incomplete definitions that detection has to pass over.
std::shared_ptr<Variableinformation> Definition(const std::string& level, const std::string& code) {
  auto definition = std::make_shared<Variableinformation>("err", "", 0, "", 0, "");
  definition->SetProperty("ErrLevel", level);
  definition->SetProperty("ErrCode", code);
  definition->SetProperty("ErrBit", "0");
  definition->SetProperty("Desc", "fault " + code);
  return definition;
}

class EchonetDeviceErrorTest : public ::testing::Test {
 protected:
  // The settings manager is shared by the whole process, so it is reset on both sides of a test:
  // before, against what an earlier suite left, and after, for the suites that follow.
  void SetUp() override { SystemSettingXmlManager::ResetForTest(); }
  void TearDown() override { SystemSettingXmlManager::ResetForTest(); }
  // Moves the clock to `seconds` after the start.
  void At(int seconds) { clock_->SetWallMicros(kStart + int64_t{seconds} * 1000000); }
  size_t Detections() { return log_->Count("[0105] Com err detect. err level[7] err cd[TimeOut]"); }
  size_t Recoveries() {
    return log_->Count("[0105] Com err recover detect. err level[7] err cd[TimeOut]");
  }

  // Microseconds, as the manual clock counts them. The factors must be 64 bits wide: the product
  // is about 1.7e15, and even an offset of 3000 seconds, 3e9 microseconds, is past what 32 bits
  // hold.
  static constexpr int64_t kStart = int64_t{1722470400} * 1000000;  // 2024-08-01 00:00 UTC
  test::ScopedTimeZone zone_{"UTC"};
  test::LogTestRoot root_;
  // Declared before scoped_clock_ because members are built in declaration order and scoped_clock_
  // is given this pointer. The fixture keeps its own share so that At() can move the time that
  // errors_ sees.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart);
  ScopedClock scoped_clock_{clock_};
  ScopedLogCapture log_;
  FakeDevice device_;
  EchonetDeviceError errors_;
};

TEST_F(EchonetDeviceErrorTest, TimeOutAfterTheWaitingTimeAndItsRecovery) {
  At(0);
  // The first failure only starts the wait. The call returns true just once, at the moment the
  // error is to be notified.
  EXPECT_FALSE(errors_.DetectCommunicationError(&device_));
  At(600);
  EXPECT_TRUE(errors_.DetectCommunicationError(&device_));
  At(1200);
  // The error has already been notified, so further failures stay silent and the count remains 1.
  EXPECT_FALSE(errors_.DetectCommunicationError(&device_));
  EXPECT_EQ(Detections(), 1u);
  At(1800);
  // Recovery has a wait of its own, which starts at this first success and not at the detection:
  // 2000 is 200 seconds into it and too early, 2400 is 600 seconds into it and enough.
  EXPECT_FALSE(errors_.RecoverCommunicationError(&device_));
  At(2000);
  EXPECT_FALSE(errors_.RecoverCommunicationError(&device_));
  EXPECT_EQ(Recoveries(), 0u);
  At(2400);
  EXPECT_TRUE(errors_.RecoverCommunicationError(&device_));
  At(3000);
  // With the error recovered, another success has nothing left to report.
  EXPECT_FALSE(errors_.RecoverCommunicationError(&device_));
  EXPECT_EQ(Recoveries(), 1u);
  EXPECT_EQ(Detections(), 1u);
}

TEST_F(EchonetDeviceErrorTest, ASuccessRestartsTheWaitForTheDetection) {
  At(0);
  errors_.DetectCommunicationError(&device_);
  At(200);
  // This success drops the start taken at 0, so the failure at 400 begins a new wait. At 650 only
  // 250 seconds of it have passed, although 650 have since the first failure. At 700 exactly 300
  // have passed, which is enough: the limit itself counts as reached.
  errors_.RecoverCommunicationError(&device_);
  At(400);
  EXPECT_FALSE(errors_.DetectCommunicationError(&device_));
  At(650);
  EXPECT_FALSE(errors_.DetectCommunicationError(&device_));
  At(700);
  EXPECT_TRUE(errors_.DetectCommunicationError(&device_));
  // And a failure restarts the wait for the recovery.
  At(800);
  errors_.RecoverCommunicationError(&device_);
  At(1000);
  // The failure cancels the recovery wait begun at 800, and the success at 1200 begins another:
  // 1450 is 250 seconds into it, 1500 is the full 300.
  errors_.DetectCommunicationError(&device_);
  At(1200);
  EXPECT_FALSE(errors_.RecoverCommunicationError(&device_));
  At(1450);
  EXPECT_FALSE(errors_.RecoverCommunicationError(&device_));
  At(1500);
  EXPECT_TRUE(errors_.RecoverCommunicationError(&device_));
}

TEST_F(EchonetDeviceErrorTest, NothingOutsideTheValidTimeButTheStartIsKept) {
  device_.valid_time = false;
  At(0);
  EXPECT_FALSE(errors_.DetectCommunicationError(&device_));
  At(600);
  EXPECT_FALSE(errors_.DetectCommunicationError(&device_));
  EXPECT_EQ(Detections(), 0u);
  device_.valid_time = true;
  At(601);
  // Only one second after the window opens the error is notified, which is possible only because
  // the start from 0 was kept while the window was closed.
  EXPECT_TRUE(errors_.DetectCommunicationError(&device_));
}

TEST_F(EchonetDeviceErrorTest, ADeviceErrorIsCreatedOnce) {
  const auto error15 = Definition("1", "5");
  At(0);
  errors_.DetectDeviceError(&device_, *error15);
  At(10);
  errors_.DetectDeviceError(&device_, *error15);
  EXPECT_EQ(log_->Count("Create ErrInf [1:5]"), 1u);
  // Definitions without level or code are passed over.
  errors_.DetectDeviceError(&device_, *Definition("", "5"));
  errors_.DetectDeviceError(&device_, *Definition("1", ""));
  // Counts the prefix without a key, so an entry created under an incomplete key such as [1:]
  // would show up here too.
  EXPECT_EQ(log_->Count("Create ErrInf ["), 1u);
}

TEST_F(EchonetDeviceErrorTest, PendingErrorsNotDetectedInARead) {
  At(0);
  errors_.DetectDeviceError(&device_, *Definition("1", "5"));
  // No defined bit is 1: nothing to offer.
  errors_.RecoverUndetectedErrors(&device_, nullptr);
  const VariableList none;
  errors_.RecoverUndetectedErrors(&device_, &none);
  const VariableList only27 = {Definition("2", "7")};
  // This list does hold a bit that is set, but no time has passed since the detection at 0, so the
  // pending [1:5] must stay.
  errors_.RecoverUndetectedErrors(&device_, &only27);
  EXPECT_EQ(log_->Count("Del ErrInf ["), 0u);
  // Never notified: it ends once the waiting time has passed since its detection.
  At(600);
  errors_.RecoverUndetectedErrors(&device_, &only27);
  EXPECT_EQ(log_->Count("Del ErrInf [1:5]"), 1u);
  // A second creation under the same key proves that the entry was really removed and not just
  // logged as removed; while it was pending, this call would create nothing.
  errors_.DetectDeviceError(&device_, *Definition("1", "5"));
  EXPECT_EQ(log_->Count("Create ErrInf [1:5]"), 2u);
}

TEST_F(EchonetDeviceErrorTest, RecoveryOfItsOwnBitRemovesThePendingError) {
  const auto error15 = Definition("1", "5");
  At(0);
  errors_.DetectDeviceError(&device_, *error15);
  At(600);
  // Here the definition of the pending error itself is handed over, unlike the calls that pass a
  // list of other bits. The detection that follows can log a second creation only if this call
  // took the entry away.
  errors_.RecoverDeviceError(&device_, *error15);
  errors_.DetectDeviceError(&device_, *error15);
  EXPECT_EQ(log_->Count("Create ErrInf [1:5]"), 2u);
  // Nothing is pending under a key never detected.
  errors_.RecoverDeviceError(&device_, *Definition("3", "9"));
}

}  // namespace
}  // namespace velk
