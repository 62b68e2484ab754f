/*
 * Checks how TimeStamp parses fixed text formats, steps to interval and day boundaries, applies
 * the JST offset, compares and renders. Expected instants are built as UTC microseconds with Utc
 * and At, and many results are compared as text through Full, so a mismatch prints a readable
 * time. Tests that depend on the current time put a ManualClock in place through a ScopedClock.
 * Parse failures also reach the one shared SystemErrorManager, so the parse tests reset it before
 * and after themselves.
 */
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/TimeSpan.h"
#include "core/TimeStamp.h"
#include "support/ScopedTimeZone.h"

namespace velk {
namespace {

// Units in microseconds, the resolution of Poco::Timestamp. They are 64-bit because kHour alone is
// 3,600,000,000, more than 32 bits hold.
constexpr int64_t kSec = 1000000;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kHour = 60 * kMin;

// Micros of a UTC calendar time (fields as UTC).
int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  // Poco takes milliseconds and microseconds as separate fields of 0 to 999, so us is split:
  // 999999 becomes 999 and 999.
  Poco::DateTime dt(y, mo, d, h, mi, s, us / 1000, us % 1000);
  return dt.timestamp().epochMicroseconds();
}

// The explicit Poco::Timestamp selects the constructor that counts microseconds. A std::time_t
// argument is taken as seconds instead.
TimeStamp At(int64_t micros) { return TimeStamp(Poco::Timestamp(micros)); }

// %F prints six digits of the second's fraction, so a leftover microsecond shows up here, while
// ToString stops at whole seconds.
std::string Full(const TimeStamp& ts) { return ts.Format("%Y-%m-%d %H:%M:%S.%F"); }

using test::ScopedTimeZone;

struct ParseCase {
  const char* text;
  // Each row brings its own factory, so one loop can cover formats that differ only in the
  // function called.
  std::function<std::shared_ptr<TimeStamp>(const std::string&)> parse;
  const char* expected;  // full rendering, or nullptr when the text must be rejected
};

TEST(TimeStampParseTest, AcceptsAndRejectsTexts) {
  ScopedLogCapture capture;
  // The rejected rows report an error to the shared manager. Clearing it here and at the end keeps
  // this test independent of its neighbours.
  SystemErrorManager::GetInstance()->ResetForTest();
  const std::vector<ParseCase> cases = {
      {"20240501103015", TimeStamp::CreateFromCompactString, "2024-05-01 10:30:15.000000"},
      {"2024-05-01 10:30:15", TimeStamp::CreateFromDateTimeString, "2024-05-01 10:30:15.000000"},
      {"2024-05-01 10:30:15.123", TimeStamp::CreateFromDateTimeMsString,
       "2024-05-01 10:30:15.123000"},
      {"20240501", TimeStamp::CreateFromDateString, "2024-05-01 00:00:00.000000"},
      {"2024/05/01", TimeStamp::CreateFromSlashDateString, "2024-05-01 00:00:00.000000"},
      {"2040-01-01 00:00:00", TimeStamp::CreateFromDateTimeString, "2040-01-01 00:00:00.000000"},
      // The parser does not insist on separators: the clock check relies on this.
      {"20200101000000", TimeStamp::CreateFromDateTimeString, "2020-01-01 00:00:00.000000"},
      // Leap day exists in 2024, not on 30 February.
      {"20240229000000", TimeStamp::CreateFromCompactString, "2024-02-29 00:00:00.000000"},
      {"20240230000000", TimeStamp::CreateFromCompactString, nullptr},
      {"20230229", TimeStamp::CreateFromDateString, nullptr},
      {"20240101250000", TimeStamp::CreateFromCompactString, nullptr},
      {"2024-13-01 00:00:00", TimeStamp::CreateFromDateTimeString, nullptr},
      {"", TimeStamp::CreateFromCompactString, nullptr},
      {"", TimeStamp::CreateFromDateTimeString, nullptr},
      {"abc", TimeStamp::CreateFromCompactString, nullptr},
      {"   ", TimeStamp::CreateFromDateTimeString, nullptr},
      {"0000-01-01 00:00:00", TimeStamp::CreateFromDateTimeString, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text [") + c.text + "]");
    auto ts = c.parse(c.text);
    // A rejected text still gives an object, never a null pointer. The assertion stops the test
    // before the dereferences below.
    ASSERT_TRUE(ts);
    if (c.expected) {
      EXPECT_TRUE(ts->IsValid());
      EXPECT_EQ(Full(*ts), c.expected);
    } else {
      EXPECT_FALSE(ts->IsValid());
      // An invalid time stamp is the epoch itself, zero microseconds, so the instant 1970-01-01
      // 00:00:00 cannot be told from a failed parse.
      EXPECT_EQ(ts->GetTimestamp()->epochMicroseconds(), 0);
    }
  }
  SystemErrorManager::GetInstance()->ResetForTest();
}

TEST(TimeStampParseTest, FailureIsLoggedAndReportedOnce) {
  ScopedLogCapture capture;
  auto* errors = SystemErrorManager::GetInstance();
  errors->ResetForTest();
  std::vector<std::string> raised;
  // The callback holds a reference to the local vector, so it must be taken out again before this
  // test returns.
  errors->SetRaiseFunction([&raised](const std::string& kind) { raised.push_back(kind); });

  // The same failure twice: each call writes its own log line, but only the first one raises the
  // error.
  auto first = TimeStamp::CreateFromCompactString("20240230000000");
  auto second = TimeStamp::CreateFromCompactString("20240230000000");

  EXPECT_FALSE(first->IsValid());
  EXPECT_FALSE(second->IsValid());
  EXPECT_TRUE(capture->Contains(kLogLevelE, "TS",
                                "CreateFromString time[20240230000000] format[%Y%m%d%H%M%S] conv "
                                "err[Syntax error: date/time component out of range]"));
  // The search text has a small c and a bracket, so the line "Detect Time Conv err." is not
  // counted with the two parse lines.
  EXPECT_EQ(capture->Count("conv err["), 2u);
  EXPECT_EQ(raised, std::vector<std::string>{"TimeConvError"});
  EXPECT_EQ(capture->Count("Detect Time Conv err."), 1u);

  // A text without any digit fails the same way.
  TimeStamp::CreateFromDateTimeString("");
  EXPECT_TRUE(capture->Contains(kLogLevelE, "TS",
                                "CreateFromString time[] format[%Y-%m-%d %H:%M:%S] conv "
                                "err[Syntax error: Empty string.]"));
  errors->SetRaiseFunction(nullptr);
  errors->ResetForTest();
}

TEST(TimeStampTest, NextIntervalBoundary) {
  const int64_t day = Utc(2024, 5, 1);
  // Interval in minutes, starting instant and expected boundary, the last two in microseconds
  // since the epoch.
  struct Case {
    int minutes;
    int64_t from;
    int64_t expected;
  };
  // The result lies strictly after the start: 10:05 with 5 minutes gives 10:10, not 10:05. Seconds
  // and milliseconds are cleared, but microseconds below a millisecond stay, as the 300 in the
  // third row shows. For 7 minutes, 11:03 is 63 = 9 * 7 minutes past 10:00; steps counted from
  // midnight would give 10:58 (658 = 94 * 7).
  const std::vector<Case> cases = {
      {5, day + 10 * kHour + 5 * kMin, day + 10 * kHour + 10 * kMin},
      {5, day + 10 * kHour + 4 * kMin + 59 * kSec + 999000, day + 10 * kHour + 5 * kMin},
      {5, day + 10 * kHour + 5 * kMin + 300, day + 10 * kHour + 10 * kMin + 300},
      {60, day + 10 * kHour + 20 * kMin, day + 11 * kHour},
      {7, day + 10 * kHour + 57 * kMin, day + 11 * kHour + 3 * kMin},
      {1, day + 23 * kHour + 59 * kMin + 30 * kSec, day + 24 * kHour},
      // Below one minute the interval is taken as one minute.
      {0, day + 10 * kHour + 20 * kMin + 30 * kSec, day + 10 * kHour + 21 * kMin},
      {-5, day + 10 * kHour + 20 * kMin, day + 10 * kHour + 21 * kMin},
  };
  // Has to be in place before the loop, because the row with 0 minutes writes the warning checked
  // at the end.
  ScopedLogCapture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.minutes) + " from " + Full(At(c.from)));
    auto next = TimeStamp::NextIntervalBoundary(c.minutes, At(c.from));
    EXPECT_EQ(Full(*next), Full(At(c.expected)));
  }
  EXPECT_TRUE(capture->Contains(kLogLevelW, "TS", "NextIntervalBoundary minutes[0] -> [1]"));
}

