// The device entry parsers: defaults, range checks with their log lines, and the per-kind
// reading rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "settings/GeneralTestSupport.h"
#include "settings/XmlDataEchonetDeviceAttributeList.h"
#include "settings/XmlDataElectricityMeterAttributeList.h"
#include "settings/XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList.h"
#include "settings/XmlDataPcsAttributeList.h"
#include "settings/XmlDataPulseElectricityMeterAttributeList.h"
#include "settings/XmlDataStringSensorAttributeList.h"
#include "settings/XmlDataSubDeviceAttributeList.h"
#include "settings/XmlDataWeatherSensorAttributeList.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using test::XmlTreeFromText;

// Checks the device entry parsers by feeding them short XML texts and comparing the record fields
// and the captured log lines. Parameter tables cover the numeric limits, and single tests cover
// rules that differ between kinds, such as how the enabled attribute is read or which strings
// belong to a sensor. A rejected number may become 0, become another fallback or be kept with a
// log line, so value and log are usually checked together. Elem wraps text in an element without
// escaping it, so the text must not contain stray markup characters.
std::string Elem(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

// ---- communication block: timeout and delimiterBytes, the same in every kind ----

struct CommCase {
  // The test compares this with "timeout" and takes any other value as the delimiter byte count,
  // so a third element would need its own branch.
  std::string element;
  std::string text;
  uint32_t expected;
  bool logged;
};

class CommunicationBlockTest : public ::testing::TestWithParam<CommCase> {};

TEST_P(CommunicationBlockTest, RangeChecksInEveryKind) {
  const CommCase& c = GetParam();
  // Log messages use the record's field name and not the element name: delimiterBytes is reported
  // as "delimiter_bytes_ value is out of range."
  const std::string field = c.element == "timeout" ? "timeout" : "delimiter_bytes";
  const std::string child = Elem(c.element, c.text);
  // The records are unrelated types that share these two field names, so a generic lambda reads
  // them all.
  auto read = [&](auto& record) {
    return c.element == "timeout" ? record.timeout_ : record.delimiter_bytes_;
  };
  {
    // Each kind runs in its own block with a fresh capture; with a shared one, the line logged by
    // the first parser would spoil the counts of the next.
    ScopedLogCapture log;
    // For a PCS the block sits inside pcsGeneral and for an electricity meter inside
    // alternatePcsSettings, whereas the other three kinds hold it directly under their root.
    auto pcs = XmlDataPcsAttributeList::Parse(
        *XmlTreeFromText("<pcs>" + Elem("pcsGeneral", child) + "</pcs>"));
    ASSERT_TRUE(pcs && pcs->pcs_general_);
    EXPECT_EQ(read(*pcs->pcs_general_), c.expected);
    EXPECT_EQ(log->Count(field + "_ value is out of range."), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_TRUE(
          log->Contains(kLogLevelD, "XmlDatPcsAttList", field + "_ value is out of range."));
    }
  }
  {
    ScopedLogCapture log;
    auto meter = XmlDataElectricityMeterAttributeList::Parse(*XmlTreeFromText(
        "<electricityMeter>" + Elem("alternatePcsSettings", child) + "</electricityMeter>"));
    ASSERT_TRUE(meter && meter->alternate_pcs_settings_);
    EXPECT_EQ(read(*meter->alternate_pcs_settings_), c.expected);
    EXPECT_EQ(log->Count(field + "_ value is out of range."), c.logged ? 1u : 0u);
  }
  {
    ScopedLogCapture log;
    auto weather = XmlDataWeatherSensorAttributeList::Parse(
        *XmlTreeFromText("<weatherSensor>" + child + "</weatherSensor>"));
    ASSERT_TRUE(weather);
    EXPECT_EQ(read(*weather), c.expected);
    EXPECT_EQ(log->Count(field + "_ value is out of range."), c.logged ? 1u : 0u);
  }
  {
    ScopedLogCapture log;
    auto pulse = XmlDataPulseElectricityMeterAttributeList::Parse(
        *XmlTreeFromText("<pulseElectricityMeter>" + child + "</pulseElectricityMeter>"));
    ASSERT_TRUE(pulse);
    EXPECT_EQ(read(*pulse), c.expected);
    if (c.logged) {
      EXPECT_TRUE(
          log->Contains(kLogLevelD, "XmlDatPlElMetAttList", field + "_ value is out of range."));
    }
  }
  {
    ScopedLogCapture log;
    auto sensor = XmlDataStringSensorAttributeList::Parse(
        *XmlTreeFromText("<stringSensor>" + child + "</stringSensor>"));
    ASSERT_TRUE(sensor);
    EXPECT_EQ(read(*sensor), c.expected);
    if (c.logged) {
      // String sensor messages carry this tag, as in the module tests further down, so a log
      // search for that kind has to use it.
      EXPECT_TRUE(
          log->Contains(kLogLevelD, "XmlDatWeaSensAttList", field + "_ value is out of range."));
    }
  }
}

// The accepted maximum is 99999 for timeout and 16 for delimiterBytes. An expected 0 has two
// meanings: 100000 and -1 are rejected and logged, while abc simply reads as 0, which is within
// range and stays silent.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommunicationBlockTest,
    ::testing::Values(
        CommCase{"timeout", "99999", 99999u, false}, CommCase{"timeout", "100000", 0u, true},
        CommCase{"timeout", "-1", 0u, true}, CommCase{"timeout", "abc", 0u, false},
        CommCase{"timeout", "0x10", 16u, false},
        // Base-0 reading: a leading 0 is octal, so 08 reads as 0.
        CommCase{"timeout", "08", 0u, false}, CommCase{"timeout", "99999999999", 0u, true},
        CommCase{"delimiterBytes", "16", 16u, false}, CommCase{"delimiterBytes", "17", 0u, true},
        CommCase{"delimiterBytes", "-3", 0u, true}),
    [](const ::testing::TestParamInfo<CommunicationBlockTest::ParamType>& info) {
      const auto& p = info.param;
      return test::CaseName(info.index, {std::string(p.element), std::string(p.text)});
    });

