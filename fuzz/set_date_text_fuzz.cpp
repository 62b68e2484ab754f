// Feeds arbitrary parameter texts to the date setting command's reading of its fourteen digits:
// what it accepts is a valid date and time that the time parser reads back to the same text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/DateAndCalendarCommands.h"
#include "core/TimeStamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string dateTime;
  if (!velk::SetDateRequestCommand::ToDateTimeText(text, &dateTime)) return 0;
  const auto time = velk::TimeStamp::CreateFromDateTimeString(dateTime);
  if (time->Format(velk::TimeStamp::kDateTimePattern) != dateTime) __builtin_trap();
  return 0;
}
