#pragma once

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace velk {

class TimeSpan;

// A point in time in UTC with microsecond resolution: the one time value of the daemon. Held by
// std::shared_ptr; an empty pointer means "no time", the epoch instant is the parsers' error
// value (IsValid is false for it).
class TimeStamp {
 public:
  static constexpr const char* kCompactPattern = "%Y%m%d%H%M%S";
  static constexpr const char* kDateTimePattern = "%Y-%m-%d %H:%M:%S";
  static constexpr const char* kDateTimeMsPattern = "%Y-%m-%d %H:%M:%S.%i";
  static constexpr const char* kDatePattern = "%Y%m%d";
  static constexpr const char* kSlashDatePattern = "%Y/%m/%d";
  static constexpr const char* kDayStartPattern = "%Y-%m-%d 00:00:00";

  // The current time (read from velk::Clock).
  TimeStamp();
  explicit TimeStamp(const Poco::Timestamp& timestamp);
  TimeStamp(const TimeStamp& other);
  explicit TimeStamp(std::time_t epochSeconds);
  virtual ~TimeStamp();

  TimeStamp& operator=(const TimeStamp& other);

  // Queries.
  const Poco::Timestamp* GetTimestamp() const { return time_stamp_.get(); }
  // Fields read as UTC.
  Poco::DateTime GetDateTime() const;
  // The instant plus 9 hours: fields read as Japanese wall-clock time.
  Poco::DateTime GetJstDateTime() const;
  // Whole seconds since the epoch, cut toward zero.
  std::time_t EpochSeconds() const;
  bool IsValid() const;
  // True when at least `ms` whole milliseconds have passed since the instant.
  bool IsElapsed(std::int64_t ms) const;
  // True when both instants fall on the same UTC calendar date.
  bool IsSameDay(const TimeStamp& other) const;

  bool operator<(const TimeStamp& other) const { return Micros() < other.Micros(); }
  bool operator<=(const TimeStamp& other) const { return Micros() <= other.Micros(); }
  bool operator>(const TimeStamp& other) const { return Micros() > other.Micros(); }
  bool operator>=(const TimeStamp& other) const { return Micros() >= other.Micros(); }
  bool operator==(const TimeStamp& other) const { return Micros() == other.Micros(); }
  bool operator!=(const TimeStamp& other) const { return Micros() != other.Micros(); }

  // Formatting: UTC unless the name says local.
  std::string ToCompactString() const;
  std::string ToString() const;
  std::string Format(const std::string& pattern) const;
  std::string ToLocalCompactString() const;
  std::string FormatLocal(const std::string& pattern) const;

  // In-place changes.
  void Add(Poco::Timestamp::TimeDiff unit, int count);
  void TruncateToDay();
  // The UTC instant at which the instant's UTC calendar date begins in Japan.
  void TruncateToDayMinusJstOffset();
  void SubtractJstOffset();

  // Factories.
  static std::shared_ptr<TimeStamp> Now();
  static std::shared_ptr<TimeStamp> NowPlusMs(std::int64_t ms);
  static std::shared_ptr<TimeStamp> NowRoundedToMinute();
  // The parsed instant (fields taken as UTC), or the epoch instant when the text is rejected;
  // never throws.
  static std::shared_ptr<TimeStamp> CreateFromString(const std::string& text,
                                                     const std::string& pattern);
  static std::shared_ptr<TimeStamp> CreateFromCompactString(const std::string& text);
  static std::shared_ptr<TimeStamp> CreateFromDateTimeString(const std::string& text);
  static std::shared_ptr<TimeStamp> CreateFromDateTimeMsString(const std::string& text);
  static std::shared_ptr<TimeStamp> CreateFromDateString(const std::string& text);
  static std::shared_ptr<TimeStamp> CreateFromSlashDateString(const std::string& text);
  // The first boundary of a `minutes` interval (remainder taken within the hour) after `from`.
  static std::shared_ptr<TimeStamp> NextIntervalBoundary(int minutes, const TimeStamp& from);
  // 00:00:00 UTC of the instant's UTC date plus `days` days.
  std::shared_ptr<TimeStamp> DayStartPlusDays(int days) const;
  // The UTC instant of Japanese midnight of the instant's Japanese date plus `days` days.
  std::shared_ptr<TimeStamp> CreateTimeStampFromDateJst(int days) const;
  std::shared_ptr<TimeStamp> PlusMinutes(int minutes) const;
  static std::time_t EpochSecondsOf(const std::shared_ptr<TimeStamp>& timeStamp);
  // The UTC day starts from a's day through b's day; empty when a's day is after b's.
  static std::shared_ptr<std::vector<std::shared_ptr<TimeStamp>>> DaysBetween(const TimeStamp& a,
                                                                              const TimeStamp& b);
  // Appends one span per UTC calendar day from start to end. Returns 0 on success; non-zero,
  // with nothing appended, when either is empty or start is later than end.
  static int SplitByDay(const std::shared_ptr<TimeStamp>& start,
                        const std::shared_ptr<TimeStamp>& end,
                        std::vector<std::shared_ptr<TimeSpan>>& out);

 private:
  Poco::Timestamp::TimeVal Micros() const;

  std::unique_ptr<Poco::Timestamp> time_stamp_;
};

}  // namespace velk