TEST(TimeStampTest, NowReadsTheClock) {
  auto clock = std::make_shared<ManualClock>(Utc(2024, 5, 1, 12, 0, 29, 700000));
  ScopedClock scoped(clock);
  EXPECT_EQ(Full(*TimeStamp::Now()), "2024-05-01 12:00:29.700000");
  EXPECT_EQ(Full(TimeStamp()), "2024-05-01 12:00:29.700000");
  // The offset is in milliseconds and may be negative: 29.7 s less 0.7 s is 29.0 s.
  EXPECT_EQ(Full(*TimeStamp::NowPlusMs(-700)), "2024-05-01 12:00:29.000000");
  // Rounding looks at the seconds field and leaves the fraction alone: 29.7 s goes down to
  // 12:00:00.7, and 30.2 s goes up to 12:01:00.2.
  EXPECT_EQ(Full(*TimeStamp::NowRoundedToMinute()), "2024-05-01 12:00:00.700000");
  clock->SetWallMicros(Utc(2024, 5, 1, 12, 0, 30, 200000));
  EXPECT_EQ(Full(*TimeStamp::NowRoundedToMinute()), "2024-05-01 12:01:00.200000");
  // Rounding up must carry through minute, hour, day, month and year.
  clock->SetWallMicros(Utc(2024, 12, 31, 23, 59, 59));
  EXPECT_EQ(Full(*TimeStamp::NowRoundedToMinute()), "2025-01-01 00:00:00.000000");
}

