/*
 * Builds records from selfConsumptionControl XML snippets and checks three separate results: the
 * members, the valid_keys_ list and the log. Child keys are read whatever the enabled attribute
 * holds. Rejection keeps a key out of valid_keys_, but the member behind it may take the bad
 * value, drop to zero or stay as it was, depending on the key, so members and list are checked
 * apart. Log text is written during construction, so tests that look at it open a ScopedLogCapture
 * before calling ParseBlock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataGeneralSelfConsumptionControl.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using Keys = std::vector<std::string>;
using Record = XmlDataGeneralSelfConsumptionControl;

const char kTag[] = "XmlDatGen";

// A non-empty attributes argument needs its leading space, as in the default, because it directly
// follows the element name.
Record ParseBlock(const std::string& inner, const std::string& attributes = " enabled=\"1\"") {
  auto tree = test::XmlTreeFromText("<selfConsumptionControl" + attributes + ">" + inner +
                                    "</selfConsumptionControl>");
  return Record(*tree);
}

// Tells presence only. Tests that depend on order or repeats compare the whole vector instead.
bool Listed(const Record& record, const std::string& key) {
  return std::find(record.valid_keys_.begin(), record.valid_keys_.end(), key) !=
         record.valid_keys_.end();
}

TEST(GeneralSelfConsumptionControlTest, DefaultsAndFrameLogLines) {
  ScopedLogCapture capture;
  Record record = ParseBlock("", "");
  EXPECT_EQ(record.enabled_, 0);
  // With no meter element the list has no slots at all; either form of the meter keys, even an
  // empty purchaseMeterList, makes it five entries long.
  EXPECT_TRUE(record.purchase_meters_.empty());
  EXPECT_DOUBLE_EQ(record.threshold_, 20.0);
  EXPECT_DOUBLE_EQ(record.upr_threshold_, 2.0);
  EXPECT_EQ(record.calendar_threshold_days_, 7);
  EXPECT_FALSE(record.use_particular_threshold_);
  EXPECT_TRUE(record.valid_keys_.empty());
  EXPECT_TRUE(
      capture->Contains(kLogLevelI, kTag, "selfconsumptioncontrol systemsetting.xml load start"));
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "enabled::[0]"));
  EXPECT_TRUE(
      capture->Contains(kLogLevelI, kTag, "selfconsumptioncontrol systemsetting.xml load end"));
}

TEST(GeneralSelfConsumptionControlTest, EnabledSelectsModeAndKeysAreReadRegardless) {
  struct Case {
    const char* attribute;
    int32_t expected;
  };
  // Only 1 and 2 are kept as modes. Of the other inputs, 3 and -1 are out of range and x is not a
  // number, yet each ends as 0 without a warning.
  for (const Case& c :
       {Case{"1", 1}, Case{"2", 2}, Case{"3", 0}, Case{"0", 0}, Case{"x", 0}, Case{"-1", 0}}) {
    ScopedLogCapture capture;
    Record record = ParseBlock("<step>4</step>", std::string(" enabled=\"") + c.attribute + "\"");
    EXPECT_EQ(record.enabled_, c.expected) << c.attribute;
    EXPECT_EQ(record.step_, 4) << c.attribute;
    EXPECT_EQ(record.valid_keys_, (Keys{"step"})) << c.attribute;
    EXPECT_EQ(capture->Count("out of range"), 0u) << c.attribute;
    EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "step:4"));
  }
  ScopedLogCapture capture;
  ParseBlock("", " enabled=\"3\"");
  // The brackets show the number as converted, before it is limited to a known mode: the log has 3
  // while the member ends up 0.
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "enabled:3:[3]"));
}

// The expectations on listing and warning are independent, since a key can be absent from
// valid_keys_ without a warning. A calendarThresholdDays of 30 is such a case: it is accepted, yet
// neither listed nor logged as out of range.
struct KeyCase {
  const char* xml;      // one child element
  const char* key;      // its name
  bool listed;          // whether it lands in valid_keys_
  const char* message;  // expected level W text, "" for none
};

class GeneralSelfConsumptionKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(GeneralSelfConsumptionKeyTest, AcceptsOrRejects) {
  const KeyCase& c = GetParam();
  ScopedLogCapture capture;
  Record record = ParseBlock(c.xml);
  EXPECT_EQ(Listed(record, c.key), c.listed) << c.xml;
  const std::string message = c.message;
  if (message.empty()) {
    EXPECT_EQ(capture->Count("out of range"), 0u) << c.xml;
  } else {
    EXPECT_TRUE(capture->Contains(kLogLevelW, kTag, message)) << c.xml;
    EXPECT_EQ(capture->Count("out of range"), 1u) << c.xml;
  }
}

// Some messages quote the raw text, as threshold does with abc, and others the converted number,
// as kp does with 1.500000. A raiseRate of -1 is reported as 4294967295 because it is held
// unsigned. purchaseMeterInterval accepts 0 as well as 0.5 to 30, so 0.4 fails, and an empty
// element passes too, whereas an empty threshold is refused. hysteresis stops at 99. A child
// called enabled is neither listed nor warned about, as the mode comes from the attribute.
INSTANTIATE_TEST_SUITE_P(
    Keys, GeneralSelfConsumptionKeyTest,
    ::testing::Values(
        KeyCase{"<vt1>100</vt1>", "vt1", false, "vt1_ value is out of range.100"},
        KeyCase{"<vt1>110</vt1>", "vt1", true, ""},
        KeyCase{"<vt1>66001</vt1>", "vt1", false, "vt1_ value is out of range.66001"},
        KeyCase{"<vt2>441</vt2>", "vt2", false, "vt2_ value is out of range.441"},
        KeyCase{"<ct1>0</ct1>", "ct1", false, "ct1_ value is out of range.0"},
        KeyCase{"<ct2>10000</ct2>", "ct2", true, ""},
        KeyCase{"<raiseRate>0</raiseRate>", "raiseRate", false,
                "raise_rate_ value is out of range.0"},
        KeyCase{"<raiseRate>-1</raiseRate>", "raiseRate", false,
                "raise_rate_ value is out of range.4294967295"},
        KeyCase{"<raiseRate>100</raiseRate>", "raiseRate", true, ""},
        KeyCase{"<loweringRate>101</loweringRate>", "loweringRate", false,
                "lowering_rate_ value is out of range.101"},
        KeyCase{"<hysteresis>99</hysteresis>", "hysteresis", true, ""},
        KeyCase{"<hysteresis>100</hysteresis>", "hysteresis", false,
                "hysteresis_ value is out of range.100"},
        KeyCase{"<threshold>abc</threshold>", "threshold", false,
                "threshold_ value is out of range.abc"},
        KeyCase{"<threshold></threshold>", "threshold", false, "threshold_ value is out of range."},
        KeyCase{"<threshold>2000</threshold>", "threshold", true, ""},
        KeyCase{"<threshold>-100.5</threshold>", "threshold", false,
                "threshold_ value is out of range.-100.5"},
        KeyCase{"<thresholdUnit>2</thresholdUnit>", "thresholdUnit", false,
                "threshold_unit_value is out of range.2"},
        KeyCase{"<thresholdUnit>1x</thresholdUnit>", "thresholdUnit", false,
                "threshold_unit_value is out of range.1x"},
        KeyCase{"<kp>1.5</kp>", "kp", false, "kp_ value is out of range.1.500000"},
        KeyCase{"<kd>1</kd>", "kd", true, ""},
        // Without the error flag, trailing characters are accepted when the number fits.
        KeyCase{"<kd>0.5abc</kd>", "kd", true, ""},
        KeyCase{"<kd>nan</kd>", "kd", false, "kd_ value is out of range.nan"},
        KeyCase{"<purchaseMeterInterval>0</purchaseMeterInterval>", "purchaseMeterInterval", true,
                ""},
        KeyCase{"<purchaseMeterInterval>0.5</purchaseMeterInterval>", "purchaseMeterInterval", true,
                ""},
        KeyCase{"<purchaseMeterInterval>30</purchaseMeterInterval>", "purchaseMeterInterval", true,
                ""},
        KeyCase{"<purchaseMeterInterval>0.4</purchaseMeterInterval>", "purchaseMeterInterval",
                false, "purchase_meter_interval_ value is out of range.0.400000"},
        KeyCase{"<purchaseMeterInterval>30.5</purchaseMeterInterval>", "purchaseMeterInterval",
                false, "purchase_meter_interval_ value is out of range.30.500000"},
        KeyCase{"<purchaseMeterInterval/>", "purchaseMeterInterval", true, ""},
        KeyCase{"<broadcastInterval>0.1</broadcastInterval>", "broadcastInterval", false,
                "broadcast_interval_ value is out of range.0.100000"},
        KeyCase{"<broadcast>2</broadcast>", "broadcast", false,
                "broadcast_ value is out of range.2"},
        KeyCase{"<step>101</step>", "step", false, "step_ value is out of range.101"},
        KeyCase{"<powerValueMax>1000000</powerValueMax>", "powerValueMax", false,
                "power_value_max_ value is out of range.1000000"},
        KeyCase{"<powerValueMin>-999999</powerValueMin>", "powerValueMin", true, ""},
        KeyCase{"<powerValueMaxUnit>2</powerValueMaxUnit>", "powerValueMaxUnit", false,
                "power_value_max_unit_ value is out of range.2"},
        KeyCase{"<powerValueMinUnit>-1</powerValueMinUnit>", "powerValueMinUnit", false,
                "power_value_min_unit_ value is out of range.-1"},
        KeyCase{"<particularThreshold>2001</particularThreshold>", "particularThreshold", false,
                "particular_threshold_ value is out of range.2001"},
        KeyCase{"<uprThreshold>x</uprThreshold>", "uprThreshold", false,
                "upr_threshold_ value is out of range.x"},
        KeyCase{"<uprThresholdUnit/>", "uprThresholdUnit", false,
                "upr_threshold_unit_ value is out of range."},
        KeyCase{"<responseUp>10001</responseUp>", "responseUp", false,
                "response_up_ value is out of range.10001"},
        KeyCase{"<responseUpUnit>3</responseUpUnit>", "responseUpUnit", false,
                "response_up_unit_ value is out of range.3"},
        KeyCase{"<responseDown> 5 </responseDown>", "responseDown", false,
                "response_down_ value is out of range. 5 "},
        KeyCase{"<responseDownUnit>1</responseDownUnit>", "responseDownUnit", true, ""},
        KeyCase{"<analogUpperLimit>4096</analogUpperLimit>", "analogUpperLimit", false,
                "analog_upper_limit_ value is out of range.4096"},
        KeyCase{"<analogLowerLimit>-1</analogLowerLimit>", "analogLowerLimit", false,
                "analog_lower_limit_ value is out of range.-1"},
        KeyCase{"<analogLimitOverTime>256</analogLimitOverTime>", "analogLimitOverTime", false,
                "analog_limit_over_time_ value is out of range.256"},
        KeyCase{"<uprControlBehavior>2</uprControlBehavior>", "uprControlBehavior", false,
                "upr_control_behavior_ value is out of range.2"},
        KeyCase{"<useParticularThreshold>2</useParticularThreshold>", "useParticularThreshold",
                false, "use_particular_threshold_ value is out of range.2"},
        KeyCase{"<useParticularThreshold>0</useParticularThreshold>", "useParticularThreshold",
                true, ""},
        KeyCase{"<calendarThresholdDays>30</calendarThresholdDays>", "calendarThresholdDays", false,
                ""},
        KeyCase{"<calendarThresholdDays>6</calendarThresholdDays>", "calendarThresholdDays", false,
                "calendar_threshold_days_ value is out of range.6"},
        KeyCase{"<consumptionMeter/>", "consumptionMeter", true, ""},
        KeyCase{"<enabled>1</enabled>", "enabled", false, ""}),
    [](const ::testing::TestParamInfo<GeneralSelfConsumptionKeyTest::ParamType>& info) {
      const auto& p = info.param;
      return test::CaseName(info.index, {std::string(p.xml)});
    });

TEST(GeneralSelfConsumptionControlTest, RejectedValuesStayOrResetAsTheKeySays) {
  ScopedLogCapture capture;
  // Shows three kinds of rejection in one block: vt1, raiseRate and kp store the refused value,
  // threshold is set to 0, and useParticularThreshold and calendarThresholdDays keep what they
  // held.
  Record record = ParseBlock(
      "<vt1>100</vt1><raiseRate>-1</raiseRate><threshold>abc</threshold>"
      "<targetPhasePower>2</targetPhasePower><useParticularThreshold>1</useParticularThreshold>"
      "<useParticularThreshold>2</useParticularThreshold>"
      "<calendarThresholdDays>6</calendarThresholdDays><kp>1.5</kp>");
  EXPECT_EQ(record.vt1_, 100);
  // Converting -1 to an unsigned 32-bit value wraps it to 4294967295. The refused number stays in
  // the member, so only the missing entry in valid_keys_ and the warning tell that it was invalid.
  EXPECT_EQ(record.raise_rate_, 4294967295u);
  // The text abc does not convert, and the member goes to 0 rather than keeping its default of 20.
  EXPECT_DOUBLE_EQ(record.threshold_, 0.0);
  EXPECT_EQ(record.target_phase_power_, 0);
  EXPECT_TRUE(record.use_particular_threshold_);
  EXPECT_EQ(record.calendar_threshold_days_, 7);
  EXPECT_DOUBLE_EQ(record.kp_, 1.5);
  // The entry comes from the first useParticularThreshold, set to 1; refusing the later 2 does not
  // take it out again.
  EXPECT_EQ(record.valid_keys_, (Keys{"useParticularThreshold"}));

  // 366 is stored although the list stays empty, so valid_keys_ cannot tell whether this key was
  // present.
  Record valid_days = ParseBlock("<calendarThresholdDays>366</calendarThresholdDays>");
  EXPECT_EQ(valid_days.calendar_threshold_days_, 366);
  EXPECT_TRUE(valid_days.valid_keys_.empty());
}

TEST(GeneralSelfConsumptionControlTest, EmptyTransformerKeysAreSkippedEntirely) {
  ScopedLogCapture capture;
  // An empty vt1 after a valid one neither overwrites 200 nor adds a second entry. An empty ct1 is
  // not handled as a 0 either, because 0 is outside its range and would be logged.
  Record record = ParseBlock("<vt1>200</vt1><vt1/><vt2/><ct1/><ct2/>");
  EXPECT_EQ(record.vt1_, 200);
  EXPECT_EQ(record.ct1_, 0);
  EXPECT_EQ(record.valid_keys_, (Keys{"vt1"}));
  EXPECT_EQ(capture->Count("out of range"), 0u);
}

TEST(GeneralSelfConsumptionControlTest, RepeatedValidKeyIsListedAgain) {
  // Each valid occurrence appends to the list, which is not made unique: 1 and 3 add an entry
  // each, 200 adds none, and the last valid value ends up in the member.
  Record record = ParseBlock("<step>1</step><step>200</step><step>3</step>");
  EXPECT_EQ(record.step_, 3);
  EXPECT_EQ(record.valid_keys_, (Keys{"step", "step"}));
}

TEST(GeneralSelfConsumptionControlTest, PurchaseMeters) {
  struct Case {
    const char* inner;
    Keys meters;
    Keys valid_keys;
  };
  // Meter number n goes to index n - 1 of five slots, so numbers 2 and 5 fill the second and last.
  // Entries numbered 0 or 6, without a number, with one such as 2x, or under another element name
  // are skipped, and the rest are still read. The key is listed once slot 1 receives a meter, from
  // either form, and stays listed when a later purchaseMeterList clears that slot; a list without
  // number 1 adds nothing.
  const Case cases[] = {
      {"<purchaseMeter>pm</purchaseMeter>", {"pm", "", "", "", ""}, {"purchaseMeter"}},
      {"<purchaseMeterList><purchaseMeter no=\"2\">b</purchaseMeter>"
       "<purchaseMeter no=\"5\">e</purchaseMeter></purchaseMeterList>",
       {"", "b", "", "", "e"},
       {}},
      {"<purchaseMeterList><purchaseMeter no=\"6\">f</purchaseMeter>"
       "<purchaseMeter no=\"0\">z</purchaseMeter><purchaseMeter>none</purchaseMeter>"
       "<purchaseMeter no=\"2x\">bad</purchaseMeter><meter no=\"3\">c</meter>"
       "<purchaseMeter no=\"1\">a</purchaseMeter></purchaseMeterList>",
       {"a", "", "", "", ""},
       {"purchaseMeter"}},
      {"<purchaseMeterList/>", {"", "", "", "", ""}, {}},
      // Each form resets the list, so the later one wins.
      {"<purchaseMeter>pm</purchaseMeter><purchaseMeterList>"
       "<purchaseMeter no=\"3\">c</purchaseMeter></purchaseMeterList>",
       {"", "", "c", "", ""},
       {"purchaseMeter"}},
      {"<purchaseMeterList><purchaseMeter no=\"3\">c</purchaseMeter></purchaseMeterList>"
       "<purchaseMeter>pm</purchaseMeter>",
       {"pm", "", "", "", ""},
       {"purchaseMeter"}},
  };
  for (const auto& c : cases) {
    Record record = ParseBlock(c.inner);
    EXPECT_EQ(record.purchase_meters_, c.meters) << c.inner;
    EXPECT_EQ(record.valid_keys_, c.valid_keys) << c.inner;
  }

  ScopedLogCapture capture;
  // Hexadecimal is understood in the no attribute: 0x2 is read as 2 and logged that way, whereas
  // the 2x above is skipped for its trailing character.
  ParseBlock("<purchaseMeterList><purchaseMeter no=\"0x2\">b</purchaseMeter></purchaseMeterList>");
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "purchaseMeter no=2:b"));
}

}  // namespace
}  // namespace velk
