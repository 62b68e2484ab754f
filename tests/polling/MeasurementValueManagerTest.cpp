// The latest-value store: the built-in value table, the CSV display names and the records.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "devicedef/MeasurementDevice.h"
#include "polling/MeasurementValueManager.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

// Exercises the latest-value store through one fixture: a test writes the CSV of display names,
// resets the shared manager, registers a device filled with values and reads them back as pairs of
// key and name. The key joins branch number and value id, so one string comparison checks both the
// identity and the order of a result. The manager comes from GetInstance and outlives each
// fixture, which is why tests reset it before relying on what the CSV holds.
std::shared_ptr<MeasurementValue> Value(const std::string& branch, const std::string& id) {
  return std::make_shared<MeasurementValue>("0101", branch, id, "W");
}

class MeasurementValueManagerTest : public ::testing::Test {
 protected:
  // The file has to be in place before the reset, since the names under test come from the CSV
  // present at that moment. An empty string gives a file that exists but has no rows.
  void Load(const std::string& csv) {
    root_.WriteFile("/usr/local/etc/kestahome/DeviceXML/MeasurementIdNameSetting.csv", csv);
    manager_->ResetForTest();
  }
  std::vector<std::pair<std::string, std::string>> Read(bool csv, const std::string& type) {
    std::vector<std::shared_ptr<MeasurementValue>> list;
    if (csv) {
      manager_->GetDeviceValuesWithCsvNames("0101", type, list);
    } else {
      manager_->GetDeviceValues("0101", type, list);
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& v : list)
      out.emplace_back(v->GetBranchNo() + v->GetValueId(), v->GetDisplayName());
    return out;
  }
  test::TempRoot root_;
  MeasurementValueManager* manager_ = MeasurementValueManager::GetInstance();
};

TEST_F(MeasurementValueManagerTest, BranchZeroIsKeptAsOne) {
  MeasurementDevice device("0101");
  device.AddValue(Value("00", "101100"));
  EXPECT_NE(device.GetValue("01", "101100"), nullptr);
  EXPECT_EQ(device.GetValue("00", "101100"), nullptr);
}

TEST_F(MeasurementValueManagerTest, BuiltInTableOrderAndNames) {
  Load("");
  auto device = std::make_shared<MeasurementDevice>("0101");
  // Values go in out of order on purpose: 101100 is added last but must be read first. The id
  // 999999 is left out of the result, so four added values give three.
  device->AddValue(Value("01", "111202"));
  device->AddValue(Value("00", "999999"));
  device->AddValue(Value("02", "111202"));
  device->AddValue(Value("00", "101100"));
  manager_->RegisterDevice(device);
  const auto values = Read(false, "PCS");
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], std::make_pair(std::string("01101100"), std::string("入力電圧")));
  EXPECT_EQ(values[1], std::make_pair(std::string("01111202"), std::string("出力電力")));
  EXPECT_EQ(values[2], std::make_pair(std::string("02111202"), std::string("出力電力")));
  EXPECT_TRUE(Read(false, "Unknown").empty());
  std::vector<std::shared_ptr<MeasurementValue>> none;
  manager_->GetDeviceValues("9999", "PCS", none);
  EXPECT_TRUE(none.empty());
}

TEST_F(MeasurementValueManagerTest, CsvNames) {
  // Rows that must not supply a name sit among good ones, so the load has to carry on past them.
  // An extra non-empty field rejects the 101100 row, while the bare trailing comma after "power"
  // is tolerated.
  Load(
      "PCS,012345,octal digits\n"
      "PCS,018000,not octal\n"
      "PCS,10110,five characters\n"
      "PCS,101100,input voltage,extra\n"
      "PCS,101101,current\n"
      "PCS,101101,second line\n"
      "PCS,101102,power,\n"
      "\n"
      "IrradiationMeter,401006,irradiation\n");
  auto device = std::make_shared<MeasurementDevice>("0101");
  for (const char* id : {"012345", "018000", "101100", "101101", "101102"}) {
    device->AddValue(Value("01", id));
  }
  manager_->RegisterDevice(device);
  std::map<std::string, std::string> names;
  // Dropping the first two characters removes the branch, so "01012345" becomes the key "012345".
  for (const auto& entry : Read(true, "PCS")) names[entry.first.substr(2)] = entry.second;
  EXPECT_EQ(names["012345"], "octal digits");
  // A value whose row was rejected is still listed, with its id as the name.
  EXPECT_EQ(names["018000"], "018000");
  EXPECT_EQ(names["101100"], "101100");
  // For a duplicate id the first row wins.
  EXPECT_EQ(names["101101"], "current");
  EXPECT_EQ(names["101102"], "power");
  // A type without CSV names shows the ids.
  for (const auto& entry : Read(true, "PMP")) EXPECT_EQ(entry.first.substr(2), entry.second);
}

TEST_F(MeasurementValueManagerTest, MissingCsvIsLogged) {
  ScopedLogCapture capture;
  // The capture must already exist here, because the reset triggers the load attempt that logs the
  // message.
  manager_->ResetForTest();
  EXPECT_TRUE(capture->Contains(kLogLevelI, "MVManager",
                                "Colud not load MeasurementIdNameSetting.csv file."));
}

TEST_F(MeasurementValueManagerTest, ReplacedDeviceAndConcurrentReads) {
  Load("");
  auto first = std::make_shared<MeasurementDevice>("0101");
  first->AddValue(Value("01", "101100"));
  manager_->RegisterDevice(first);
  auto second = std::make_shared<MeasurementDevice>("0101");
  second->AddValue(Value("01", "111202"));
  // Readers (HTTP threads) while the channel set-up registers devices.
  std::thread writer([&] {
    // Even passes register the second device and odd ones the first, so the loop ends at 1999 with
    // the first in place.
    for (int i = 0; i < 2000; ++i) manager_->RegisterDevice(i % 2 ? first : second);
  });
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::shared_ptr<MeasurementValue>> list;
    manager_->GetDeviceValues("0101", "PCS", list);
    // Both devices hold exactly one value, so a read must give one whichever is registered; zero
    // or two would expose a half-done replacement.
    EXPECT_EQ(list.size(), 1u);
  }
  writer.join();
  // Registering after the join makes the final state certain: only 111202 may remain, with nothing
  // merged from the replaced device.
  manager_->RegisterDevice(second);
  const auto values = Read(false, "PCS");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].first, "01111202");
}

}  // namespace
}  // namespace velk
