// The latest values paired with their devices, and the "/ShowReceiveValue" page made of them, on
// settings and a store of latest values filled by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands/LoggerServer.h"
#include "core/TimeStamp.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"
#include "polling/MeasurementValueManager.h"
#include "polling/ShowReceiveValue.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/HtmlTable.h"
#include "support/ScopedTimeZone.h"
#include "support/TempRoot.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// 2026-03-01 12:00:00 UTC.
constexpr std::time_t kNoon = 1772366400;

// Both strings go into the XML as they stand, so a caller whose name holds markup characters must
// pass it already escaped. The number is written without padding, while the store's keys pad
// channel and address to two digits each: channel 1, address 2 is "0102" there.
std::string Address(int no, const std::string& name, const std::string& type) {
  return "<address no=\"" + std::to_string(no) + "\"><deviceName>" + name + "</deviceName><type>" +
         type + "</type></address>";
}

// Channel 1 with the PCS at addresses 1 and 2 (`first` names the first), channel 2 with a meter
// the store never hears of.
std::string Settings(const std::string& first = "PCS-1") {
  // The order of the entries here is the order the page tests expect, so moving a device changes
  // the expected rows.
  return "<logger><channelList maxDeviceId=\"3\"><channel no=\"1\"><addressList>" +
         Address(1, first, "PCS") + Address(2, "PCS-2", "PCS") +
         "</addressList></channel><channel no=\"2\"><addressList>" +
         Address(1, "Meter-1", "ElectricityMeter") +
         "</addressList></channel></channelList></logger>";
}

// The page joins two process-wide singletons: the settings give the devices and their names, the
// store gives the values, and the key ties them together. A test therefore has to fill both with
// matching keys to see a row.
class ShowReceiveValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Singletons outlive a fixture, so whatever an earlier test in the same process left behind is
    // dropped before the test starts and again when it ends.
    SystemSettingXmlManager::ResetForTest();
    store_->ResetForTest();
  }
  void TearDown() override {
    store_->ResetForTest();
    SystemSettingXmlManager::ResetForTest();
  }

  void Load(const std::string& settings) {
    // ASSERT_TRUE needs a function that returns void, and a failure leaves this helper but not the
    // test that called it.
    ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(test::Tree(settings)));
  }
  // A value of the device `key`; measured at `time` unless that is 0.
  static std::shared_ptr<MeasurementValue> Value(const std::string& key, const std::string& id,
                                                 const std::string& unit, double value,
                                                 std::time_t time) {
    // The branch number is fixed at "01", which is what the third column shows. With a time of 0
    // SetValue is not called, so `value` is ignored and the result stands for an item that was
    // defined but not measured.
    auto measured = std::make_shared<MeasurementValue>(key, "01", id, unit);
    if (time != 0) measured->SetValue(std::make_shared<TimeStamp>(time), value);
    return measured;
  }
  // Values are added in the order given, which lets a test hand them over shuffled and prove that
  // the page sorts them itself.
  void Register(const std::string& key,
                const std::vector<std::shared_ptr<MeasurementValue>>& values) {
    auto device = std::make_shared<MeasurementDevice>(key);
    for (const auto& value : values) device->AddValue(value);
    store_->RegisterDevice(device);
  }
  // The header is row 0 of the result, so each expected table has to begin with kHeader.
  static Rows PageRows() { return test::HtmlTable::Parse(ShowReceiveValue::CreateHtml()).rows; }

  test::TempRoot root_;
  // Page times are local times. Tokyo is nine hours ahead of UTC, so kNoon shows as 21:00:00, and
  // a page that printed UTC would fail.
  test::ScopedTimeZone zone_{"Asia/Tokyo"};
  MeasurementValueManager* store_ = MeasurementValueManager::GetInstance();
};

// These cells are expected even on a page without a single value.
const std::vector<std::string> kHeader = {"Device name", "Item name", "Branch number", "Time",
                                          "Value"};

TEST_F(ShowReceiveValueTest, DevicesInSettingsOrderValuesInTableOrder) {
  Load(Settings());
  // Registered out of order, values too: the settings and the type's table decide.
  Register("0102", {Value("0102", "111202", "kW", 3.25, kNoon)});
  // Three kinds of value on one device: a measured one, one without a measurement, which keeps its
  // row but has empty time and value cells, and an id outside the type's table, which gets no row.
  Register("0101", {Value("0101", "111202", "kW", 12.5, kNoon),
                    Value("0101", "101100", "V", 0.0, 0), Value("0101", "999999", "W", 1, kNoon)});
  // A value is printed with three decimals and its unit directly behind it, so 3.25 and "kW"
  // become "3.250kW".
  EXPECT_EQ(PageRows(), (Rows{kHeader,
                              {"PCS-1", "入力電圧", "01", "", ""},
                              {"PCS-1", "出力電力", "01", "2026-03-01 21:00:00", "12.500kW"},
                              {"PCS-2", "出力電力", "01", "2026-03-01 21:00:00", "3.250kW"}}));

  ShowReceiveValue::DeviceMeasurementValueList pairs;
  ShowReceiveValue::GetMeasurementValues(pairs);
  // Two values of "0101" and one of "0102" make three. The size is asserted because the elements
  // are read by index below, where index 2 is the first pair of the second device.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0]->GetDevice()->device_name_, "PCS-1");
  EXPECT_EQ(pairs[0]->GetDevice()->address_no_, 1);
  EXPECT_EQ(pairs[2]->GetDevice()->device_name_, "PCS-2");

  // Every value of the device, also the one outside the table, named by its id.
  pairs.clear();
  ShowReceiveValue::GetMeasurementValuesWithCsvNames(pairs);
  std::vector<std::string> ids;
  for (const auto& pair : pairs) {
    ids.push_back(pair->GetDevice()->device_name_ + ":" + pair->GetValue()->GetValueId() + ":" +
                  pair->GetValue()->GetDisplayName());
  }
  // Three values of "0101" and one of "0102". The order of this list is left open, so the entry is
  // searched for rather than read by position.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "PCS-1:999999:999999"), ids.end());
}