TEST(TimeStampTest, IsElapsed) {
  auto clock = std::make_shared<ManualClock>(Utc(2024, 5, 1, 12));
  ScopedClock scoped(clock);
  const int64_t now = clock->WallMicros();
  // The interval is in milliseconds and its limit counts as elapsed: 999.9 ms is too short for
  // 1000, exactly 1000 ms is enough.
  EXPECT_FALSE(At(now - 999900).IsElapsed(1000));
  EXPECT_TRUE(At(now - 1000000).IsElapsed(1000));
  EXPECT_TRUE(At(now - 1000).IsElapsed(0));
  // An instant in the future has a negative age and must not count as elapsed, whether it is less
  // than a millisecond or several seconds ahead.
  EXPECT_FALSE(At(now + 500).IsElapsed(1));
  EXPECT_FALSE(At(now + 5 * kSec).IsElapsed(1));
  // Intervals beyond 32 bits of milliseconds.
  EXPECT_TRUE(At(now - 60LL * 24 * kHour).IsElapsed(2000000000));
}

TEST(TimeStampTest, DayOperations) {
  EXPECT_EQ(At(Utc(2024, 3, 1, 5)).DayStartPlusDays(-1)->ToString(), "2024-02-29 00:00:00");
  EXPECT_EQ(At(Utc(2024, 3, 1, 5, 6, 7, 8)).DayStartPlusDays(0)->ToString(), "2024-03-01 00:00:00");
  EXPECT_EQ(At(Utc(2024, 12, 31, 23)).DayStartPlusDays(1)->ToString(), "2025-01-01 00:00:00");

  // The day is the Japanese one, nine hours ahead of UTC. 20:00 UTC on 30 April is 05:00 on 1 May
  // there, and that day began at 15:00 UTC on 30 April. 14:00 UTC is still 23:00 on 30 April, so
  // its day began one day earlier.
  EXPECT_EQ(At(Utc(2024, 4, 30, 20)).CreateTimeStampFromDateJst(0)->ToString(),
            "2024-04-30 15:00:00");
  EXPECT_EQ(At(Utc(2024, 4, 30, 14)).CreateTimeStampFromDateJst(0)->ToString(),
            "2024-04-29 15:00:00");
  EXPECT_EQ(At(Utc(2024, 4, 30, 14)).CreateTimeStampFromDateJst(-2)->ToString(),
            "2024-04-27 15:00:00");

  TimeStamp ts = At(Utc(2024, 4, 30, 20, 1, 2, 3));
  // This cuts to the UTC day first and then takes off nine hours, so 20:01 UTC gives 15:00 on 29
  // April, a day before what CreateTimeStampFromDateJst(0) gives for 20:00 UTC.
  ts.TruncateToDayMinusJstOffset();
  EXPECT_EQ(Full(ts), "2024-04-29 15:00:00.000000");
  // The truncating calls change the object in place, so the instant is set anew before the same
  // result is reached in two steps.
  ts = At(Utc(2024, 4, 30, 20, 1, 2, 3));
  ts.TruncateToDay();
  EXPECT_EQ(Full(ts), "2024-04-30 00:00:00.000000");
  ts.SubtractJstOffset();
  EXPECT_EQ(ts.ToString(), "2024-04-29 15:00:00");

  EXPECT_TRUE(At(Utc(2024, 5, 1)).IsSameDay(At(Utc(2024, 5, 1, 23, 59, 59, 999999))));
  EXPECT_FALSE(At(Utc(2024, 5, 1, 23, 59, 59, 999999)).IsSameDay(At(Utc(2024, 5, 2))));
  // Before the epoch a day still starts at midnight.
  EXPECT_EQ(At(Utc(1969, 12, 31, 13)).DayStartPlusDays(0)->ToString(), "1969-12-31 00:00:00");

  // The fields themselves are shifted: 20:00 plus nine hours reads as 05:00 on the next day.
  Poco::DateTime jst = At(Utc(2024, 4, 30, 20)).GetJstDateTime();
  EXPECT_EQ(jst.day(), 1);
  EXPECT_EQ(jst.hour(), 5);
}

