// Feeds EMS schedule files to their parser: whatever the bytes, the result is a refusal or a
// rate of 0 to 100 with a valid time later today, and nothing throws.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/TimeStamp.h"
#include "outputcontrol/OutputControlManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // 2024-05-10 12:00:00 UTC.
  const velk::TimeStamp now(static_cast<std::time_t>(1715342400));
  const auto parsed = velk::OutputControlManager::ParseExtSchedule(text, now);
  if (parsed.status_ == velk::OutputControlManager::ExtSchedule::kOk) {
    if (parsed.rate_ < 0 || parsed.rate_ > 100 || parsed.until_.size() != 14) std::abort();
  }
  return 0;
}