TEST(PcsGeneralTest, DelimitersAreReadOnlyWhenSet) {
  // The two empty elements must leave both delimiter fields at 0. The expression number is found
  // under a tag that starts with a capital E.
  auto pcs = XmlDataPcsAttributeList::ParsePcsGeneral(*XmlTreeFromText(
      "<pcsGeneral><delimiterType></delimiterType><delimiterBytes></delimiterBytes>"
      "<ExpressionNo>7</ExpressionNo></pcsGeneral>"));
  EXPECT_EQ(pcs->delimiter_type_, 0);
  EXPECT_EQ(pcs->delimiter_bytes_, 0u);
  EXPECT_EQ(pcs->expression_no_, 7);
}

TEST(StringSensorTest, HasNoExpressionNumberAndUnsignedAddress) {
  // The root name stringAbbSensor is accepted as well as stringSensor. The address is stored
  // unsigned without a range check, so -1 wraps to 2^32 - 1.
  auto sensor = XmlDataStringSensorAttributeList::Parse(
      *XmlTreeFromText("<stringAbbSensor><ExpressionNo>7</ExpressionNo>"
                       "<communicationAddress>-1</communicationAddress></stringAbbSensor>"));
  ASSERT_TRUE(sensor);
  EXPECT_EQ(sensor->communication_address_, 4294967295u);
}

// ---- PCS ratings ----

struct MpptCase {
  // Holds the complete child element and not just its text, so that the first case can leave the
  // element out altogether.
  std::string xml;
  int32_t expected;
  bool logged;
};

class MpptTest : public ::testing::TestWithParam<MpptCase> {};

TEST_P(MpptTest, NumberOfMpptIc) {
  ScopedLogCapture log;
  auto general = XmlDataPcsAttributeList::ParsePcsGeneral(
      *XmlTreeFromText("<pcsGeneral>" + GetParam().xml + "</pcsGeneral>"));
  EXPECT_EQ(general->number_of_mppt_ic_, GetParam().expected);
  EXPECT_EQ(
      log->Contains(kLogLevelD, "XmlDatPcsAttList", "number_of_mppt_ic_ value is out of range."),
      GetParam().logged);
}