TEST(TimeStampTest, DaysBetween) {
  // Both end days are included and each entry is a midnight, so two times within one day give one
  // entry.
  auto one = TimeStamp::DaysBetween(At(Utc(2024, 5, 1, 1)), At(Utc(2024, 5, 1, 23)));
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0]->ToString(), "2024-05-01 00:00:00");

  // The start is only an hour after the end but on a later day, so the list is empty.
  EXPECT_TRUE(TimeStamp::DaysBetween(At(Utc(2024, 5, 2)), At(Utc(2024, 5, 1, 23)))->empty());

  auto three = TimeStamp::DaysBetween(At(Utc(2024, 2, 28, 12)), At(Utc(2024, 3, 1, 1)));
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[1]->ToString(), "2024-02-29 00:00:00");
  EXPECT_EQ((*three)[2]->ToString(), "2024-03-01 00:00:00");
}

TEST(TimeStampTest, SplitByDay) {
  std::vector<std::shared_ptr<TimeSpan>> spans;
  auto start = std::make_shared<TimeStamp>(At(Utc(2024, 5, 1, 10)));
  auto end = std::make_shared<TimeStamp>(At(Utc(2024, 5, 3, 5)));
  EXPECT_EQ(TimeStamp::SplitByDay(start, end, spans), 0);
  // The loop below indexes a table of three rows, so a different count must stop the test here.
  ASSERT_EQ(spans.size(), 3u);
  // A full day ends at 23:59:59.000000 and the next span starts at midnight, so spans do not share
  // an instant. The outer ends keep the caller's times.
  const char* expected[][2] = {{"2024-05-01 10:00:00.000000", "2024-05-01 23:59:59.000000"},
                               {"2024-05-02 00:00:00.000000", "2024-05-02 23:59:59.000000"},
                               {"2024-05-03 00:00:00.000000", "2024-05-03 05:00:00.000000"}};
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(Full(*spans[i]->start), expected[i][0]);
    EXPECT_EQ(Full(*spans[i]->end), expected[i][1]);
  }
  // These compare pointers, not times: the last span holds the caller's end object, while the
  // first span has a start object of its own.
  EXPECT_EQ(spans[2]->end, end);
  EXPECT_NE(spans[0]->start, start);

  // Two objects with one instant: one span, appended after what the list held.
  auto same = std::make_shared<TimeStamp>(*end);
  EXPECT_EQ(TimeStamp::SplitByDay(end, same, spans), 0);
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(*spans[3]->start, *spans[3]->end);

  // Start after end (also on another day, where the day walk would never end) and empty
  // pointers add nothing.
  ScopedLogCapture capture;
  EXPECT_NE(TimeStamp::SplitByDay(end, start, spans), 0);
  EXPECT_NE(TimeStamp::SplitByDay(end, end->PlusMinutes(-1), spans), 0);
  EXPECT_NE(TimeStamp::SplitByDay(nullptr, end, spans), 0);
  EXPECT_NE(TimeStamp::SplitByDay(start, nullptr, spans), 0);
  EXPECT_EQ(spans.size(), 4u);
  // The message prints the first argument, which in these calls is the variable named end.
  EXPECT_TRUE(capture->ContainsText("SplitByDay start[2024-05-03 05:00:00] after end"));
}

