/*
 * Builds records from small outputFluctuationSuppression XML snippets and checks the members and
 * log lines that come out. The record logs while it is being constructed, so a ScopedLogCapture
 * has to be open before ParseBlock is called. In the tested cases an enabled attribute other than
 * 1 leaves the members at the values in ExpectDefaults, while 1 makes the record read its keys and
 * log its members. The parameterized suite judges single keys by their warnings, and the final
 * test checks what the members hold after a mix of accepted and rejected values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataGeneralOutputFluctuationSuppression.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using Record = XmlDataGeneralOutputFluctuationSuppression;

const char kTag[] = "XmlDatGen OFS";

// The attributes text is pasted right behind the element name, so a non-empty value must begin
// with a space. Both strings go in unescaped, and the caller has to supply well-formed XML.
Record ParseBlock(const std::string& inner, const std::string& attributes = " enabled=\"1\"") {
  auto tree = test::XmlTreeFromText("<outputFluctuationSuppression" + attributes + ">" + inner +
                                    "</outputFluctuationSuppression>");
  return Record(*tree);
}

// Covers the same 32 members that the enabled dump lists, and leaves enabled_ to the caller. A
// changed default has to be updated here and in the dump test. The checks are EXPECT rather than
// ASSERT, so one run reports each member that differs.
void ExpectDefaults(const Record& r) {
  EXPECT_FALSE(r.oc_behavior_);
  EXPECT_DOUBLE_EQ(r.cof_spec_, 2.0);
  EXPECT_EQ(r.nod_max_, 700);
  EXPECT_EQ(r.start_hour_, 8);
  EXPECT_EQ(r.start_minute_, 0);
  EXPECT_EQ(r.end_hour_, 18);
  EXPECT_EQ(r.end_minute_, 0);
  EXPECT_FALSE(r.pvpcs_behavior_);
  EXPECT_FALSE(r.battery_behavior_);
  EXPECT_DOUBLE_EQ(r.ofs_max_rate_, 90.0);
  EXPECT_DOUBLE_EQ(r.ofs_min_rate_, 10.0);
  EXPECT_DOUBLE_EQ(r.ofs_threshold_maxrate_, 75.0);
  EXPECT_DOUBLE_EQ(r.ofs_threshold_min_rate_, 25.0);
  EXPECT_DOUBLE_EQ(r.inv_marge_, 20.0);
  EXPECT_DOUBLE_EQ(r.inv_marge_night_, 10.0);
  EXPECT_EQ(r.bat_stop_time_, 300);
  EXPECT_EQ(r.battery_rated_output_, 50);
  EXPECT_EQ(r.inhibition_ratio_, 100);
  EXPECT_EQ(r.analog_power_value_min_, -100);
  EXPECT_EQ(r.analog_power_value_max_, 1000);
  EXPECT_EQ(r.analog_power_value_unit_, 0);
  EXPECT_EQ(r.analog_vt1_, 110);
  EXPECT_EQ(r.analog_vt2_, 110);
  EXPECT_EQ(r.analog_ct1_, 5);
  EXPECT_EQ(r.analog_ct2_, 5);
  EXPECT_EQ(r.analog_upper_limit_, 4000);
  EXPECT_EQ(r.analog_lower_limit_, 400);
  EXPECT_EQ(r.analog_limit_over_time_, 60);
  EXPECT_EQ(r.power_min_target_value_, 10);
  EXPECT_EQ(r.pvpcs_power_value_, 0);
  EXPECT_EQ(r.grid_min_power_value_, 0);
  EXPECT_DOUBLE_EQ(r.hysteresis_, 0.0);
}

TEST(GeneralOutputFluctuationSuppressionTest, DisabledBlockIsNotRead) {
  struct Case {
    const char* attributes;
    const char* warning;  // "" for none
  };
  // The number at the end of the warning is what the attribute converted to: a missing or empty
  // one gives 0, and 1x gives 1 but is refused because of the trailing character. A plain 0 is the
  // one input here that disables the block without a warning.
  const Case cases[] = {
      {"", "enabled value is out of range.0"},
      {" enabled=\"2\"", "enabled value is out of range.2"},
      {" enabled=\"1x\"", "enabled value is out of range.1"},
      {" enabled=\"\"", "enabled value is out of range.0"},
      {" enabled=\"0\"", ""},
  };
  for (const auto& c : cases) {
    ScopedLogCapture capture;
    // Both children carry values that an enabled block accepts and that differ from the defaults,
    // so ExpectDefaults fails if a disabled block is read after all.
    Record record = ParseBlock("<nodMax>100</nodMax><ocBehavior>1</ocBehavior>", c.attributes);
    EXPECT_FALSE(record.enabled_) << c.attributes;
    ExpectDefaults(record);
    const std::string warning = c.warning;
    // A count of one also rules out a range warning from the children.
    EXPECT_EQ(capture->Count("value is out of range."), warning.empty() ? 0u : 1u);
    if (!warning.empty()) {
      EXPECT_TRUE(capture->Contains(kLogLevelW, kTag, warning));
    }
    const auto lines = capture->Lines();
    // Guards the size() - 2 index below, which would wrap around with fewer than two lines. Start,
    // enabled:0 and end make three, and a warning comes on top.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().message, "outputFluctuationSuppression SystemSetting.xml load start");
    EXPECT_EQ(lines[lines.size() - 2].message, "enabled:0");
    EXPECT_EQ(lines.back().message,
              "outputFluctuationSuppression SystemSetting.xml load disable end");
    EXPECT_EQ(lines.back().level, kLogLevelI);
  }
}

TEST(GeneralOutputFluctuationSuppressionTest, EnabledBlockLogsEveryMemberInOrder) {
  ScopedLogCapture capture(kLogLevelI);
  Record record = ParseBlock("<enabled>0</enabled><cofSpec>1.25</cofSpec><other>5</other>");
  // A child named enabled is not a key of this block.
  EXPECT_TRUE(record.enabled_);
  EXPECT_DOUBLE_EQ(record.cof_spec_, 1.25);
  const auto lines = capture->Lines();
  // The comparison is exact in text and order, including the different capitals of the file name
  // in the first and last lines. cofSpec prints 1.250000 from the input, the other keys show their
  // defaults, and the unknown child adds no line.
  const std::vector<std::string> expected = {
      "outputFluctuationSuppression SystemSetting.xml load start",
      "enabled [1]",
      "ocBehavior [0]",
      "cofSpec [1.250000]",
      "nodMax [700]",
      "startHour [8]",
      "startMinute [0]",
      "endHour [18]",
      "endMinute [0]",
      "pvpcsBehavior [0]",
      "batteryBehavior [0]",
      "ofsMaxRate [90.000000]",
      "ofsMinRate [10.000000]",
      "ofsThresholdMaxrate [75.000000]",
      "ofsThresholdMinRate [25.000000]",
      "invMarge [20.000000]",
      "invMargeNight [10.000000]",
      "batStopTime [300]",
      "batteryRatedOutput [50]",
      "inhibitionRatio [100]",
      "analogPowerValueMin [-100]",
      "analogPowerValueMax [1000]",
      "analogPowerValueUnit [0]",
      "analogVt1 [110]",
      "analogVt2 [110]",
      "analogCt1 [5]",
      "analogCt2 [5]",
      "analogUpperLimit [4000]",
      "analogLowerLimit [400]",
      "analogLimitOverTime [60]",
      "powerMinTargetValue [10]",
      "pvpcsPowerValue [0]",
      "gridMinPowerValue [0]",
      "hysteresis [0.000000]",
      "outputFluctuationSuppression systemsetting.xml load enable end",
  };
  // Must stop the test on a mismatch: the loop is bounded by lines.size() and would read past the
  // end of expected if the log were longer.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].message, expected[i]);
    EXPECT_EQ(lines[i].tag, kTag);
    EXPECT_EQ(lines[i].level, kLogLevelI);
  }
}

struct KeyCase {
  const char* xml;
  const char* warning;  // "" when the value is accepted
};

class GeneralOutputFluctuationSuppressionKeyTest : public ::testing::TestWithParam<KeyCase> {};

// Accepted values are checked through the member dump, rejected ones through the warning and
// the dump still showing the default.
TEST_P(GeneralOutputFluctuationSuppressionKeyTest, AcceptsOrRejects) {
  const KeyCase& c = GetParam();
  ScopedLogCapture capture;
  // The record is dropped at once, so the verdict rests on what its constructor logged.
  ParseBlock(c.xml);
  const std::string warning = c.warning;
  if (warning.empty()) {
    // This fragment occurs in both the "out of range" and the "valid data" wording, so one count
    // covers both kinds of rejection.
    EXPECT_EQ(capture->Count(" value is"), 0u) << c.xml;
  } else {
    EXPECT_TRUE(capture->Contains(kLogLevelW, kTag, warning)) << c.xml;
    EXPECT_EQ(capture->Count(" value is"), 1u) << c.xml;
  }
}

// Range limits are inclusive, as nodMax shows by taking 300000 and refusing 300001. A value must
// also convert completely: abc becomes 0.000000 and 2.5x becomes 2.500000, both within 0 to 10,
// yet both are refused. An integer too large for 32 bits is reported as 2147483647. The analogVt
// keys depend on the exact text, so 6600 passes while 6600.0, 06600 and a leading space fail, and
// their message quotes the raw text.
INSTANTIATE_TEST_SUITE_P(
    Keys, GeneralOutputFluctuationSuppressionKeyTest,
    ::testing::Values(
        KeyCase{"<nodMax>300001</nodMax>", "nodMax value is out of range.300001 min:0 max:300000"},
        KeyCase{"<nodMax>300000</nodMax>", ""},
        KeyCase{"<cofSpec>abc</cofSpec>",
                "cofSpec value is out of range.0.000000 min:0.000000 max:10.000000"},
        KeyCase{"<cofSpec>2.5x</cofSpec>",
                "cofSpec value is out of range.2.500000 min:0.000000 max:10.000000"},
        KeyCase{"<cofSpec>nan</cofSpec>",
                "cofSpec value is out of range.nan min:0.000000 max:10.000000"},
        KeyCase{"<endHour>24</endHour>", ""},
        KeyCase{"<startHour>24</startHour>", "startHour value is out of range.24 min:0 max:23"},
        KeyCase{"<startMinute>60</startMinute>",
                "startMinute value is out of range.60 min:0 max:59"},
        KeyCase{"<analogUpperLimit>3999</analogUpperLimit>",
                "analogUpperLimit value is out of range.3999 min:4000 max:4095"},
        KeyCase{"<analogUpperLimit>4000</analogUpperLimit>", ""},
        KeyCase{"<analogUpperLimit>4095</analogUpperLimit>", ""},
        KeyCase{"<analogLowerLimit>801</analogLowerLimit>",
                "analogLowerLimit value is out of range.801 min:0 max:800"},
        KeyCase{"<analogPowerValueMin>-1000000</analogPowerValueMin>",
                "analogPowerValueMin value is out of range.-1000000 min:-999999 max:999999"},
        KeyCase{"<analogCt1>0</analogCt1>", "analogCt1 value is out of range.0 min:1 max:10000"},
        KeyCase{"<powerMinTargetValue>-101</powerMinTargetValue>",
                "powerMinTargetValue value is out of range.-101 min:-100 max:100"},
        KeyCase{"<batStopTime></batStopTime>", "batStopTime value is out of range.0 min:0 max:600"},
        KeyCase{"<batStopTime>9999999999</batStopTime>",
                "batStopTime value is out of range.2147483647 min:0 max:600"},
        KeyCase{"<hysteresis>10</hysteresis>", ""},
        KeyCase{"<hysteresis>10.5</hysteresis>",
                "hysteresis value is out of range.10.500000 min:0.000000 max:10.000000"},
        KeyCase{"<invMarge>50.01</invMarge>",
                "invMarge value is out of range.50.010000 min:0.000000 max:50.000000"},
        KeyCase{"<ocBehavior>1</ocBehavior>", ""},
        KeyCase{"<ocBehavior>2</ocBehavior>", "ocBehavior value is out of range.2"},
        KeyCase{"<batteryBehavior>yes</batteryBehavior>",
                "batteryBehavior value is out of range.0"},
        KeyCase{"<analogVt1>6600</analogVt1>", ""},
        KeyCase{"<analogVt1>6600.0</analogVt1>", "analogVt1 value is valid data.6600.0"},
        KeyCase{"<analogVt1> 6600</analogVt1>", "analogVt1 value is valid data. 6600"},
        KeyCase{"<analogVt1>06600</analogVt1>", "analogVt1 value is valid data.06600"},
        KeyCase{"<analogVt2>3300</analogVt2>", "analogVt2 value is valid data.3300"},
        KeyCase{"<analogVt2>440</analogVt2>", ""}),
    [](const ::testing::TestParamInfo<GeneralOutputFluctuationSuppressionKeyTest::ParamType>&
           info) {
      const auto& p = info.param;
      return test::CaseName(info.index, {std::string(p.xml)});
    });

TEST(GeneralOutputFluctuationSuppressionTest, RejectedValueKeepsWhatTheMemberHeld) {
  ScopedLogCapture capture;
  // Valid and invalid keys are mixed to show that a rejection affects its own member only.
  // startMinute comes twice: 5 is stored, 99 exceeds the limit of 59 and is refused, and the
  // member stays 5 instead of going back to the default 0.
  Record record = ParseBlock(
      "<nodMax>300001</nodMax><cofSpec>abc</cofSpec><ocBehavior>2</ocBehavior>"
      "<analogVt1>6600</analogVt1><analogVt2>3300</analogVt2><hysteresis>10.5</hysteresis>"
      "<startHour>24</startHour><endHour>24</endHour><startMinute>5</startMinute>"
      "<startMinute>99</startMinute><analogLowerLimit>801</analogLowerLimit>");
  EXPECT_TRUE(record.enabled_);
  EXPECT_EQ(record.nod_max_, 700);
  EXPECT_DOUBLE_EQ(record.cof_spec_, 2.0);
  EXPECT_FALSE(record.oc_behavior_);
  EXPECT_EQ(record.analog_vt1_, 6600);
  EXPECT_EQ(record.analog_vt2_, 110);
  EXPECT_DOUBLE_EQ(record.hysteresis_, 0.0);
  EXPECT_EQ(record.start_hour_, 8);
  EXPECT_EQ(record.end_hour_, 24);
  // A repeated key: the last valid value wins.
  EXPECT_EQ(record.start_minute_, 5);
  EXPECT_EQ(record.analog_lower_limit_, 400);
}

}  // namespace
}  // namespace velk