// Absent or empty leaves 0, meaning not set, while a given number outside 1 to 255 is replaced by
// 1. A stored 1 can therefore be real or a replacement, and the log line tells which.
INSTANTIATE_TEST_SUITE_P(Cases, MpptTest,
                         ::testing::Values(MpptCase{"", 0, false},
                                           MpptCase{Elem("numberOfMpptIC", ""), 0, false},
                                           MpptCase{Elem("numberOfMpptIC", "0"), 1, true},
                                           MpptCase{Elem("numberOfMpptIC", "256"), 1, true},
                                           MpptCase{Elem("numberOfMpptIC", "255"), 255, false},
                                           MpptCase{Elem("numberOfMpptIC", "1"), 1, false}),
                         [](const ::testing::TestParamInfo<MpptTest::ParamType>& info) {
                           const auto& p = info.param;
                           return test::CaseName(info.index, {std::string(p.xml)});
                         });

struct ThreeDecimalCase {
  std::string text;
  // Both fields are stored as text, so the exact digits matter: a replaced value is written with
  // six decimals, an accepted one stays as typed.
  std::string expected;
  bool logged;
};

class ThreeDecimalTest : public ::testing::TestWithParam<ThreeDecimalCase> {};

TEST_P(ThreeDecimalTest, RatedOutputAndSolarBatteryPower) {
  // Two parsers apply the same rule to different elements, each logging under its own tag and
  // field name, so one table serves both.
  const auto& c = GetParam();
  {
    ScopedLogCapture log;
    auto general = XmlDataPcsAttributeList::ParsePcsGeneral(
        *XmlTreeFromText("<pcsGeneral>" + Elem("ratedOutput", c.text) + "</pcsGeneral>"));
    EXPECT_EQ(general->rated_output_, c.expected);
    EXPECT_EQ(log->Contains(kLogLevelD, "XmlDatPcsAttList",
                            "The number of significant digits in rated_output is 3"),
              c.logged);
  }
  {
    ScopedLogCapture log;
    auto settings = XmlDataElectricityMeterAttributeList::ParseAttributes(*XmlTreeFromText(
        "<alternatePcsSettings>" + Elem("solarBatteryPower", c.text) + "</alternatePcsSettings>"));
    EXPECT_EQ(settings->solar_battery_power_, c.expected);
    EXPECT_EQ(log->Contains(kLogLevelD, "XmlDatElMetAttList",
                            "The number of significant digits in solar_battery_power is 3"),
              c.logged);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreeDecimalTest,
                         ::testing::Values(ThreeDecimalCase{"10.0004", "10.000000", true},
                                           ThreeDecimalCase{"10.0006", "10.0006", false},
                                           ThreeDecimalCase{"1.23449", "1.234000", true},
                                           ThreeDecimalCase{"1.2346", "1.2346", false},
                                           ThreeDecimalCase{"5.5", "5.5", false},
                                           ThreeDecimalCase{"", "", false},
                                           ThreeDecimalCase{"kW", "kW", false}),
                         [](const ::testing::TestParamInfo<ThreeDecimalTest::ParamType>& info) {
                           const auto& p = info.param;
                           return test::CaseName(info.index, {std::string(p.text)});
                         });

// ---- connected devices ----

TEST(ConnectedDeviceTest, ThirtyDevicesAtMost) {
  std::string list;
  // Two devices more than the limit, so the test can show that the message is not repeated for
  // each surplus entry.
  for (int i = 1; i <= 32; ++i) {
    list += "<connectedDevice kind=\"1\" name=\"d" + std::to_string(i) + "\"/>";
  }
  ScopedLogCapture log;
  auto pcs = XmlDataPcsAttributeList::Parse(
      *XmlTreeFromText("<pcs><connectedDeviceList>" + list + "</connectedDeviceList></pcs>"));
  ASSERT_TRUE(pcs && pcs->connected_device_list_);
  ASSERT_EQ(pcs->connected_device_list_->size(), 30u);
  // The first thirty entries survive in document order; d31 and d32 are dropped while the rest of
  // the PCS is still read.
  EXPECT_EQ(pcs->connected_device_list_->back()->name_, "d30");
  EXPECT_EQ(log->Count("connected device max over"), 1u);
  EXPECT_TRUE(log->Contains(kLogLevelD, "XmlDatPcsAttList", "connected device max over"));
}

TEST(ConnectedDeviceTest, LaterListReplacesEarlierOne) {
  // Unlike the mail address lists of an alert level, a second connectedDeviceList is not appended:
  // x and y disappear and just z remains. The child names a, b and c show that entries are taken
  // whatever their element is called.
  auto pcs = XmlDataPcsAttributeList::Parse(*XmlTreeFromText(
      "<pcs><connectedDeviceList><a name=\"x\"/><b name=\"y\"/></connectedDeviceList>"
      "<connectedDeviceList><c name=\"z\"/></connectedDeviceList></pcs>"));
  ASSERT_TRUE(pcs->connected_device_list_);
  ASSERT_EQ(pcs->connected_device_list_->size(), 1u);
  EXPECT_EQ((*pcs->connected_device_list_)[0]->name_, "z");
}

TEST(ConnectedDeviceTest, EnabledReadsOppositeWaysInPcsAndSubDevice) {
  struct Case {
    std::string attribute;
    bool pcs;
    bool sub;
  };
  // For a PCS, 1 means not enabled and the other tested texts, including a missing attribute, mean
  // enabled. For a sub device it is the reverse. Sharing one reading between the two parsers would
  // flip the state of one kind.
  for (const Case& c : {Case{" enabled=\"1\"", false, true}, Case{" enabled=\"0\"", true, false},
                        Case{"", true, false}, Case{" enabled=\"yes\"", true, false}}) {
    auto pcsDevice = XmlDataPcsAttributeList::ParseConnectedDevice(
        *XmlTreeFromText("<connectedDevice" + c.attribute + "/>"));
    auto subDevice = XmlDataSubDeviceAttributeList::ParseConnectedDevice(
        *XmlTreeFromText("<connectedDevice" + c.attribute + "/>"));
    EXPECT_EQ(pcsDevice->enabled_, c.pcs) << c.attribute;
    EXPECT_EQ(subDevice->enabled_, c.sub) << c.attribute;
  }
}

TEST(ConnectedDeviceTest, LengthAndNumberChecksKeepTheValue) {
  // 64 characters is the longest length that passes without a message, so the name is one too long
  // and the serial just fits.
  const std::string longName(65, 'n');
  const std::string name64(64, 'm');
  ScopedLogCapture log;
  auto device = XmlDataPcsAttributeList::ParseConnectedDevice(*XmlTreeFromText(
      "<x kind=\"2\" name=\"" + longName + "\" serial=\"" + name64 + "\" deviceNumber=\"31\"/>"));
  EXPECT_EQ(device->name_, longName);
  EXPECT_EQ(device->serial_, name64);
  // Device number 31 is reported as out of range but stored all the same; code using the record
  // cannot rely on the limit having been enforced.
  EXPECT_EQ(device->device_number_, 31u);
  EXPECT_TRUE(log->Contains(kLogLevelD, "XmlDatPcsAttList", "name_ len is out of range."));
  EXPECT_FALSE(log->ContainsText("serial_ len is out of range."));
  EXPECT_TRUE(
      log->Contains(kLogLevelD, "XmlDatPcsAttList", "device_number_ value is out of range."));
  EXPECT_TRUE(
      log->Contains(kLogLevelD, "XmlDatPcsAttList",
                    "ConDev kind:2 en:1 name:" + longName + " serial:" + name64 + " devNum:31"));
}

struct SubConnectedCase {
  std::string attributes;
  int32_t ip;
  int32_t unit;
  std::string message;  // empty: no range message
};

class SubConnectedDeviceTest : public ::testing::TestWithParam<SubConnectedCase> {};

TEST_P(SubConnectedDeviceTest, IpHostAndUnitId) {
  const auto& c = GetParam();
  ScopedLogCapture log;
  auto device = XmlDataSubDeviceAttributeList::ParseConnectedDevice(
      *XmlTreeFromText("<connectedDevice" + c.attributes + "/>"));
  EXPECT_EQ(device->ip_address_, c.ip);
  EXPECT_EQ(device->unit_id_, c.unit);
  if (c.message.empty()) {
    // The search uses the ending shared by the range messages, so a complaint about any of the
    // checked fields would fail the case.
    EXPECT_FALSE(log->ContainsText("value is out of range."));
  } else {
    EXPECT_TRUE(log->Contains(kLogLevelD, "XmlDatSubDeAttList", c.message));
  }
}

// The IP value is just the host part: 254 passes, 0 and 255 do not. Unit ids pass at 247 and fail
// at 0 and 248. A rejected value leaves the field at 0 and its number is appended directly to the
// message, as in "range.255". Empty attributes are not checked, so they give 0 without a message.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubConnectedDeviceTest,
    ::testing::Values(
        SubConnectedCase{" ipAddress=\"0\"", 0, 0, "ipAddress value is out of range.0"},
        SubConnectedCase{" ipAddress=\"255\"", 0, 0, "ipAddress value is out of range.255"},
        SubConnectedCase{" ipAddress=\"254\" unitId=\"247\"", 254, 247, ""},
        SubConnectedCase{" unitId=\"248\"", 0, 0, "unitId value is out of range.248"},
        SubConnectedCase{" unitId=\"0\"", 0, 0, "unitId value is out of range.0"},
        SubConnectedCase{" ipAddress=\"\" unitId=\"\"", 0, 0, ""},
        SubConnectedCase{" deviceNumber=\"31\"", 0, 0, "device_number_ value is out of range."}),
    [](const ::testing::TestParamInfo<SubConnectedDeviceTest::ParamType>& info) {
      const auto& p = info.param;
      return test::CaseName(info.index, {std::string(p.attributes)});
    });

