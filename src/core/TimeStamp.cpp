/*
 * Holds an instant as microseconds since 1970 UTC behind an owned pointer, and creates, formats,
 * shifts and splits such instants. Micros() reads a missing pointer as 0, while the shifting
 * methods then do nothing. Day arithmetic works on UTC days; Japanese days come from adding nine
 * hours before the rounding and taking them off afterwards. Text parsing ends in CreateFromString,
 * which answers a failure with instant 0, the value IsValid rejects.
 */
#include "core/TimeStamp.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/LocalDateTime.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/Clock.h"
#include "core/LoggerLog.h"
#include "core/SystemErrorManager.h"
#include "core/TimeSpan.h"

namespace velk {

namespace {

const char kTag[] = "TS";
constexpr Poco::Timestamp::TimeDiff kMicrosPerMs = 1000;
constexpr Poco::Timestamp::TimeDiff kMicrosPerSecond = 1000 * kMicrosPerMs;
constexpr Poco::Timestamp::TimeDiff kMicrosPerMinute = 60 * kMicrosPerSecond;
constexpr Poco::Timestamp::TimeDiff kMicrosPerHour = 60 * kMicrosPerMinute;
constexpr Poco::Timestamp::TimeDiff kMicrosPerDay = 24 * kMicrosPerHour;
// A constant is enough because Japan has no daylight saving time.
constexpr Poco::Timestamp::TimeDiff kJstOffset = 9 * kMicrosPerHour;

// 00:00:00 UTC of the day holding the instant; also right for instants before the epoch.
Poco::Timestamp::TimeVal DayStart(Poco::Timestamp::TimeVal micros) {
  // % rounds toward zero, so for -1 the remainder is -1; adding a day makes it 86399999999, and
  // the result is -86400000000, the midnight before the epoch.
  Poco::Timestamp::TimeVal rem = micros % kMicrosPerDay;
  if (rem < 0) rem += kMicrosPerDay;
  return micros - rem;
}

std::shared_ptr<TimeStamp> MakeAt(Poco::Timestamp::TimeVal micros) {
  return std::make_shared<TimeStamp>(Poco::Timestamp(micros));
}

void ReportParseFailure(const std::string& text, const std::string& pattern,
                        const std::string& reason) {
  try {
    LoggerLog::E(kTag, Poco::format("%s time[%s] format[%s] conv err[%s]",
                                    std::string("CreateFromString"), text, pattern, reason));
    SystemErrorManager::GetInstance()->DetectTimeConvError();
  } catch (...) {
    // The parsers never throw to their caller, not even from the error path.
  }
}

}  // namespace

TimeStamp::TimeStamp() : time_stamp_(new Poco::Timestamp(Clock::NowWallMicros())) {}

TimeStamp::TimeStamp(const Poco::Timestamp& timestamp)
    : time_stamp_(new Poco::Timestamp(timestamp)) {}

// Copies the instant, not the pointer, so shifting one object leaves the other alone. A source
// without an instant yields 0.
TimeStamp::TimeStamp(const TimeStamp& other) : time_stamp_(new Poco::Timestamp(other.Micros())) {}

TimeStamp::TimeStamp(std::time_t epochSeconds)
    : time_stamp_(new Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(epochSeconds) *
                                      kMicrosPerSecond)) {}

TimeStamp::~TimeStamp() = default;

TimeStamp& TimeStamp::operator=(const TimeStamp& other) {
  if (this == &other) return *this;
  if (time_stamp_) {
    *time_stamp_ = Poco::Timestamp(other.Micros());
  } else {
    time_stamp_.reset(new Poco::Timestamp(other.Micros()));
  }
  return *this;
}

Poco::Timestamp::TimeVal TimeStamp::Micros() const {
  return time_stamp_ ? time_stamp_->epochMicroseconds() : 0;
}

Poco::DateTime TimeStamp::GetDateTime() const { return Poco::DateTime(Poco::Timestamp(Micros())); }

// The fields show Japanese time, but the DateTime itself still counts as UTC: 20:00 UTC comes out
// as 05:00 of the next day. Turning the result back into a timestamp gives an instant nine hours
// late.
Poco::DateTime TimeStamp::GetJstDateTime() const {
  return Poco::DateTime(Poco::Timestamp(Micros() + kJstOffset));
}

std::time_t TimeStamp::EpochSeconds() const {
  return static_cast<std::time_t>(Micros() / kMicrosPerSecond);
}

// Zero serves as the mark for "no time", so the exact epoch is invalid too.
bool TimeStamp::IsValid() const { return time_stamp_ && time_stamp_->epochMicroseconds() != 0; }

bool TimeStamp::IsElapsed(std::int64_t ms) const {
  // Whole milliseconds only, so 999 microseconds count as 0. An instant in the future gives no
  // positive value, so a positive ms is not reached.
  std::int64_t elapsedMs = (Clock::NowWallMicros() - Micros()) / kMicrosPerMs;
  return elapsedMs >= ms;
}

