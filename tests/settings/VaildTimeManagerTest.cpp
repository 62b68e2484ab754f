// The valid-time windows: which hours of which month count for measurements and for error
// notifications, judged in the board's local time zone.

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "settings/GeneralTestSupport.h"
#include "settings/VaildTimeManager.h"
#include "settings/XmlDataGeneral.h"
#include "support/ScopedTimeZone.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

using test::ScopedTimeZone;

// Fixed offsets, so the tests need no zone database.
const char kJst[] = "JST-9";
const char kUtc[] = "UTC0";

// The instant of a wall-clock time in Japan (UTC+9).
TimeStamp JstTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return TimeStamp(timegm(&fields) - 9 * 3600);
}

struct Entry {
  int month;
  int start;
  int end;
};

std::string ValidTimes(const std::vector<Entry>& entries) {
  std::string xml;
  for (const Entry& e : entries) {
    xml += "<validTime month=\"" + std::to_string(e.month) + "\"><startTime>" +
           std::to_string(e.start) + "</startTime><endTime>" + std::to_string(e.end) +
           "</endTime></validTime>";
  }
  return xml;
}

std::shared_ptr<const XmlDataGeneral> General(const std::vector<Entry>& errorWindows,
                                              const std::vector<Entry>& measurementWindows) {
  const std::string xml = "<general><errorValidTime>" + ValidTimes(errorWindows) +
                          "</errorValidTime><measurementValidTime>" +
                          ValidTimes(measurementWindows) + "</measurementValidTime></general>";
  return XmlDataGeneral::Parse(*test::XmlTreeFromText(xml));
}

class VaildTimeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { VaildTimeManager::GetInstance()->ResetForTest(); }

  test::TempRoot root_;
  ScopedTimeZone zone_{kJst};
  VaildTimeManager* manager_ = VaildTimeManager::GetInstance();
};

TEST_F(VaildTimeManagerTest, WithoutWindowsEveryTimeIsValid) {
  for (int hour : {0, 7, 12, 23}) {
    EXPECT_TRUE(manager_->IsErrorValidTime(JstTime(2024, 3, 10, hour, 0, 0)));
    EXPECT_TRUE(manager_->IsMeasurementValidTime(JstTime(2024, 3, 10, hour, 0, 0)));
  }
  // A record without any window leaves every time valid as well.
  manager_->Reload(General({}, {}));
  EXPECT_TRUE(manager_->IsErrorValidTime(JstTime(2024, 3, 10, 3, 0, 0)));
}

TEST_F(VaildTimeManagerTest, WindowEdgesInLocalHours) {
  struct Case {
    int start;
    int end;
    int hour;
    int minute;
    int second;
    bool valid;
  } cases[] = {
      {8, 17, 8, 0, 0, true},   {8, 17, 16, 59, 59, true}, {8, 17, 7, 59, 59, false},
      {8, 17, 17, 0, 0, false}, {22, 6, 23, 0, 0, false},  {22, 6, 3, 0, 0, false},
      {22, 6, 22, 0, 0, false}, {0, 24, 0, 0, 0, true},    {0, 24, 23, 59, 59, true},
      {5, 5, 5, 0, 0, false},   {5, 5, 4, 59, 59, false},  {7, 24, 23, 59, 59, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end) + " at " +
                 std::to_string(c.hour) + ":" + std::to_string(c.minute));
    manager_->Reload(General({{3, c.start, c.end}}, {}));
    const TimeStamp time = JstTime(2024, 3, 10, c.hour, c.minute, c.second);
    EXPECT_EQ(manager_->IsErrorValidTime(time), c.valid);
    // The measurement list names no window.
    EXPECT_TRUE(manager_->IsMeasurementValidTime(time));
  }
}

TEST_F(VaildTimeManagerTest, ErrorAndMeasurementWindowsAreSeparate) {
  manager_->Reload(General({{3, 8, 17}}, {{3, 10, 12}}));
  const TimeStamp nine = JstTime(2024, 3, 10, 9, 0, 0);
  EXPECT_TRUE(manager_->IsErrorValidTime(nine));
  EXPECT_FALSE(manager_->IsMeasurementValidTime(nine));
  EXPECT_TRUE(manager_->IsMeasurementValidTime(JstTime(2024, 3, 10, 11, 30, 0)));
}

TEST_F(VaildTimeManagerTest, FirstEntryOfAMonthCounts) {
  manager_->Reload(General({{3, 8, 17}, {3, 0, 24}}, {}));
  EXPECT_FALSE(manager_->IsErrorValidTime(JstTime(2024, 3, 10, 7, 0, 0)));
  EXPECT_TRUE(manager_->IsErrorValidTime(JstTime(2024, 3, 10, 8, 0, 0)));
}

TEST_F(VaildTimeManagerTest, MonthOfTheTestedTimeSelectsTheWindow) {
  manager_->Reload(General({{3, 8, 17}, {4, 10, 12}}, {}));
  EXPECT_TRUE(manager_->IsErrorValidTime(JstTime(2024, 3, 31, 9, 0, 0)));
  EXPECT_FALSE(manager_->IsErrorValidTime(JstTime(2024, 4, 1, 9, 0, 0)));
  EXPECT_TRUE(manager_->IsErrorValidTime(JstTime(2024, 4, 1, 11, 0, 0)));
  // A month without an entry has no window, whatever the other months say.
  EXPECT_TRUE(manager_->IsErrorValidTime(JstTime(2024, 5, 1, 3, 0, 0)));
}

TEST_F(VaildTimeManagerTest, ReloadReplacesTheWindowsAndNullKeepsThem) {
  manager_->Reload(General({{3, 8, 17}}, {{3, 8, 17}}));
  const TimeStamp early = JstTime(2024, 3, 10, 6, 0, 0);
  EXPECT_FALSE(manager_->IsErrorValidTime(early));

  manager_->Reload(nullptr);
  EXPECT_FALSE(manager_->IsErrorValidTime(early));
  EXPECT_FALSE(manager_->IsMeasurementValidTime(early));

  // Settings that no longer name March: no window for March, not the one read before.
  manager_->Reload(General({{4, 8, 17}}, {}));
  EXPECT_TRUE(manager_->IsErrorValidTime(early));
  EXPECT_TRUE(manager_->IsMeasurementValidTime(early));
  EXPECT_FALSE(manager_->IsErrorValidTime(JstTime(2024, 4, 10, 6, 0, 0)));
}

TEST_F(VaildTimeManagerTest, LocalTimeZoneDecidesTheHour) {
  manager_->Reload(General({{3, 8, 17}}, {}));
  // 08:30 on 11 March in Japan is 23:30 on 10 March in UTC.
  const TimeStamp time = JstTime(2024, 3, 11, 8, 30, 0);
  EXPECT_TRUE(manager_->IsErrorValidTime(time));
  {
    ScopedTimeZone utc(kUtc);
    EXPECT_FALSE(manager_->IsErrorValidTime(time));
  }
  EXPECT_TRUE(manager_->IsErrorValidTime(time));

  // The month, too, is the local one: 1 April 05:00 in Japan is still March in UTC.
  manager_->Reload(General({{3, 0, 24}, {4, 8, 17}}, {}));
  const TimeStamp april = JstTime(2024, 4, 1, 5, 0, 0);
  EXPECT_FALSE(manager_->IsErrorValidTime(april));
  ScopedTimeZone utc(kUtc);
  EXPECT_TRUE(manager_->IsErrorValidTime(april));
}

}  // namespace
}  // namespace velk