TEST(SubDeviceTest, LaterConnectedDeviceWinsAndLogLineIsFormatted) {
  ScopedLogCapture log;
  // The second connectedDevice replaces the first completely, so kind 5 remains.
  auto sub = XmlDataSubDeviceAttributeList::Parse(*XmlTreeFromText(
      "<subDevice no=\"2\"><connectedDevice kind=\"1\"/>"
      "<connectedDevice kind=\"5\" enabled=\"0\" name=\"n\" serial=\"s\" deviceNumber=\"4\" "
      "ipAddress=\"10\" unitId=\"3\"/></subDevice>"));
  ASSERT_TRUE(sub && sub->connected_device_);
  EXPECT_EQ(sub->connected_device_->kind_, "5");
  // For a sub device, enabled 0 is logged as en:0, the opposite of what the PCS parser would make
  // of the same attribute.
  EXPECT_TRUE(log->Contains(kLogLevelD, "XmlDatSubDeAttList",
                            "ConDev kind:5 en:0 name:n serial:s devNum:4 ip:10 unit:3"));
}

// ---- meter transformers ----

struct TransformerCase {
  std::string element;
  std::string text;
  int32_t expected;
  // Accepted values are logged at the verbose level and replaced ones as warnings, so the level is
  // part of the expected result.
  int level;
  std::string message;
};