// Compares UTC dates: 14:59 and 15:00 UTC are the same day here, although midnight in Japan lies
// between them.
bool TimeStamp::IsSameDay(const TimeStamp& other) const {
  return DayStart(Micros()) == DayStart(other.Micros());
}

std::string TimeStamp::ToCompactString() const { return Format(kCompactPattern); }

std::string TimeStamp::ToString() const { return Format(kDateTimePattern); }

std::string TimeStamp::Format(const std::string& pattern) const {
  return Poco::DateTimeFormatter::format(Poco::Timestamp(Micros()), pattern);
}

std::string TimeStamp::ToLocalCompactString() const { return FormatLocal(kCompactPattern); }

std::string TimeStamp::FormatLocal(const std::string& pattern) const {
  // Uses the time zone set on the system, not the fixed Japanese offset.
  Poco::LocalDateTime local{Poco::Timestamp(Micros())};
  return Poco::DateTimeFormatter::format(local, pattern);
}

void TimeStamp::Add(Poco::Timestamp::TimeDiff unit, int count) {
  if (!time_stamp_) return;
  *time_stamp_ += unit * static_cast<Poco::Timestamp::TimeDiff>(count);
}

void TimeStamp::TruncateToDay() {
  if (!time_stamp_) return;
  *time_stamp_ = Poco::Timestamp(DayStart(Micros()));
}

// Takes the UTC date and gives the instant at which that date begins in Japan: May 10 20:00 UTC
// becomes May 10 00:00, then May 9 15:00 UTC. CreateTimeStampFromDateJst starts from the Japanese
// date instead, and for the same instant gives May 10 15:00 UTC.
void TimeStamp::TruncateToDayMinusJstOffset() {
  if (!time_stamp_) return;
  TruncateToDay();
  *time_stamp_ -= kJstOffset;
}

// Turns an instant whose fields were read from Japanese time as if UTC into the real one: 09:00
// becomes 00:00 UTC.
void TimeStamp::SubtractJstOffset() {
  if (!time_stamp_) return;
  *time_stamp_ -= kJstOffset;
}

std::shared_ptr<TimeStamp> TimeStamp::Now() { return std::make_shared<TimeStamp>(); }

std::shared_ptr<TimeStamp> TimeStamp::NowPlusMs(std::int64_t ms) {
  return MakeAt(Clock::NowWallMicros() + ms * kMicrosPerMs);
}

std::shared_ptr<TimeStamp> TimeStamp::NowRoundedToMinute() {
  auto now = Now();
  int second = now->GetDateTime().second();
  // Moves by whole seconds, so second 29 goes back and second 30 forward to the next minute; the
  // fraction of the second is kept.
  if (second < 30) {
    *now->time_stamp_ -= second * kMicrosPerSecond;
  } else {
    *now->time_stamp_ += (60 - second) * kMicrosPerSecond;
  }
  return now;
}

// Never returns null and does not throw on a bad text, so a caller tells failure by IsValid() on
// the result.
std::shared_ptr<TimeStamp> TimeStamp::CreateFromString(const std::string& text,
                                                       const std::string& pattern) {
  try {
    // The parser reads a text without any digit as 0000-01-01; such a text is no time at all.
    if (std::none_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
      // Thrown inside the try block on purpose: it lands in the handler below and is reported like
      // a parser error.
      throw Poco::SyntaxException(text.empty() ? "Empty string." : "No digit in date/time text");
    }
    Poco::DateTime dateTime;
    int zoneDifferential = 0;
    Poco::DateTimeParser::parse(pattern, text, dateTime, zoneDifferential);
    // Refuses a text such as "0000-05-01", which has digits but no usable year.
    if (dateTime.year() == 0) {
      throw Poco::SyntaxException("date/time component out of range");
    }
    // The fields are taken as UTC whatever zone the text named.
    return std::make_shared<TimeStamp>(dateTime.timestamp());
  } catch (const Poco::Exception& e) {
    // Poco::Exception derives from std::exception, so its handler has to come first.
    ReportParseFailure(text, pattern, e.displayText());
  } catch (const std::exception& e) {
    ReportParseFailure(text, pattern, e.what());
  } catch (...) {
    ReportParseFailure(text, pattern, "unknown");
  }
  return MakeAt(0);
}

std::shared_ptr<TimeStamp> TimeStamp::CreateFromCompactString(const std::string& text) {
  return CreateFromString(text, kCompactPattern);
}

std::shared_ptr<TimeStamp> TimeStamp::CreateFromDateTimeString(const std::string& text) {
  return CreateFromString(text, kDateTimePattern);
}

std::shared_ptr<TimeStamp> TimeStamp::CreateFromDateTimeMsString(const std::string& text) {
  return CreateFromString(text, kDateTimeMsPattern);
}

std::shared_ptr<TimeStamp> TimeStamp::CreateFromDateString(const std::string& text) {
  return CreateFromString(text, kDatePattern);
}

std::shared_ptr<TimeStamp> TimeStamp::CreateFromSlashDateString(const std::string& text) {
  return CreateFromString(text, kSlashDatePattern);
}

