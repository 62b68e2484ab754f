/*
 * Feeds small XML snippets to the frequency reserve and battery mode records, then checks the
 * resulting fields and the log lines written during the parse. ParseFcr and ParseBmc wrap the
 * inner XML in the block element, build a tree and construct the record from it. Where a test
 * looks at messages, its ScopedLogCapture is opened before the parse, because the lines are
 * written while the record is constructed. The two default helpers give the baseline: a block that
 * is switched off, or a key whose value is rejected, must leave those values in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataGeneralBatteryMode.h"
#include "settings/XmlDataGeneralFrequencyContainmentReserve.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using Fcr = XmlDataGeneralFrequencyContainmentReserve;
using Bmc = XmlDataGeneralBatteryMode;

// The tags are spelled out as literals, so a tag changed in the parser makes the comparisons in
// these tests fail.
const char kFcrTag[] = "XmlDatGen FCR";
const char kBmcTag[] = "XmlDatGen BMC";

// The attribute text is pasted straight after the element name, so it must bring its own leading
// space. Passing "" gives an element without attributes; leaving the argument out gives a block
// that is switched on.
Fcr ParseFcr(const std::string& inner, const std::string& attributes = " enabled=\"1\"") {
  auto tree = test::XmlTreeFromText("<frequencyContainmentReserve" + attributes + ">" + inner +
                                    "</frequencyContainmentReserve>");
  // The tree is destroyed on return while the record lives on, so the record must own everything
  // it took from the tree.
  return Fcr(*tree);
}

// Works like ParseFcr, with the same leading-space rule for the attributes.
Bmc ParseBmc(const std::string& inner, const std::string& attributes = " enabled=\"1\"") {
  auto tree = test::XmlTreeFromText("<batteryMode" + attributes + ">" + inner + "</batteryMode>");
  return Bmc(*tree);
}

// Leaves enabled_ out, so a caller has to check the switch itself. These values must match the
// ones that the logging test expects for keys absent from the XML.
void ExpectFcrDefaults(const Fcr& r) {
  EXPECT_EQ(r.meter_, 0);
  EXPECT_FALSE(r.grid_frequency_);
  EXPECT_DOUBLE_EQ(r.droop_rate_, 5.0);
  EXPECT_DOUBLE_EQ(r.abnormal_threshold_, 0.2);
  EXPECT_DOUBLE_EQ(r.range_max_, 55.0);
  EXPECT_DOUBLE_EQ(r.range_min_, 45.0);
  EXPECT_EQ(r.analog_upper_limit_, 4000);
  EXPECT_EQ(r.analog_lower_limit_, 400);
  EXPECT_EQ(r.analog_limit_over_time_, 60);
  EXPECT_EQ(r.measuring_power_meter_, 0);
}

// Checks every value a batteryMode block starts from except enabled_, which the caller checks. A
// new field with a default needs a line here, or the disabled-block test will not notice it being
// read.
void ExpectBmcDefaults(const Bmc& r) {
  EXPECT_EQ(r.analog_upper_limit_, 4000);
  EXPECT_EQ(r.analog_lower_limit_, 400);
  EXPECT_EQ(r.analog_limit_over_time_, 60);
  EXPECT_EQ(r.battery_rated_output_, 50);
  EXPECT_EQ(r.inhibition_ratio_, 100);
  EXPECT_EQ(r.charge_discharge_raise_rate_, 3);
  EXPECT_EQ(r.charge_discharge_lowering_rate_, 3);
  EXPECT_EQ(r.discharge_threshold_, 20);
  EXPECT_EQ(r.charge_threshold_, 10);
  EXPECT_FALSE(r.power_outage_mode_);
  EXPECT_TRUE(r.pv_setting_.empty());
  EXPECT_EQ(r.contact_detection_no_, 1);
  EXPECT_DOUBLE_EQ(r.pv_stop_initiation_soc_, 70.0);
  EXPECT_DOUBLE_EQ(r.pv_charge_restart_soc_, 30.0);
}

// Keeps the text and order of the captured lines but drops level and tag. Tests that care about
// those ask the capture directly.
std::vector<std::string> Messages(const MemoryLogSink& sink) {
  std::vector<std::string> messages;
  for (const auto& line : sink.Lines()) messages.push_back(line.message);
  return messages;
}

// A missing enabled attribute is treated like the value 0 and also draws a warning. The meter
// value 9 would be valid, so finding 0 in meter_ proves that the children were skipped.
TEST(GeneralFrequencyContainmentReserveTest, MissingEnabledKeepsBlockOffAndUnread) {
  ScopedLogCapture capture;
  Fcr record =
      ParseFcr("<frequencyContainmentReserveMeter>9</frequencyContainmentReserveMeter>", "");
  EXPECT_FALSE(record.enabled_);
  ExpectFcrDefaults(record);
  // Comparing the whole list fixes both the order and the absence of extra lines: start, warning,
  // resulting switch, end. A line for the meter would show that the block had been read after all.
  EXPECT_EQ(Messages(*capture),
            (std::vector<std::string>{"frequencyContainmentReserve SystemSetting.xml load start",
                                      "enabled value is out of range.0", "enabled:0",
                                      "frequencyContainmentReserve SystemSetting.xml load "
                                      "disable end"}));
  EXPECT_TRUE(capture->Contains(kLogLevelW, kFcrTag, "enabled value is out of range.0"));
}

// Just the meter comes from the XML; the other nine members are logged with their defaults. Absent
// keys therefore still produce a line, and floating-point values are printed with six decimals,
// such as 5.000000. The start line has no matching end line here, unlike in a block that is
// switched off.
TEST(GeneralFrequencyContainmentReserveTest, EnabledBlockLogsEveryMemberAndNoEndLine) {
  ScopedLogCapture capture(kLogLevelI);
  Fcr record = ParseFcr("<frequencyContainmentReserveMeter>7</frequencyContainmentReserveMeter>");
  EXPECT_EQ(record.meter_, 7);
  EXPECT_EQ(Messages(*capture), (std::vector<std::string>{
                                    "frequencyContainmentReserve SystemSetting.xml load start",
                                    "enabled [1]",
                                    "frequencyContainmentReserveMeter [7]",
                                    "frequencyContainmentReserveGridFrequency [0]",
                                    "frequencyContainmentReserveDroopRate [5.000000]",
                                    "frequencyContainmentReserveAbnormalThreshold [0.200000]",
                                    "frequencyContainmentReserveRangeMax [55.000000]",
                                    "frequencyContainmentReserveRangeMin [45.000000]",
                                    "frequencyContainmentReserveAnalogUpperLimit [4000]",
                                    "frequencyContainmentReserveAnalogLowerLimit [400]",
                                    "frequencyContainmentReserveAnalogLimitOverTime [60]",
                                    "frequencyContainmentReserveMeasuringPowerMeter [0]",
                                }));
  for (const auto& line : capture->Lines()) EXPECT_EQ(line.tag, kFcrTag);
}

// The value "a b" shows that inner spaces survive in the text setting. The record is discarded
// because the log alone is under test.
TEST(GeneralBatteryModeTest, EnabledBlockLogsEveryMemberAndNoEndLine) {
  ScopedLogCapture capture(kLogLevelI);
  ParseBmc("<batteryModePVSetting>a b</batteryModePVSetting>");
  EXPECT_EQ(Messages(*capture), (std::vector<std::string>{
                                    "batteryMode SystemSetting.xml load start",
                                    "enabled [1]",
                                    "batteryModeAnalogUpperLimit [4000]",
                                    "batteryModeAnalogLowerLimit [400]",
                                    "batteryModeAnalogLimitOverTime [60]",
                                    "batteryModeBatteryRatedOutput [50]",
                                    "batteryModeInhibitionRatio [100]",
                                    "batteryModeChargeDischargeRaiseRate [3]",
                                    "batteryModeChargeDischargeLoweringRate [3]",
                                    "batteryModeDischargeThreshold [20]",
                                    "batteryModeChargeThreshold [10]",
                                    "batteryModePowerOutageMode [0]",
                                    "batteryModePVSetting [a b]",
                                    "batteryModeContactDetectionNo [1]",
                                    "batteryModePVStopInitiationSoc [70.000000]",
                                    "batteryModePVChargeRestartSoc [30.000000]",
                                }));
  for (const auto& line : capture->Lines()) EXPECT_EQ(line.tag, kBmcTag);
}

// The four cases are no attribute, an explicit 0, a number that is neither 0 nor 1, and text that
// is not a number. All of them end with the block off.
TEST(GeneralBatteryModeTest, DisabledBlockIsNotRead) {
  for (const char* attributes : {"", " enabled=\"0\"", " enabled=\"2\"", " enabled=\"on\""}) {
    ScopedLogCapture capture;
    // 99 lies within the accepted range of 0 to 10000, so a charge threshold still at 10 means the
    // child was never looked at, not that it was rejected.
    Bmc record =
        ParseBmc("<batteryModeChargeThreshold>99</batteryModeChargeThreshold>", attributes);
    EXPECT_FALSE(record.enabled_) << attributes;
    ExpectBmcDefaults(record);
    const auto messages = Messages(*capture);
    // Some inputs add a warning line and others need not, so just a minimum is required and the
    // last two lines are compared from the end. The assertion also keeps size() - 2 from wrapping
    // below zero.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[messages.size() - 2], "enabled:0");
    EXPECT_EQ(messages.back(), "batteryMode SystemSetting.xml load disable end");
  }
}

// A child element named enabled can change the switch while the children are being read, but it
// does not stop the reading. The discharge threshold after it is still stored as 60, and the 50
// before it is not reset. A record can therefore be off and still hold values other than the
// defaults.
TEST(GeneralBatteryModeTest, ChildEnabledSwitchesTheBlockOffAfterTheFact) {
  Bmc record = ParseBmc(
      "<batteryModeChargeThreshold>50</batteryModeChargeThreshold><enabled>0</enabled>"
      "<batteryModeDischargeThreshold>60</batteryModeDischargeThreshold>");
  EXPECT_FALSE(record.enabled_);
  EXPECT_EQ(record.charge_threshold_, 50);
  EXPECT_EQ(record.discharge_threshold_, 60);

  ScopedLogCapture capture;
  // 5 is not a valid switch value, so the child is rejected and the 1 from the attribute stays in
  // force.
  Bmc kept = ParseBmc("<enabled>5</enabled>");
  EXPECT_TRUE(kept.enabled_);
  EXPECT_TRUE(capture->Contains(kLogLevelW, kBmcTag, "enabled value is out of range.5"));

  Fcr fcr = ParseFcr("<enabled>0</enabled>");
  EXPECT_FALSE(fcr.enabled_);
}

// One key with one value, and the warning it should cause. The warning is the complete message
// text, including the printed bounds.
struct KeyCase {
  bool battery_mode;  // false: frequency reserve
  const char* xml;
  const char* warning;  // "" when accepted
};

class GeneralBatteryControlKeyTest : public ::testing::TestWithParam<KeyCase> {};

// Checks acceptance or rejection through the log alone; the parsed records are thrown away. What a
// rejected key leaves in its field is tested separately below.
TEST_P(GeneralBatteryControlKeyTest, AcceptsOrRejects) {
  const KeyCase& c = GetParam();
  ScopedLogCapture capture;
  if (c.battery_mode) {
    ParseBmc(c.xml);
  } else {
    ParseFcr(c.xml);
  }
  const std::string warning = c.warning;
  // An empty warning means that no range message may appear at all, from whichever key.
  if (warning.empty()) {
    EXPECT_EQ(capture->Count("out of range"), 0u) << c.xml;
  } else {
    EXPECT_TRUE(capture->Contains(kLogLevelW, c.battery_mode ? kBmcTag : kFcrTag, warning))
        << c.xml;
    // The count ensures that the expected warning is the only range message, so a second key being
    // rejected cannot go unnoticed.
    EXPECT_EQ(capture->Count("out of range"), 1u) << c.xml;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GeneralBatteryControlKeyTest,
    ::testing::Values(
        KeyCase{false,
                "<frequencyContainmentReserveRangeMax>99.9</frequencyContainmentReserveRangeMax>",
                ""},
        KeyCase{false,
                "<frequencyContainmentReserveRangeMax>100</frequencyContainmentReserveRangeMax>",
                "frequencyContainmentReserveRangeMax value is out of range.100.000000 "
                "min:0.000000 max:99.900000"},
        KeyCase{false,
                "<frequencyContainmentReserveAbnormalThreshold>60"
                "</frequencyContainmentReserveAbnormalThreshold>",
                ""},
        KeyCase{false,
                "<frequencyContainmentReserveAbnormalThreshold>60.1"
                "</frequencyContainmentReserveAbnormalThreshold>",
                "frequencyContainmentReserveAbnormalThreshold value is out of range.60.100000 "
                "min:0.000000 max:60.000000"},
        KeyCase{false,
                "<frequencyContainmentReserveAnalogUpperLimit>3999"
                "</frequencyContainmentReserveAnalogUpperLimit>",
                "frequencyContainmentReserveAnalogUpperLimit value is out of range.3999 min:4000 "
                "max:4095"},
        KeyCase{false,
                "<frequencyContainmentReserveGridFrequency>2"
                "</frequencyContainmentReserveGridFrequency>",
                "frequencyContainmentReserveGridFrequency value is out of range.2"},
        KeyCase{false, "<frequencyContainmentReserveMeter>256</frequencyContainmentReserveMeter>",
                "frequencyContainmentReserveMeter value is out of range.256 min:0 max:255"},
        KeyCase{false, "<frequencyContainmentReserveDroopRate/>",
                "frequencyContainmentReserveDroopRate value is out of range.0.000000 min:0.000000 "
                "max:100.000000"},
        KeyCase{true, "<batteryModePVStopInitiationSoc>0.05</batteryModePVStopInitiationSoc>",
                "batteryModePVStopInitiationSoc value is out of range.0.050000 min:0.100000 "
                "max:100.000000"},
        KeyCase{true, "<batteryModePVStopInitiationSoc>100</batteryModePVStopInitiationSoc>", ""},
        KeyCase{true, "<batteryModePVChargeRestartSoc>99.95</batteryModePVChargeRestartSoc>",
                "batteryModePVChargeRestartSoc value is out of range.99.950000 min:0.000000 "
                "max:99.900000"},
        KeyCase{true, "<batteryModeContactDetectionNo>0</batteryModeContactDetectionNo>",
                "batteryModeContactDetectionNo value is out of range.0 min:1 max:4"},
        KeyCase{true, "<batteryModeContactDetectionNo>5</batteryModeContactDetectionNo>",
                "batteryModeContactDetectionNo value is out of range.5 min:1 max:4"},
        KeyCase{true, "<batteryModeContactDetectionNo>4</batteryModeContactDetectionNo>", ""},
        KeyCase{true, "<batteryModeChargeThreshold>many</batteryModeChargeThreshold>",
                "batteryModeChargeThreshold value is out of range.0 min:0 max:10000"},
        KeyCase{true, "<batteryModePowerOutageMode>-1</batteryModePowerOutageMode>",
                "batteryModePowerOutageMode value is out of range.-1"},
        KeyCase{true, "<batteryModePVSetting/>", ""},
        KeyCase{true, "<batteryModePVSetting>anything at all</batteryModePVSetting>", ""}),
    [](const ::testing::TestParamInfo<GeneralBatteryControlKeyTest::ParamType>& info) {
      // GoogleTest needs distinct names without punctuation, so the XML goes through CaseName
      // together with the case index.
      const auto& p = info.param;
      return test::CaseName(info.index,
                            {std::string(p.battery_mode ? "bm" : "fcr"), std::string(p.xml)});
    });

// Digits after the first decimal are cut off, not rounded: 45.67 becomes 45.6 and 12.09 becomes
// 12.0. The range check comes before the cut. Otherwise 99.95 would shrink to 99.9, pass the upper
// limit and be stored, whereas here it is rejected and 30.0 stays.
TEST(GeneralBatteryModeTest, StateOfChargeIsTruncatedToOneDecimal) {
  struct Case {
    const char* stop;
    const char* restart;
    double stop_value;
    double restart_value;
  };
  const Case cases[] = {
      {"0.15", "45.67", 0.1, 45.6},   {"100", "0", 100.0, 0.0},      {"0.1", "99.9", 0.1, 99.9},
      {"55.55", "12.09", 55.5, 12.0}, {"0.05", "99.95", 70.0, 30.0},  // rejected: defaults stay
  };
  for (const auto& c : cases) {
    Bmc record = ParseBmc(std::string("<batteryModePVStopInitiationSoc>") + c.stop +
                          "</batteryModePVStopInitiationSoc><batteryModePVChargeRestartSoc>" +
                          c.restart + "</batteryModePVChargeRestartSoc>");
    EXPECT_DOUBLE_EQ(record.pv_stop_initiation_soc_, c.stop_value) << c.stop;
    EXPECT_DOUBLE_EQ(record.pv_charge_restart_soc_, c.restart_value) << c.restart;
  }
}

// A rejected value leaves whatever the field held at that moment, which need not be the default:
// contact number 3 is stored, then 5 exceeds the maximum of 4, so 3 remains. The text setting has
// no such check, so the empty repeat replaces "x".
TEST(GeneralBatteryModeTest, RejectedValuesKeepDefaultsAndLastValidValueWins) {
  Bmc bmc = ParseBmc(
      "<batteryModeChargeThreshold>many</batteryModeChargeThreshold>"
      "<batteryModeContactDetectionNo>3</batteryModeContactDetectionNo>"
      "<batteryModeContactDetectionNo>5</batteryModeContactDetectionNo>"
      "<batteryModePVSetting>x</batteryModePVSetting><batteryModePVSetting/>");
  EXPECT_EQ(bmc.charge_threshold_, 10);
  EXPECT_EQ(bmc.contact_detection_no_, 3);
  EXPECT_TRUE(bmc.pv_setting_.empty());

  // 3999 is one below the minimum and 100 is above 99.9, so both fields keep their defaults. The
  // valid grid frequency flag before them is unaffected.
  Fcr fcr = ParseFcr(
      "<frequencyContainmentReserveGridFrequency>1</frequencyContainmentReserveGridFrequency>"
      "<frequencyContainmentReserveAnalogUpperLimit>3999"
      "</frequencyContainmentReserveAnalogUpperLimit>"
      "<frequencyContainmentReserveRangeMax>100</frequencyContainmentReserveRangeMax>");
  EXPECT_TRUE(fcr.grid_frequency_);
  EXPECT_EQ(fcr.analog_upper_limit_, 4000);
  EXPECT_DOUBLE_EQ(fcr.range_max_, 55.0);
}

}  // namespace
}  // namespace velk