class TransformerTest : public ::testing::TestWithParam<TransformerCase> {};

TEST_P(TransformerTest, Check) {
  const auto& c = GetParam();
  ScopedLogCapture log;
  auto settings = XmlDataElectricityMeterAttributeList::ParseAttributes(*XmlTreeFromText(
      "<alternatePcsSettings>" + Elem(c.element, c.text) + "</alternatePcsSettings>"));
  // Names other than the first three fall through to the second CT field, so a new element in the
  // table also needs a branch here.
  const int32_t value = c.element == "deviceVt1"   ? settings->device_vt1_
                        : c.element == "deviceVt2" ? settings->device_vt2_
                        : c.element == "deviceCt1" ? settings->device_ct1_
                                                   : settings->device_ct2_;
  EXPECT_EQ(value, c.expected);
  EXPECT_TRUE(log->Contains(c.level, "XmlDatElMetAttList", c.message));
}

// The two voltage values have different ceilings, 6600 for the first and 66000 for the second, but
// the same fallback of 110. The current values fail at 4 and at 10000 and fall back to 5. An
// element that is present but empty or not numeric counts as an error and brings the warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransformerTest,
    ::testing::Values(
        TransformerCase{"deviceVt1", "6600", 6600, kLogLevelV, "deviceVt1 = 6600"},
        TransformerCase{"deviceVt1", "6601", 110, kLogLevelW, "deviceVt1 error value. set 110"},
        TransformerCase{"deviceVt2", "66000", 66000, kLogLevelV, "deviceVt2 = 66000"},
        TransformerCase{"deviceVt2", "", 110, kLogLevelW, "deviceVt2 error value. set 110"},
        TransformerCase{"deviceCt1", "4", 5, kLogLevelW, "deviceCt1 error value. set 5"},
        TransformerCase{"deviceCt1", "9999", 9999, kLogLevelV, "deviceCt1 = 9999"},
        TransformerCase{"deviceCt2", "10000", 5, kLogLevelW, "deviceCt2 error value. set 5"},
        TransformerCase{"deviceCt2", "abc", 5, kLogLevelW, "deviceCt2 error value. set 5"}),
    [](const ::testing::TestParamInfo<TransformerTest::ParamType>& info) {
      const auto& p = info.param;
      return test::CaseName(info.index, {std::string(p.element), std::string(p.text)});
    });