TEST_F(ShowReceiveValueTest, NothingPolledGivesOnlyTheHeader) {
  Load(Settings());
  // The settings list three devices, but a device without values in the store adds no row.
  EXPECT_EQ(PageRows(), (Rows{kHeader}));
  // A device the settings do not list does not show either.
  Register("0301", {Value("0301", "111202", "kW", 1, kNoon)});
  EXPECT_EQ(PageRows(), (Rows{kHeader}));
  const std::string page = ShowReceiveValue::CreateHtml();
  // The literal is 15 characters long, so this checks that the page begins with it and not merely
  // that it occurs somewhere.
  EXPECT_EQ(page.compare(0, 15, "<!DOCTYPE html>"), 0);
  EXPECT_NE(page.find("<title>Measurement Value</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Measurement Value</h1>"), std::string::npos);
  EXPECT_NE(page.find("<table border=\"1\" cellspacing=\"0\" cellpadding=\"5\">"),
            std::string::npos);
}

TEST_F(ShowReceiveValueTest, NamesAndUnitsShowAsTextAndOddNumbersAsEmptyCells) {
  // The name is escaped once for the settings XML. Loading undoes that, so the page receives real
  // angle brackets and has to escape them a second time for HTML.
  Load(Settings("&lt;i&gt;x&lt;/i&gt; &amp; \"y\""));
  Register("0101", {Value("0101", "111202", "<b>W</b>", 7, kNoon),
                    Value("0101", "101100", "V", std::numeric_limits<double>::quiet_NaN(), kNoon),
                    Value("0101", "101101", "A", std::numeric_limits<double>::infinity(), kNoon)});
  const std::string page = ShowReceiveValue::CreateHtml();
  const test::HtmlTable table = test::HtmlTable::Parse(page);
  // A name or unit written without escaping would reach the parser as the tags i or b instead of
  // as text.
  EXPECT_TRUE(table.foreign_tags.empty()) << page;
  EXPECT_FALSE(table.truncated);
  const std::string name = "<i>x</i> & \"y\"";
  // A value that was measured but is not a finite number keeps its time and loses just the value
  // cell, unlike an unmeasured one, where both are empty.
  EXPECT_EQ(table.rows, (Rows{kHeader,
                              {name, "入力電圧", "01", "2026-03-01 21:00:00", ""},
                              {name, "入力電流", "01", "2026-03-01 21:00:00", ""},
                              {name, "出力電力", "01", "2026-03-01 21:00:00", "7.000<b>W</b>"}}));
  // The search runs over the raw page. It works because neither the fixed texts nor the names and
  // units used here contain "nan" or "inf".
  EXPECT_EQ(page.find("nan"), std::string::npos);
  EXPECT_EQ(page.find("inf"), std::string::npos);
}

TEST_F(ShowReceiveValueTest, ThePageIsServedAtItsTarget) {
  Load(Settings());
  // Registered in the reverse of the expected order, so the served page has to go through the same
  // sorting as CreateHtml.
  Register("0101",
           {Value("0101", "111202", "kW", 12.5, kNoon), Value("0101", "101100", "V", 0, 0)});
  // The whole page: head, header row, a never-measured value, a measured one, the closed table.
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/ShowReceiveValue"),
            "<!DOCTYPE html><head><meta charset=\"UTF-8\"/><title>Measurement Value</title>"
            "</head><h1>Measurement Value</h1><table border=\"1\" cellspacing=\"0\" "
            "cellpadding=\"5\"><tr><th>Device name</th><th>Item name</th><th>Branch number</th>"
            "<th>Time</th><th>Value</th></tr>"
            "<tr><td>PCS-1</td><td>入力電圧</td><td>01</td><td></td><td></td></tr>"
            "<tr><td>PCS-1</td><td>出力電力</td><td>01</td><td>2026-03-01 21:00:00</td>"
            "<td>12.500kW</td></tr></table>");
  // The target has to match as a whole; a longer path that starts with it is not taken for the
  // page.
  EXPECT_EQ(MyHttpRequestHandler::GetPage("/ShowReceiveValue/x"), "Unknown Request");
}

}  // namespace
}  // namespace velk
