/*
 * Pins the exact text of a sample of the shared string constants, and checks that equal text does
 * not make two names one object and that the constants can be read before main starts. The vector
 * at namespace scope copies four of them during static initialisation, and the last test looks at
 * that copy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringConst.h"
#include "core/StringConstDeviceAccess.h"
#include "core/StringConstDeviceKind.h"
#include "core/StringConstLog.h"
#include "core/StringConstStatus.h"

namespace velk {
namespace {

// Built during static initialisation from the shared constants, as command tables and the
// like are: it must see them already built.
const std::vector<std::string> kBuiltFromConstants = {kAppVersion, kCommandNameRestart,
                                                      kDeviceKindPvPcs, kLogLetterV};

TEST(StringConstTest, ValuesThatOtherModulesRelyOn) {
  EXPECT_EQ(kAppVersion, "20260819_qdx");
  EXPECT_EQ(kStringConstSample, "kStringConstSample");
  EXPECT_EQ(kEmptyString, "");
  EXPECT_EQ(kCrLf, "\r\n");
  EXPECT_EQ(kDevGroupCode102, "102");
  EXPECT_EQ(kCommandNameControlPcsCollectivelyForOm, "ControlPcsCollectivelyForOM");
  EXPECT_EQ(kDevDefJudgeCompareNotBoolValue, "lggrdev:CompareNotBoolValue");
  EXPECT_EQ(kEchonetDevDefKeyRootPath, "/lggrdev:EchonetLiteDevices");
  EXPECT_EQ(kDeviceKindOfsTypePath,
            "lggrdev:Devices/lggrdev:Device/lggrdev:DeviceInfo/"
            "lggrdev:OutputFluctuationSuppressionType");
  EXPECT_EQ(kLogLineTimeFormatMillis, "%Y-%m-%d %H:%M:%S.%i");
}

TEST(StringConstTest, RepeatedValuesAreSeparateConstants) {
  EXPECT_EQ(kChannelKeyChannelNo, "no");
  EXPECT_EQ(kChannelKeyAddressNo, "no");
  // Compares addresses, not text: both hold "no", yet a change to one must not alter the other.
  EXPECT_NE(&kChannelKeyChannelNo, &kChannelKeyAddressNo);
  EXPECT_EQ(kHistoryAttrOrHistoryRecoverDate, "recover_date");
  EXPECT_EQ(kStringSensorKeyStringGroupNo, kStringSensorKeyMeasureModuleNo);
}

TEST(StringConstTest, ReadyDuringStaticInitialisation) {
  // A constant constructed after the vector would have been read too early, and its entry could
  // not be relied on to match.
  EXPECT_EQ(kBuiltFromConstants,
            (std::vector<std::string>{"20260819_qdx", "Restart", "PV-PCS", "V"}));
}

}  // namespace
}  // namespace velk