TEST(ElectricityMeterTest, DefaultsWithoutTransformerElements) {
  auto settings =
      XmlDataElectricityMeterAttributeList::ParseAttributes(*XmlTreeFromText("<anything/>"));
  EXPECT_EQ(settings->device_vt1_, 110);
  EXPECT_EQ(settings->device_vt2_, 110);
  EXPECT_EQ(settings->device_ct1_, 5);
  EXPECT_EQ(settings->device_ct2_, 5);
  auto meter = XmlDataElectricityMeterAttributeList::Parse(*XmlTreeFromText("<electricityMeter/>"));
  ASSERT_TRUE(meter);
  // Without an alternatePcsSettings child the pointer stays null, so users of a parsed meter must
  // test it before reading transformer values.
  EXPECT_FALSE(meter->alternate_pcs_settings_);
}

// ---- string sensor strings and module map ----

TEST(StringSensorTest, ModuleNumbersAndLogLine) {
  ScopedLogCapture log;
  auto sensor = XmlDataStringSensorAttributeList::Parse(*XmlTreeFromText(
      "<stringSensor><rs485Interface>1</rs485Interface>"
      "<communicationAddress>2</communicationAddress>"
      "<stringList><string>1</string><string>2</string></stringList></stringSensor>"));
  ASSERT_TRUE(sensor);
  // The key joins interface and address with two digits each, so 1 and 2 give 0102. The module
  // list starts with an extra 00, followed by the string numbers padded to two digits.
  EXPECT_EQ(sensor->module_map_.at("0102"), (std::vector<std::string>{"00", "01", "02"}));
  // The log line lists just the configured strings, without the leading 00 that the map entry has.
  EXPECT_TRUE(log->Contains(kLogLevelV, "XmlDatWeaSensAttList",
                            "stringSensor [0102] [0][][] [1][2][0][0][0][0] 01,02,"));
}

TEST(StringSensorTest, MeasureModulesServeEightStrings) {
  struct Case {
    std::string module;
    std::string string;
    std::string expected;
  };
  // Strings are numbered through across modules of eight: (module - 1) * 8 + string. Module 3,
  // string 1 gives 2 * 8 + 1 = 17, and module 1, string 8 gives 08, the last number before module
  // 2 begins.
  for (const Case& c : {Case{"1", "8", "08"}, Case{"3", "1", "17"}, Case{"2", "3", "11"}}) {
    auto sensor = XmlDataStringSensorAttributeList::Parse(
        *XmlTreeFromText("<stringSensor><rs485Interface>4</rs485Interface><stringGroup>"
                         "<measureModuleList no=\"" +
                         c.module + "\"><string>" + c.string +
                         "</string></measureModuleList></stringGroup></stringSensor>"));
    ASSERT_TRUE(sensor);
    // No address is given here, so its half of the key is 00. One non-zero part is enough for an
    // entry.
    EXPECT_EQ(sensor->module_map_.at("0400"), (std::vector<std::string>{"00", c.expected}));
  }
}

TEST(StringSensorTest, NoKeyWithoutChannelAndAddress) {
  ScopedLogCapture log;
  // Interface 0 and a missing address leave both key parts at zero, and then no map entry is made
  // at all. The string itself is still parsed, as the 01 in the log line shows.
  auto sensor = XmlDataStringSensorAttributeList::Parse(
      *XmlTreeFromText("<stringSensor sensorName=\"s\"><rs485Interface>0</rs485Interface>"
                       "<stringList><string>1</string></stringList></stringSensor>"));
  ASSERT_TRUE(sensor);
  EXPECT_TRUE(sensor->module_map_.empty());
  EXPECT_TRUE(log->Contains(kLogLevelV, "XmlDatWeaSensAttList",
                            "stringSensor [0][s][] [0][0][0][0][0][0] 01,"));
}

