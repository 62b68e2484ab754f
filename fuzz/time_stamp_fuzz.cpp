// The time parses: TimeStamp from the compact, display, millisecond and date texts that settings,
// commands, CSV files and server replies carry, and the arithmetic done on what they return.
// An input "a|b" is two texts; the span between them is split by day as the summaries do.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/TimeSpan.h"
#include "core/TimeStamp.h"

namespace {

// Every parse of the text; the first valid result, or null.
std::shared_ptr<velk::TimeStamp> ParseAll(const std::string& text) {
  const std::vector<std::shared_ptr<velk::TimeStamp>> parsed = {
      velk::TimeStamp::CreateFromCompactString(text),
      velk::TimeStamp::CreateFromDateTimeString(text),
      velk::TimeStamp::CreateFromDateTimeMsString(text),
      velk::TimeStamp::CreateFromDateString(text),
      velk::TimeStamp::CreateFromSlashDateString(text),
      velk::TimeStamp::CreateFromString(text, velk::TimeStamp::kDayStartPattern),
  };
  std::shared_ptr<velk::TimeStamp> valid;
  for (const auto& stamp : parsed) {
    if (!stamp) continue;
    (void)stamp->ToCompactString();
    (void)stamp->ToString();
    (void)stamp->Format(velk::TimeStamp::kDateTimeMsPattern);
    (void)stamp->ToLocalCompactString();
    (void)stamp->GetJstDateTime();
    (void)stamp->DayStartPlusDays(1);
    (void)stamp->CreateTimeStampFromDateJst(-1);
    (void)stamp->PlusMinutes(30);
    (void)velk::TimeStamp::NextIntervalBoundary(5, *stamp);
    velk::TimeStamp copy(*stamp);
    copy.TruncateToDayMinusJstOffset();
    if (!valid && stamp->IsValid()) valid = stamp;
  }
  return valid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The texts are short fields; a longer input only repeats the same paths.
  if (size > 256) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string::size_type bar = text.find('|');
  const auto start = ParseAll(text.substr(0, bar));
  if (bar == std::string::npos) return 0;
  const auto end = ParseAll(text.substr(bar + 1));
  // Bounded like the periods the daemon splits (a retention period at most), so the run time
  // stays small.
  if (start && end && end->EpochSeconds() - start->EpochSeconds() < 400LL * 86400) {
    std::vector<std::shared_ptr<velk::TimeSpan>> spans;
    velk::TimeStamp::SplitByDay(start, end, spans);
    (void)velk::TimeStamp::DaysBetween(*start, *end);
  }
  return 0;
}