TEST(TimeStampTest, ValueSemanticsAndArithmetic) {
  TimeStamp a = At(Utc(2024, 5, 1, 10));
  TimeStamp b(a);
  EXPECT_EQ(a, b);
  b.Add(Poco::Timespan::MINUTES, 3);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a < b && a <= b && b > a && b >= a);
  EXPECT_EQ(*a.GetTimestamp(), Poco::Timestamp(Utc(2024, 5, 1, 10)));  // the copy is deep
  b.Add(Poco::Timespan::HOURS, -24);
  EXPECT_EQ(b.ToString(), "2024-04-30 10:03:00");
  // A 64-bit product: 3000 days in microseconds exceeds 32 bits many times over.
  b.Add(Poco::Timespan::DAYS, 3000);
  EXPECT_EQ(b.ToString(), "2032-07-17 10:03:00");
  b = a;
  EXPECT_EQ(b, a);
  const TimeStamp& self = b;
  // Assigning an object to itself must keep its value.
  b = self;
  EXPECT_EQ(b, a);

  EXPECT_EQ(a.PlusMinutes(-90)->ToString(), "2024-05-01 08:30:00");
  EXPECT_EQ(a.ToCompactString(), "20240501100000");
  EXPECT_EQ(a.Format("%Y/%m/%d"), "2024/05/01");

  // Seconds beyond 2038 and before the epoch (cut toward zero).
  const std::time_t late = 4102444800;  // 2100-01-01
  EXPECT_EQ(TimeStamp(late).ToString(), "2100-01-01 00:00:00");
  EXPECT_EQ(TimeStamp(late).EpochSeconds(), late);
  // -1.5 s gives -1; rounding down would give -2.
  EXPECT_EQ(At(-1500000).EpochSeconds(), -1);
  EXPECT_EQ(At(1999999).EpochSeconds(), 1);
  // A null pointer gives 0, the same number as the epoch.
  EXPECT_EQ(TimeStamp::EpochSecondsOf(nullptr), 0);
  EXPECT_EQ(TimeStamp::EpochSecondsOf(std::make_shared<TimeStamp>(late)), late);
  EXPECT_FALSE(TimeStamp(std::time_t{0}).IsValid());
  EXPECT_TRUE(At(1).IsValid());
}

TEST(TimeStampTest, LocalRendering) {
  const TimeStamp ts = At(Utc(2024, 5, 1, 20, 30));
  {
    // POSIX zone strings count the offset westward, so "JST-9" is nine hours ahead of UTC and
    // 20:30 becomes 05:30 on the next day.
    ScopedTimeZone zone("JST-9");
    EXPECT_EQ(ts.ToCompactString(), "20240501203000");
    EXPECT_EQ(ts.ToLocalCompactString(), "20240502053000");
    EXPECT_EQ(ts.FormatLocal("%Y-%m-%d %H:%M"), "2024-05-02 05:30");
  }
  {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(ts.ToLocalCompactString(), ts.ToCompactString());
  }
  {
    // A zone with daylight saving takes the offset valid at the instant.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // On 1 May summer time applies, UTC plus two hours, hence 22:30. The January instant below
    // gets one hour, hence 21:30.
    EXPECT_EQ(ts.ToLocalCompactString(), "20240501223000");
    EXPECT_EQ(At(Utc(2024, 1, 1, 20, 30)).ToLocalCompactString(), "20240101213000");
  }
}

}  // namespace
}  // namespace velk