// ---- other kinds ----

TEST(WeatherSensorTest, LettersInCoefficientReadAsZero) {
  // The empty type and the unreadable coefficient both end as 0 without making the parse fail, so
  // a zero coefficient can also mean bad input.
  auto weather = XmlDataWeatherSensorAttributeList::Parse(*XmlTreeFromText(
      "<weatherSensor type=\"\"><sensitivityCoefficient>abc</sensitivityCoefficient>"
      "<moduleField>4</moduleField></weatherSensor>"));
  ASSERT_TRUE(weather);
  EXPECT_EQ(weather->sensitivity_coefficient_, 0.0);
  EXPECT_EQ(weather->module_field_, 4);
  EXPECT_EQ(weather->type_, 0);
}

TEST(EchonetDeviceTest, IfSetChildrenKeepDefaults) {
  // The second argument is the element name the caller expects. One parser serves several kinds
  // this way, and the same element gives null when another kind is asked for.
  auto eco = XmlDataEchonetDeviceAttributeList::Parse(
      *XmlTreeFromText("<ecoCuteDevice><replace></replace><serialNumber></serialNumber>"
                       "<enable_summary>2</enable_summary></ecoCuteDevice>"),
      "ecoCuteDevice");
  ASSERT_TRUE(eco);
  EXPECT_EQ(eco->replace_, 0);
  EXPECT_EQ(eco->serial_number_, "");
  // This tag is written with an underscore, unlike its camel-case neighbours, and has to be
  // matched in that form.
  EXPECT_EQ(eco->enable_summary_, 2);
  EXPECT_FALSE(XmlDataEchonetDeviceAttributeList::Parse(*XmlTreeFromText("<ecoCuteDevice/>"),
                                                        "smartMeterDevice"));
}

TEST(EchonetDeviceTest, HouseholdDeviceVirtualPcs) {
  // The device name comes from an attribute and both addresses from child elements. The virtual
  // address is stored here as a number, whereas the lookup by serial number compares its text. The
  // interface has no element in this input and keeps 0.
  auto home = XmlDataHouseHoldSolarPowerGenerationDeviceAttributeList::Parse(
      *XmlTreeFromText("<houseHoldSolarPowerGenerationDevice deviceName=\"h\">"
                       "<communicationAddress>3</communicationAddress>"
                       "<virtualPcsCommunicationAddress>7</virtualPcsCommunicationAddress>"
                       "</houseHoldSolarPowerGenerationDevice>"),
      "houseHoldSolarPowerGenerationDevice");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->device_name_, "h");
  EXPECT_EQ(home->communication_address_, 3);
  EXPECT_EQ(home->virtual_pcs_communication_address_, 7);
  EXPECT_EQ(home->virtual_pcs_interface_, 0);
}

TEST(DeviceEntryTest, WrongElementNamesGiveNull) {
  // Each parser checks its root name with case, so Pcs and subdevice fail. String and weather
  // sensors share some fields, but neither parser accepts the other's element.
  EXPECT_FALSE(XmlDataPcsAttributeList::Parse(*XmlTreeFromText("<Pcs/>")));
  EXPECT_FALSE(XmlDataSubDeviceAttributeList::Parse(*XmlTreeFromText("<subdevice/>")));
  EXPECT_FALSE(XmlDataStringSensorAttributeList::Parse(*XmlTreeFromText("<weatherSensor/>")));
  EXPECT_FALSE(XmlDataWeatherSensorAttributeList::Parse(*XmlTreeFromText("<stringSensor/>")));
  EXPECT_FALSE(XmlDataElectricityMeterAttributeList::Parse(*XmlTreeFromText("<meter/>")));
  EXPECT_FALSE(XmlDataPulseElectricityMeterAttributeList::Parse(*XmlTreeFromText("<pulse/>")));
}

}  // namespace
}  // namespace velk