// The result is always later than from. With 15 minutes, 10:07:20.500 gives 8 steps, 480000 -
// 20000 - 500 = 459500 ms, and so 10:15:00; 10:15:00 itself gives 10:30:00. Only the minute within
// the hour is used, so the boundaries are evenly spaced only when minutes divides 60.
std::shared_ptr<TimeStamp> TimeStamp::NextIntervalBoundary(int minutes, const TimeStamp& from) {
  if (minutes < 1) {
    // An interval below one minute has no boundary; a zero would divide by zero.
    LoggerLog::W(kTag, "NextIntervalBoundary minutes[" + std::to_string(minutes) + "] -> [1]");
    minutes = 1;
  }
  Poco::DateTime fields = from.GetDateTime();
  std::int64_t steps = minutes - fields.minute() % minutes;
  std::int64_t deltaMs = steps * 60000 - fields.second() * 1000 - fields.millisecond();
  return MakeAt(from.Micros() + deltaMs * kMicrosPerMs);
}

std::shared_ptr<TimeStamp> TimeStamp::DayStartPlusDays(int days) const {
  return MakeAt(DayStart(Micros()) + static_cast<std::int64_t>(days) * kMicrosPerDay);
}

// Midnight in Japan of this instant's Japanese date, moved by days. May 10 20:00 UTC is May 11
// 05:00 in Japan; its day start less nine hours is May 10 15:00 UTC, and days 1 gives May 11 15:00
// UTC. Without an instant the result is null, so callers must check it.
std::shared_ptr<TimeStamp> TimeStamp::CreateTimeStampFromDateJst(int days) const {
  if (!time_stamp_) {
    LoggerLog::E(kTag, "time_stamp_ is nullptr");
    return nullptr;
  }
  auto result = MakeAt(DayStart(Micros() + kJstOffset) - kJstOffset +
                       static_cast<std::int64_t>(days) * kMicrosPerDay);
  // Checked first so that the text is formatted only when this level is logged.
  if (LoggerLog::IsEnabled(kLogLevelV)) {
    VELK_LOG_V(kTag,
               Poco::format("%s offset:%d -> %s(utc)", std::string("CreateTimeStampFromDateJst"),
                            days, result->ToString()));
  }
  return result;
}

std::shared_ptr<TimeStamp> TimeStamp::PlusMinutes(int minutes) const {
  return MakeAt(Micros() + static_cast<std::int64_t>(minutes) * kMicrosPerMinute);
}

std::time_t TimeStamp::EpochSecondsOf(const std::shared_ptr<TimeStamp>& timeStamp) {
  return timeStamp ? timeStamp->EpochSeconds() : 0;
}

std::shared_ptr<std::vector<std::shared_ptr<TimeStamp>>> TimeStamp::DaysBetween(
    const TimeStamp& a, const TimeStamp& b) {
  auto days = std::make_shared<std::vector<std::shared_ptr<TimeStamp>>>();
  Poco::Timestamp::TimeVal day = DayStart(a.Micros());
  Poco::Timestamp::TimeVal last = DayStart(b.Micros());
  // A reversed range gives an empty list, not null.
  if (day > last) return days;
  days->push_back(MakeAt(day));
  // Both values are UTC midnights, whole multiples of a day, so the steps meet last exactly. Both
  // end days are included: May 10 23:00 to May 12 01:00 gives three.
  while (day != last) {
    day += kMicrosPerDay;
    days->push_back(MakeAt(day));
  }
  return days;
}

// Cuts the range at UTC midnights and appends to out without clearing it; on -1 out is untouched.
// May 10 22:00 to May 11 06:00 becomes 22:00 to 23:59:59 and 00:00 to 06:00.
int TimeStamp::SplitByDay(const std::shared_ptr<TimeStamp>& start,
                          const std::shared_ptr<TimeStamp>& end,
                          std::vector<std::shared_ptr<TimeSpan>>& out) {
  if (!start || !end) return -1;
  if (*start > *end) {
    // The day walk would never reach the end date.
    LoggerLog::W(kTag,
                 "SplitByDay start[" + start->ToString() + "] after end[" + end->ToString() + "]");
    return -1;
  }
  Poco::Timestamp::TimeVal cur = start->Micros();
  Poco::Timestamp::TimeVal lastDay = DayStart(end->Micros());
  while (DayStart(cur) != lastDay) {
    Poco::Timestamp::TimeVal day = DayStart(cur);
    // The day's last partial second after 23:59:59 is not covered.
    out.push_back(
        std::make_shared<TimeSpan>(MakeAt(cur), MakeAt(day + kMicrosPerDay - kMicrosPerSecond)));
    cur = day + kMicrosPerDay;
  }
  // This span holds the caller's own end object, so a later change to it shows here too. An end at
  // exactly midnight gives a last span of zero length.
  out.push_back(std::make_shared<TimeSpan>(MakeAt(cur), end));
  return 0;
}

}  // namespace velk
