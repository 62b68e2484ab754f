/*
 * Parses XML snippets and fixtures into the general settings record and its sub-records, then
 * checks stored values, the lists of keys met or accepted, and the log output. Data goes from text
 * through XmlTreeFromText either to XmlDataGeneral::Parse or directly to one sub-record. The
 * sub-records treat bad input differently: the purchase meter block stores an out-of-range number
 * but leaves its key off the valid list, while the reserve and battery blocks keep the earlier
 * value. Tests that examine messages open their log capture before parsing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataGeneral.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using Keys = std::vector<std::string>;

// Wraps the given children in a general element and hands ownership of the parsed record to the
// caller. The tree is gone when this returns, so the record must not depend on it.
std::unique_ptr<const XmlDataGeneral> ParseGeneral(const std::string& inner) {
  auto tree = test::XmlTreeFromText("<general>" + inner + "</general>");
  return XmlDataGeneral::Parse(*tree);
}

// Covers the path where each sub-block is present. The pointers are checked with ASSERT_TRUE
// before they are dereferenced, so a block that fails to load ends the test instead of crashing
// it.
TEST(GeneralBlockTest, FixtureWithEveryBlockFillsEveryRecord) {
  ScopedLogCapture capture;
  auto tree = test::XmlTreeFromText(test::ReadFixture("general_full.xml"));
  auto general = XmlDataGeneral::Parse(*tree);
  ASSERT_TRUE(general);

  EXPECT_EQ(general->logger_ip_, "192.168.0.10");
  EXPECT_EQ(general->logger_default_gw_, "192.168.0.1");
  EXPECT_EQ(general->server_url_, "mqtt://cloud.example.net:1883/logger");
  // The stored flag and the method are checked separately because the method also needs a server
  // URL, which this fixture supplies.
  EXPECT_TRUE(general->cloud_cooperation_);
  EXPECT_TRUE(general->IsCloudCooperation());
  EXPECT_EQ(general->pv_startup_date_, "2024/04/01");
  EXPECT_EQ(general->output_control_plant_id_, "PLANT0001");
  EXPECT_EQ(general->output_schedule_information_server_url_, "https://schedule.example.net/");
  EXPECT_TRUE(general->output_control_stand_alone_);
  EXPECT_FALSE(general->step_control_for_oc_);
  EXPECT_EQ(general->facility_certified_capacity_, "49.5");
  EXPECT_EQ(general->electricity_sales_type_, "2");
  EXPECT_EQ(general->output_control_electricity_meter_, "meter-1");
  EXPECT_TRUE(general->use_mqtt_);
  // The list follows document order and records that a key was met, not that it was switched on:
  // stepControlforOC is listed although its flag is false. The facility capacity was read as well,
  // yet it does not belong to the listed keys.
  EXPECT_EQ(
      general->present_keys_,
      (Keys{"outputControlPlantId", "outputScheduleInformationServerUrl", "outputControlStandAlone",
            "stepControlforOC", "electricitySalesType", "outputControlElectricityMeter"}));

  ASSERT_TRUE(general->system_);
  EXPECT_EQ(general->system_->locale_, "ja");
  EXPECT_EQ(general->system_->localelist_, "ja,en-us");
  EXPECT_EQ(general->system_->timezone_, "Asia/Tokyo");
  EXPECT_EQ(general->system_->summary_period_, 5);
  EXPECT_EQ(general->system_->communication_error_retry_, 3);

  ASSERT_TRUE(general->echonet_device_info_);
  EXPECT_EQ(general->echonet_device_info_->pcs_serial_, "PCS-123");
  EXPECT_EQ(general->echonet_device_info_->storage_battery_serial_, "SB-456");
  EXPECT_EQ(general->echonet_device_info_->pelmo_serial_, "GW-789");
  EXPECT_EQ(general->echonet_device_info_->storage_battery_revision_, "R2");

  // From here on the sub-records also carry valid_keys_, which names the keys whose values were
  // accepted.
  ASSERT_TRUE(general->purchase_meter_control_);
  const auto& pmc = *general->purchase_meter_control_;
  EXPECT_EQ(pmc.enabled_, 1);
  EXPECT_EQ(pmc.applicable_circuit_, 1);
  EXPECT_EQ(pmc.ct_type_, 2);
  EXPECT_EQ(pmc.rated_primary_current_, 100);
  EXPECT_EQ(pmc.primary_voltage_, 3);
  EXPECT_EQ(pmc.secondary_voltage_, 1);
  EXPECT_EQ(pmc.alarm_lower_limit_, 1500);
  EXPECT_EQ(pmc.valid_keys_, (Keys{"applicableCircuit", "ctType", "ratedPrimaryCurrent",
                                   "primaryVoltage", "secondaryVoltage", "alarmLowerLimit"}));

  ASSERT_TRUE(general->self_consumption_control_);
  const auto& sc = *general->self_consumption_control_;
  // The switch is a number here, not a flag: 2 is kept as a distinct state. The purchase meter
  // block, by contrast, turns 2 into 0.
  EXPECT_EQ(sc.enabled_, 2);
  // The list has five fixed slots, and a slot without a meter holds an empty string. "pm-c"
  // therefore stays in third place and does not move up behind "pm-a".
  EXPECT_EQ(sc.purchase_meters_, (Keys{"pm-a", "", "pm-c", "", ""}));
  EXPECT_DOUBLE_EQ(sc.purchase_meter_interval_, 1.5);
  EXPECT_EQ(sc.consumption_meter_, "cm-1");
  // Negative thresholds are valid and keep their sign and fraction.
  EXPECT_DOUBLE_EQ(sc.threshold_, -20.5);
  EXPECT_EQ(sc.threshold_unit_, 1);
  EXPECT_EQ(sc.target_phase_power_, 1);
  EXPECT_EQ(sc.particular_threshold_, 150);
  EXPECT_TRUE(sc.use_particular_threshold_);
  // Hysteresis and the two rates are unsigned, hence the u suffix, which avoids a signed and
  // unsigned comparison. The malformed fixture below shows what that means for a rate.
  EXPECT_EQ(sc.hysteresis_, 5u);
  EXPECT_EQ(sc.raise_rate_, 10u);
  EXPECT_EQ(sc.lowering_rate_, 20u);
  EXPECT_EQ(sc.power_value_max_, 5000);
  EXPECT_EQ(sc.power_value_max_unit_, 1);
  EXPECT_EQ(sc.power_value_min_, -5000);
  EXPECT_EQ(sc.power_value_min_unit_, 0);
  EXPECT_EQ(sc.vt1_, 6600);
  EXPECT_EQ(sc.vt2_, 110);
  EXPECT_EQ(sc.ct1_, 400);
  EXPECT_EQ(sc.ct2_, 5);
  EXPECT_DOUBLE_EQ(sc.upr_threshold_, 3.5);
  EXPECT_EQ(sc.upr_threshold_unit_, 1);
  EXPECT_DOUBLE_EQ(sc.kp_, 0.25);
  EXPECT_DOUBLE_EQ(sc.kd_, 0.75);
  EXPECT_EQ(sc.broadcast_, 1);
  EXPECT_DOUBLE_EQ(sc.broadcast_interval_, 2.5);
  EXPECT_EQ(sc.step_, 10);
  EXPECT_EQ(sc.response_up_, 300);
  EXPECT_EQ(sc.response_up_unit_, 1);
  EXPECT_EQ(sc.response_down_, 200);
  EXPECT_EQ(sc.response_down_unit_, 0);
  EXPECT_EQ(sc.analog_upper_limit_, 4000);
  EXPECT_EQ(sc.analog_lower_limit_, 100);
  EXPECT_EQ(sc.analog_limit_over_time_, 30);
  EXPECT_EQ(sc.upr_control_behavior_, 1);
  // This value is read and stored, but its key is absent from the list of valid keys checked next.
  // Code that relies on that list cannot tell whether this setting was given.
  EXPECT_EQ(sc.calendar_threshold_days_, 30);
  // purchaseMeter appears once although two slots are filled, so the number of entries does not
  // give the number of meters.
  EXPECT_EQ(sc.valid_keys_, (Keys{"purchaseMeter",
                                  "purchaseMeterInterval",
                                  "consumptionMeter",
                                  "threshold",
                                  "thresholdUnit",
                                  "targetPhasePower",
                                  "particularThreshold",
                                  "useParticularThreshold",
                                  "hysteresis",
                                  "raiseRate",
                                  "loweringRate",
                                  "powerValueMax",
                                  "powerValueMaxUnit",
                                  "powerValueMin",
                                  "powerValueMinUnit",
                                  "vt1",
                                  "vt2",
                                  "ct1",
                                  "ct2",
                                  "uprThreshold",
                                  "uprThresholdUnit",
                                  "kp",
                                  "kd",
                                  "broadcast",
                                  "broadcastInterval",
                                  "step",
                                  "responseUp",
                                  "responseUpUnit",
                                  "responseDown",
                                  "responseDownUnit",
                                  "analogUpperLimit",
                                  "analogLowerLimit",
                                  "analogLimitOverTime",
                                  "uprControlBehavior"}));

  // Here the switch is a plain flag, and no list of accepted keys is checked for this block.
  ASSERT_TRUE(general->output_fluctuation_suppression_);
  const auto& ofs = *general->output_fluctuation_suppression_;
  EXPECT_TRUE(ofs.enabled_);
  EXPECT_TRUE(ofs.oc_behavior_);
  EXPECT_DOUBLE_EQ(ofs.cof_spec_, 3.5);
  EXPECT_EQ(ofs.nod_max_, 1200);
  EXPECT_EQ(ofs.start_hour_, 7);
  EXPECT_EQ(ofs.start_minute_, 30);
  // 24 is accepted as an end hour, so code using the window must cope with an hour past 23.
  EXPECT_EQ(ofs.end_hour_, 24);
  EXPECT_EQ(ofs.end_minute_, 15);
  EXPECT_TRUE(ofs.pvpcs_behavior_);
  EXPECT_TRUE(ofs.battery_behavior_);
  EXPECT_DOUBLE_EQ(ofs.ofs_max_rate_, 95.0);
  EXPECT_DOUBLE_EQ(ofs.ofs_min_rate_, 5.0);
  EXPECT_DOUBLE_EQ(ofs.ofs_threshold_maxrate_, 80.0);
  EXPECT_DOUBLE_EQ(ofs.ofs_threshold_min_rate_, 20.0);
  EXPECT_DOUBLE_EQ(ofs.inv_marge_, 30.0);
  EXPECT_DOUBLE_EQ(ofs.inv_marge_night_, 15.0);
  EXPECT_EQ(ofs.bat_stop_time_, 600);
  EXPECT_EQ(ofs.battery_rated_output_, 250);
  EXPECT_EQ(ofs.inhibition_ratio_, 90);
  // The power limits may be negative; the minimum and maximum share one unit field.
  EXPECT_EQ(ofs.analog_power_value_min_, -500);
  EXPECT_EQ(ofs.analog_power_value_max_, 2000);
  EXPECT_EQ(ofs.analog_power_value_unit_, 1);
  EXPECT_EQ(ofs.analog_vt1_, 6600);
  EXPECT_EQ(ofs.analog_vt2_, 220);
  EXPECT_EQ(ofs.analog_ct1_, 300);
  EXPECT_EQ(ofs.analog_ct2_, 10);
  EXPECT_EQ(ofs.analog_upper_limit_, 4095);
  EXPECT_EQ(ofs.analog_lower_limit_, 800);
  EXPECT_EQ(ofs.analog_limit_over_time_, 120);
  EXPECT_EQ(ofs.power_min_target_value_, -50);
  EXPECT_EQ(ofs.pvpcs_power_value_, 40);
  EXPECT_EQ(ofs.grid_min_power_value_, -10);
  EXPECT_DOUBLE_EQ(ofs.hysteresis_, 2.5);

  // These values differ from the defaults of the reserve block, so each of them must have come
  // from the fixture. The upper limit of 4090 lies in the narrow accepted range from 4000 to 4095.
  ASSERT_TRUE(general->frequency_containment_reserve_);
  const auto& fcr = *general->frequency_containment_reserve_;
  EXPECT_TRUE(fcr.enabled_);
  EXPECT_EQ(fcr.meter_, 3);
  EXPECT_TRUE(fcr.grid_frequency_);
  EXPECT_DOUBLE_EQ(fcr.droop_rate_, 4.5);
  EXPECT_DOUBLE_EQ(fcr.abnormal_threshold_, 0.5);
  EXPECT_DOUBLE_EQ(fcr.range_max_, 61.5);
  EXPECT_DOUBLE_EQ(fcr.range_min_, 58.5);
  EXPECT_EQ(fcr.analog_upper_limit_, 4090);
  EXPECT_EQ(fcr.analog_lower_limit_, 200);
  EXPECT_EQ(fcr.analog_limit_over_time_, 90);
  EXPECT_EQ(fcr.measuring_power_meter_, 4);

  ASSERT_TRUE(general->battery_mode_);
  const auto& bmc = *general->battery_mode_;
  EXPECT_TRUE(bmc.enabled_);
  EXPECT_EQ(bmc.analog_upper_limit_, 4050);
  EXPECT_EQ(bmc.analog_lower_limit_, 300);
  EXPECT_EQ(bmc.analog_limit_over_time_, 45);
  EXPECT_EQ(bmc.battery_rated_output_, 500);
  EXPECT_EQ(bmc.inhibition_ratio_, 80);
  EXPECT_EQ(bmc.charge_discharge_raise_rate_, 5);
  EXPECT_EQ(bmc.charge_discharge_lowering_rate_, 6);
  EXPECT_EQ(bmc.discharge_threshold_, 40);
  EXPECT_EQ(bmc.charge_threshold_, 15);
  EXPECT_TRUE(bmc.power_outage_mode_);
  // The setting stays one string with its comma; splitting it into separate entries is left to
  // whoever reads it.
  EXPECT_EQ(bmc.pv_setting_, "pv-a,pv-b");
  EXPECT_EQ(bmc.contact_detection_no_, 4);
  // Both charge levels have one decimal, the precision to which this block cuts its values.
  EXPECT_DOUBLE_EQ(bmc.pv_stop_initiation_soc_, 80.2);
  EXPECT_DOUBLE_EQ(bmc.pv_charge_restart_soc_, 45.6);

  // The window for month 13 is dropped; the others keep document order.
  ASSERT_EQ(general->error_valid_times_.size(), 2u);
  // Windows are found by position, so index 1 is the December window and not month 1. Code looking
  // for a month must compare month_.
  EXPECT_EQ(general->error_valid_times_[0]->month_, 1);
  EXPECT_EQ(general->error_valid_times_[0]->start_time_, 6);
  EXPECT_EQ(general->error_valid_times_[0]->end_time_, 18);
  EXPECT_EQ(general->error_valid_times_[1]->month_, 12);
  EXPECT_EQ(general->error_valid_times_[1]->end_time_, 24);
  ASSERT_EQ(general->measurement_valid_times_.size(), 1u);
  EXPECT_EQ(general->measurement_valid_times_[0]->month_, 6);
  EXPECT_EQ(general->measurement_valid_times_[0]->start_time_, 4);
  EXPECT_EQ(general->measurement_valid_times_[0]->end_time_, 20);
  // The dropped window is reported at debug level. That is below a warning, which is why the final
  // loop over the log can still pass.
  EXPECT_TRUE(capture->Contains(kLogLevelD, "XmlDatGenVlTm", "month_ value is out of range."));

  // A valid fixture raises no warnings anywhere.
  for (const auto& line : capture->Lines()) EXPECT_LT(line.level, kLogLevelW) << line.message;
}

// The parsed record converts to a shared pointer to const, so it can be shared between readers
// while none of them can modify it through that pointer.
TEST(GeneralBlockTest, RecordIsHeldAsImmutableSnapshot) {
  std::shared_ptr<const XmlDataGeneral> general = ParseGeneral("<loggerIp>10.0.0.1</loggerIp>");
  ASSERT_TRUE(general);
  EXPECT_EQ(general->logger_ip_, "10.0.0.1");
}

// Only the node passed in is examined. A general element nested below it is not searched for, so
// the caller has to pass the right node.
TEST(GeneralBlockTest, OtherNodeNameGivesNull) {
  auto tree = test::XmlTreeFromText("<logger><general/></logger>");
  EXPECT_EQ(XmlDataGeneral::Parse(*tree), nullptr);
}

// An element without children is still a valid block, so the result is a record and not null. Null
// is the answer for a wrong element name.
TEST(GeneralBlockTest, EmptyBlockHoldsEveryDefault) {
  ScopedLogCapture capture;
  auto general = ParseGeneral("");
  ASSERT_TRUE(general);
  EXPECT_TRUE(general->logger_ip_.empty());
  EXPECT_TRUE(general->logger_default_gw_.empty());
  EXPECT_TRUE(general->server_url_.empty());
  EXPECT_FALSE(general->cloud_cooperation_);
  EXPECT_FALSE(general->IsCloudCooperation());
  // Absent sub-blocks stay null instead of becoming records full of defaults. Users of the record
  // must test these pointers first.
  EXPECT_FALSE(general->system_);
  EXPECT_FALSE(general->self_consumption_control_);
  EXPECT_FALSE(general->output_fluctuation_suppression_);
  EXPECT_FALSE(general->frequency_containment_reserve_);
  EXPECT_FALSE(general->battery_mode_);
  EXPECT_FALSE(general->purchase_meter_control_);
  EXPECT_FALSE(general->echonet_device_info_);
  EXPECT_TRUE(general->pv_startup_date_.empty());
  EXPECT_TRUE(general->output_control_plant_id_.empty());
  EXPECT_TRUE(general->output_schedule_information_server_url_.empty());
  EXPECT_FALSE(general->output_control_stand_alone_);
  EXPECT_FALSE(general->step_control_for_oc_);
  EXPECT_TRUE(general->facility_certified_capacity_.empty());
  EXPECT_TRUE(general->electricity_sales_type_.empty());
  EXPECT_TRUE(general->output_control_electricity_meter_.empty());
  EXPECT_TRUE(general->present_keys_.empty());
  EXPECT_TRUE(general->error_valid_times_.empty());
  EXPECT_TRUE(general->measurement_valid_times_.empty());
  EXPECT_FALSE(general->use_mqtt_);
  // Nothing is logged for absent blocks, not even the start line that the reserve and battery
  // blocks write when they are parsed.
  EXPECT_TRUE(capture->Lines().empty());
}

// A flag element, its raw text and the value that should result. The text goes into the XML
// unescaped, so it must not contain markup characters.
struct FlagCase {
  const char* element;
  const char* text;
  bool expected;
};

class GeneralFlagTest : public ::testing::TestWithParam<FlagCase> {};

// Maps an element name to its field. A name not listed falls through to the step control flag, so
// a new flag needs its own line here, or its cases would check the wrong field.
bool FlagOf(const XmlDataGeneral& general, const std::string& element) {
  if (element == "cloudCooperation") return general.cloud_cooperation_;
  if (element == "useMqtt") return general.use_mqtt_;
  if (element == "outputControlStandAlone") return general.output_control_stand_alone_;
  return general.step_control_for_oc_;
}

// Each case parses a block holding just the one flag, so no other key can influence the result.
TEST_P(GeneralFlagTest, FlagReadsExactly) {
  const FlagCase& c = GetParam();
  const std::string element = c.element;
  auto general = ParseGeneral("<" + element + ">" + c.text + "</" + element + ">");
  ASSERT_TRUE(general);
  EXPECT_EQ(FlagOf(*general, element), c.expected) << element << "=\"" << c.text << "\"";
}

// cloudCooperation is on for anything but "0"; the other flags only for exactly "1".
INSTANTIATE_TEST_SUITE_P(
    Flags, GeneralFlagTest,
    ::testing::Values(
        FlagCase{"cloudCooperation", "0", false}, FlagCase{"cloudCooperation", "1", true},
        FlagCase{"cloudCooperation", "yes", true}, FlagCase{"cloudCooperation", "", true},
        FlagCase{"cloudCooperation", "00", true}, FlagCase{"useMqtt", "1", true},
        FlagCase{"useMqtt", "01", false}, FlagCase{"useMqtt", "", false},
        FlagCase{"useMqtt", "true", false}, FlagCase{"outputControlStandAlone", "1", true},
        FlagCase{"outputControlStandAlone", "2", false}, FlagCase{"stepControlforOC", "1", true},
        FlagCase{"stepControlforOC", " 1", false}),
    [](const ::testing::TestParamInfo<GeneralFlagTest::ParamType>& info) {
      // The index goes into the name along with the text because several cases share an element,
      // and texts such as "" or " 1" contribute little to a readable name.
      const auto& p = info.param;
      return test::CaseName(info.index, {std::string(p.element), std::string(p.text)});
    });

// Both conditions must hold: the flag on and the URL not empty. The first two cases show that a
// missing URL and an empty one count the same, and the last shows that a URL alone is not enough.
TEST(GeneralBlockTest, CloudCooperationNeedsServerUrl) {
  EXPECT_FALSE(ParseGeneral("<cloudCooperation>1</cloudCooperation>")->IsCloudCooperation());
  EXPECT_FALSE(
      ParseGeneral("<cloudCooperation>1</cloudCooperation><serverUrl/>")->IsCloudCooperation());
  // A single letter suffices as the URL, so its form is not checked here.
  EXPECT_TRUE(ParseGeneral("<cloudCooperation>1</cloudCooperation><serverUrl>u</serverUrl>")
                  ->IsCloudCooperation());
  EXPECT_FALSE(ParseGeneral("<cloudCooperation>0</cloudCooperation><serverUrl>u</serverUrl>")
                   ->IsCloudCooperation());
}

// A key is recorded each time it is met, before its content matters: the empty plant id and the
// later "P2" give two entries with the sales type between them. The field itself holds the last
// value. loggerIp is read too but is not one of the recorded keys.
TEST(GeneralBlockTest, PresentKeysListOutputControlKeysMetEvenEmpty) {
  auto general = ParseGeneral(
      "<outputControlPlantId/><loggerIp>x</loggerIp><electricitySalesType>1</electricitySalesType>"
      "<outputControlPlantId>P2</outputControlPlantId>");
  EXPECT_EQ(general->present_keys_,
            (Keys{"outputControlPlantId", "electricitySalesType", "outputControlPlantId"}));
  EXPECT_EQ(general->output_control_plant_id_, "P2");
  EXPECT_TRUE(ParseGeneral("<loggerIp>x</loggerIp>")->present_keys_.empty());
}

// Two kinds of repetition behave differently. A second control block takes the place of the first,
// so the step is 7 and the switch 2. A second window list adds to the first instead, giving months
// 1, 2 and 3 in document order.
TEST(GeneralBlockTest, RepeatedBlockReplacesAndRepeatedWindowListsAccumulate) {
  ScopedLogCapture capture;
  auto general = ParseGeneral(
      "<selfConsumptionControl enabled=\"1\"><step>5</step></selfConsumptionControl>"
      "<selfConsumptionControl enabled=\"2\"><step>7</step></selfConsumptionControl>"
      "<errorValidTime><validTime month=\"1\"/></errorValidTime>"
      "<errorValidTime><validTime month=\"2\"/><other/><validTime month=\"3\"/></errorValidTime>");
  ASSERT_TRUE(general->self_consumption_control_);
  EXPECT_EQ(general->self_consumption_control_->enabled_, 2);
  EXPECT_EQ(general->self_consumption_control_->step_, 7);
  ASSERT_EQ(general->error_valid_times_.size(), 3u);
  EXPECT_EQ(general->error_valid_times_[0]->month_, 1);
  EXPECT_EQ(general->error_valid_times_[1]->month_, 2);
  EXPECT_EQ(general->error_valid_times_[2]->month_, 3);
  EXPECT_TRUE(general->measurement_valid_times_.empty());
  // A child that is not a validTime is skipped without a message.
  EXPECT_EQ(capture->Count("out of range"), 0u);
}

// The clearing works on a copy: the plant id is emptied and the suppression block switched off,
// while its other values and the unrelated keys are carried over.
TEST(GeneralBlockTest, CopyWithOutputControlClearedLeavesOriginalUntouched) {
  std::shared_ptr<const XmlDataGeneral> loaded = ParseGeneral(
      "<outputControlPlantId>P1</outputControlPlantId><loggerIp>x</loggerIp>"
      "<outputFluctuationSuppression enabled=\"1\"><nodMax>900</nodMax>"
      "</outputFluctuationSuppression>");
  std::shared_ptr<const XmlDataGeneral> changed = loaded->WithOutputControlCleared();
  EXPECT_TRUE(changed->output_control_plant_id_.empty());
  ASSERT_TRUE(changed->output_fluctuation_suppression_);
  // The nested record needs a copy of its own. If both general records shared it, switching it off
  // here would also switch it off in the loaded one, which the check on the original below would
  // catch.
  EXPECT_FALSE(changed->output_fluctuation_suppression_->enabled_);
  EXPECT_EQ(changed->output_fluctuation_suppression_->nod_max_, 900);
  EXPECT_EQ(changed->logger_ip_, "x");
  EXPECT_EQ(loaded->output_control_plant_id_, "P1");
  EXPECT_TRUE(loaded->output_fluctuation_suppression_->enabled_);

  // Without a suppression block there is nothing to switch off, and the copy must not gain one.
  auto without_ofs =
      ParseGeneral("<outputControlPlantId>P1</outputControlPlantId>")->WithOutputControlCleared();
  EXPECT_FALSE(without_ofs->output_fluctuation_suppression_);
}

// ---- validTime ----

struct ValidTimeCase {
  // The month and the two times are compared only when the window is kept; the zeros in dropped
  // cases are fillers.
  const char* xml;
  bool kept;
  int month;
  int start;
  int end;
  const char* message;  // level D, "" for none
};

class GeneralValidTimeTest : public ::testing::TestWithParam<ValidTimeCase> {};

// A window can be dropped in two ways, both giving null: a bad month, which is logged, and a wrong
// element name, which is not.
TEST_P(GeneralValidTimeTest, ParsesOrDrops) {
  const ValidTimeCase& c = GetParam();
  ScopedLogCapture capture;
  auto tree = test::XmlTreeFromText(c.xml);
  auto window = XmlDataGeneralValidTime::Parse(*tree);
  // ASSERT_EQ ends the test on a mismatch, so the log is not judged after an unexpected result.
  ASSERT_EQ(window != nullptr, c.kept) << c.xml;
  if (window) {
    EXPECT_EQ(window->month_, c.month);
    EXPECT_EQ(window->start_time_, c.start);
    EXPECT_EQ(window->end_time_, c.end);
  }
  // An empty message demands a completely silent parse. A given message only has to be present, so
  // further lines would not fail the case.
  const std::string message = c.message;
  if (message.empty()) {
    EXPECT_TRUE(capture->Lines().empty()) << c.xml;
  } else {
    EXPECT_TRUE(capture->Contains(kLogLevelD, "XmlDatGenVlTm", message)) << c.xml;
  }
}

// A bad month drops the whole window, whereas a bad time costs only that time: start 25 becomes 0
// while end 24 is kept. Month numbers follow C prefixes, so "012" is octal and gives 10, and "0xC"
// gives 12. A text such as "abc" converts to 0, which is a valid hour, and so passes without a
// message.
INSTANTIATE_TEST_SUITE_P(
    Windows, GeneralValidTimeTest,
    ::testing::Values(
        ValidTimeCase{"<validTime month=\"4\"><startTime>8</startTime><endTime>17</endTime>"
                      "</validTime>",
                      true, 4, 8, 17, ""},
        ValidTimeCase{"<validTime month=\"13\"><startTime>8</startTime></validTime>", false, 0, 0,
                      0, "month_ value is out of range."},
        ValidTimeCase{"<validTime month=\"0\"/>", false, 0, 0, 0, "month_ value is out of range."},
        ValidTimeCase{"<validTime><startTime>8</startTime></validTime>", false, 0, 0, 0,
                      "month_ value is out of range."},
        ValidTimeCase{"<validTime month=\"\"/>", false, 0, 0, 0, "month_ value is out of range."},
        // Base-0 conversion: "08" stops at the invalid octal digit and reads 0.
        ValidTimeCase{"<validTime month=\"08\"/>", false, 0, 0, 0, "month_ value is out of range."},
        ValidTimeCase{"<validTime month=\"012\"/>", true, 10, 0, 0, ""},
        ValidTimeCase{"<validTime month=\"0xC\"/>", true, 12, 0, 0, ""},
        ValidTimeCase{"<validTime month=\"5\"><startTime>25</startTime><endTime>24</endTime>"
                      "</validTime>",
                      true, 5, 0, 24, "start_time_ value is out of range."},
        ValidTimeCase{"<validTime month=\"5\"><startTime>3</startTime><endTime>-1</endTime>"
                      "</validTime>",
                      true, 5, 3, 0, "end_time_ value is out of range."},
        ValidTimeCase{"<validTime month=\"5\"><startTime>3</startTime><endTime/></validTime>", true,
                      5, 3, 0, ""},
        // An empty repeat does not undo an earlier value; start after end is not checked.
        ValidTimeCase{"<validTime month=\"5\"><startTime>20</startTime><startTime/>"
                      "<endTime>2</endTime><note>x</note></validTime>",
                      true, 5, 20, 2, ""},
        ValidTimeCase{"<validTime month=\"5\"><startTime>abc</startTime></validTime>", true, 5, 0,
                      0, ""},
        ValidTimeCase{"<window month=\"5\"/>", false, 0, 0, 0, ""}),
    [](const ::testing::TestParamInfo<GeneralValidTimeTest::ParamType>& info) {
      const auto& p = info.param;
      return test::CaseName(info.index, {std::string(p.xml)});
    });

// ---- system ----

TEST(GeneralSystemTest, DefaultsAndCommunicationErrorRetryRange) {
  // The retry count is held in 16 bits, while the summary period is a signed 32-bit number.
  struct Case {
    const char* inner;
    int32_t summary_period;
    uint16_t retry;
    bool message;
  };
  // An absent summary period gives 2, but an empty element gives 0, so the two are not
  // interchangeable. The period has no lower limit here, as -7 shows. Retry counts are accepted up
  // to 99; a larger or negative number is logged and leaves 0. The text "x" converts to 0, which
  // is in range, so it causes no message.
  const Case cases[] = {
      {"", 2, 0, false},
      {"<summaryPeriod>-7</summaryPeriod>", -7, 0, false},
      {"<summaryPeriod/>", 0, 0, false},
      {"<communicationErrorRetry>99</communicationErrorRetry>", 2, 99, false},
      {"<communicationErrorRetry>100</communicationErrorRetry>", 2, 0, true},
      // Checked before narrowing: 65541 must not wrap to 5.
      {"<communicationErrorRetry>65541</communicationErrorRetry>", 2, 0, true},
      {"<communicationErrorRetry>-1</communicationErrorRetry>", 2, 0, true},
      {"<communicationErrorRetry>x</communicationErrorRetry>", 2, 0, false},
  };
  for (const auto& c : cases) {
    // A new capture per case keeps a message from an earlier case from being counted for the next
    // one.
    ScopedLogCapture capture;
    auto tree = test::XmlTreeFromText(std::string("<system>") + c.inner + "</system>");
    XmlDataGeneralSystem system(*tree);
    EXPECT_EQ(system.summary_period_, c.summary_period) << c.inner;
    EXPECT_EQ(system.communication_error_retry_, c.retry) << c.inner;
    // The presence of the message is compared with a flag, so the accepted cases also verify that
    // it is absent.
    EXPECT_EQ(capture->Contains(kLogLevelD, "XmlDatGen",
                                "communication_error_retry_ value is out of range."),
              c.message)
        << c.inner;
  }
}

// ---- purchaseMeterControl ----

TEST(GeneralPurchaseMeterControlTest, OutOfRangeKeyKeepsValueButIsNotListed) {
  // A number outside its range is still stored; the warning and the missing list entry are the
  // only signs. Here 4 and 6 end up in their fields although both were refused. Code using this
  // record must therefore look in valid_keys_ before it relies on a value.
  ScopedLogCapture capture;
  auto tree = test::XmlTreeFromText(
      "<purchaseMeterControl enabled=\"1\"><applicableCircuit>2</applicableCircuit>"
      "<ratedPrimaryCurrent>4</ratedPrimaryCurrent><ctType>6</ctType>"
      "<alarmLowerLimit>0</alarmLowerLimit><unknown>3</unknown></purchaseMeterControl>");
  XmlDataGeneralPurchaseMeterControl pmc(*tree);
  EXPECT_EQ(pmc.enabled_, 1);
  EXPECT_EQ(pmc.rated_primary_current_, 4);
  EXPECT_EQ(pmc.ct_type_, 6);
  EXPECT_EQ(pmc.valid_keys_, (Keys{"applicableCircuit", "alarmLowerLimit"}));
  EXPECT_TRUE(
      capture->Contains(kLogLevelW, "XmlDatGen", "rated_primary_current_ value is out of range."));
  EXPECT_TRUE(capture->Contains(kLogLevelW, "XmlDatGen", "ct_type_ value is out of range."));
  // Two warnings for two bad keys: the unknown element is passed over without a message and
  // without an entry in the list.
  EXPECT_EQ(capture->Count("value is out of range."), 2u);
}

// Numbers in this block are read in base ten, unlike the month of a validTime. "01" is 1, and
// "0x1" stops at the x and gives 0. Any result other than 1 leaves the block off.
TEST(GeneralPurchaseMeterControlTest, BaseTenConversionAndEnabledOnlyForOne) {
  struct Case {
    const char* enabled;
    int32_t expected_enabled;
  };
  for (const Case& c :
       {Case{"1", 1}, Case{"01", 1}, Case{"2", 0}, Case{"", 0}, Case{"x", 0}, Case{"0x1", 0}}) {
    auto tree =
        test::XmlTreeFromText(std::string("<purchaseMeterControl enabled=\"") + c.enabled + "\"/>");
    EXPECT_EQ(XmlDataGeneralPurchaseMeterControl(*tree).enabled_, c.expected_enabled) << c.enabled;
  }

  // The same rule applied to the keys: "0x10" is read as 0, which is outside the current's range,
  // while "010" is ten and not the octal eight. A secondary voltage of 2 is refused but stored.
  ScopedLogCapture capture;
  auto tree = test::XmlTreeFromText(
      "<purchaseMeterControl><ratedPrimaryCurrent>0x10</ratedPrimaryCurrent>"
      "<alarmLowerLimit>010</alarmLowerLimit><primaryVoltage>7</primaryVoltage>"
      "<secondaryVoltage>2</secondaryVoltage></purchaseMeterControl>");
  XmlDataGeneralPurchaseMeterControl pmc(*tree);
  // Keys are read even with the block switched off.
  EXPECT_EQ(pmc.enabled_, 0);
  EXPECT_EQ(pmc.rated_primary_current_, 0);
  EXPECT_EQ(pmc.alarm_lower_limit_, 10);
  EXPECT_EQ(pmc.primary_voltage_, 7);
  EXPECT_EQ(pmc.secondary_voltage_, 2);
  // Only accepted keys are listed, in document order. An accepted key is listed even though the
  // block is off, so a user must check enabled_ as well.
  EXPECT_EQ(pmc.valid_keys_, (Keys{"alarmLowerLimit", "primaryVoltage"}));
  EXPECT_TRUE(
      capture->Contains(kLogLevelW, "XmlDatGen", "rated_primary_current_ value is out of range."));
  EXPECT_TRUE(
      capture->Contains(kLogLevelW, "XmlDatGen", "secondary_voltage_ value is out of range."));
}

// Every sub-block of this fixture is damaged: empty, non-numeric, out of range, nested where
// a value was expected. Each value is rejected as its block says and the rest still parses.
TEST(GeneralBlockTest, MalformedFixtureIsHandledKeyByKey) {
  // One capture covers the whole parse, so the messages of several blocks can be looked up in it
  // afterwards.
  ScopedLogCapture capture;
  auto tree = test::XmlTreeFromText(test::ReadFixture("general_malformed.xml"));
  auto general = XmlDataGeneral::Parse(*tree);
  ASSERT_TRUE(general);

  EXPECT_TRUE(general->logger_ip_.empty());
  // The flag counts as on for any text but "0", yet cooperation as a whole stays off, the result
  // the method gives when there is no server URL.
  EXPECT_TRUE(general->cloud_cooperation_);
  EXPECT_FALSE(general->IsCloudCooperation());
  EXPECT_FALSE(general->use_mqtt_);

  ASSERT_TRUE(general->system_);
  // 0 and not the default of 2 means that the key was present but held no usable number.
  EXPECT_EQ(general->system_->summary_period_, 0);
  EXPECT_EQ(general->system_->communication_error_retry_, 0);
  ASSERT_TRUE(general->echonet_device_info_);
  EXPECT_TRUE(general->echonet_device_info_->pcs_serial_.empty());

  ASSERT_TRUE(general->purchase_meter_control_);
  EXPECT_EQ(general->purchase_meter_control_->enabled_, 0);
  // The refused number remains in the field, negative sign included, and is missing from the list
  // below.
  EXPECT_EQ(general->purchase_meter_control_->ct_type_, -3);
  // A non-numeric text converts to 0, which lies in the circuit's range.
  EXPECT_EQ(general->purchase_meter_control_->valid_keys_, (Keys{"applicableCircuit"}));

  ASSERT_TRUE(general->self_consumption_control_);
  const auto& sc = *general->self_consumption_control_;
  EXPECT_EQ(sc.enabled_, 0);
  // The five slots exist even when no meter was read, so indexing from 0 to 4 stays valid.
  EXPECT_EQ(sc.purchase_meters_, (Keys{"", "", "", "", ""}));
  EXPECT_DOUBLE_EQ(sc.threshold_, 0.0);
  EXPECT_EQ(sc.target_phase_power_, 0);
  // This is 2 to the power of 32 minus 5, the value -5 takes when it wraps in an unsigned 32-bit
  // field. The list of valid keys is empty, so the number is stored without being accepted.
  EXPECT_EQ(sc.raise_rate_, 4294967291u);
  EXPECT_EQ(sc.calendar_threshold_days_, 7);
  EXPECT_TRUE(sc.valid_keys_.empty());
  // Text that is not a number is rejected and quoted in the warning, and so is infinity. This
  // block thus treats such text as an error, while the purchase meter block above reads it as 0.
  EXPECT_TRUE(capture->Contains(kLogLevelW, "XmlDatGen", "threshold_ value is out of range.high"));
  EXPECT_TRUE(capture->Contains(kLogLevelW, "XmlDatGen", "kp_ value is out of range.inf"));

  ASSERT_TRUE(general->output_fluctuation_suppression_);
  EXPECT_FALSE(general->output_fluctuation_suppression_->enabled_);
  EXPECT_EQ(general->output_fluctuation_suppression_->nod_max_, 700);

  ASSERT_TRUE(general->frequency_containment_reserve_);
  const auto& fcr = *general->frequency_containment_reserve_;
  // The block itself is switched on, so its children were read; the defaults remain because the
  // values were refused, not because they were skipped.
  EXPECT_TRUE(fcr.enabled_);
  EXPECT_DOUBLE_EQ(fcr.droop_rate_, 5.0);
  EXPECT_DOUBLE_EQ(fcr.range_max_, 55.0);
  EXPECT_EQ(fcr.meter_, 0);
  EXPECT_FALSE(fcr.grid_frequency_);
  // The message prints 0 although 0 is inside the range from 0 to 255. A value can thus be refused
  // for a reason other than its size, and the printed number is then no help in finding it.
  EXPECT_TRUE(capture->Contains(kLogLevelW, "XmlDatGen FCR",
                                "frequencyContainmentReserveMeter value is out of range.0 min:0 "
                                "max:255"));

  ASSERT_TRUE(general->battery_mode_);
  const auto& bmc = *general->battery_mode_;
  // As with the reserve block, refused values leave the defaults and do not switch the block off.
  EXPECT_TRUE(bmc.enabled_);
  EXPECT_DOUBLE_EQ(bmc.pv_stop_initiation_soc_, 70.0);
  EXPECT_DOUBLE_EQ(bmc.pv_charge_restart_soc_, 30.0);
  EXPECT_EQ(bmc.contact_detection_no_, 1);
  EXPECT_EQ(bmc.inhibition_ratio_, 100);
  // Here 0 really is below the minimum of 1, so the range itself explains the refusal and the
  // default contact number stays.
  EXPECT_TRUE(capture->Contains(kLogLevelW, "XmlDatGen BMC",
                                "batteryModeContactDetectionNo value is out of range.0 min:1 "
                                "max:4"));

  // A window needs only a valid month to survive. Its times are both 0, the value a time has when
  // it is missing, empty or refused, so these cases cannot be told apart later.
  ASSERT_EQ(general->error_valid_times_.size(), 1u);
  EXPECT_EQ(general->error_valid_times_[0]->month_, 2);
  EXPECT_EQ(general->error_valid_times_[0]->start_time_, 0);
  EXPECT_EQ(general->error_valid_times_[0]->end_time_, 0);
  EXPECT_TRUE(general->measurement_valid_times_.empty());
}

}  // namespace
}  // namespace velk
