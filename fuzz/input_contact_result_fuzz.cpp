// Feeds arbitrary state texts (the detail column of a stored contact row) to the contact-record
// rebuild; its text form must always be one of the four the system writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/TimeStamp.h"
#include "storage/InputContactResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const velk::InputContactResult result(1, text, velk::TimeStamp(static_cast<std::time_t>(0)), "");
  const std::string back = result.ToString();
  if (back != "ON" && back != "OFF" && back != "ON-DOWN" && back != "OFF-DOWN") __builtin_trap();
  // A text the system wrote comes back unchanged.
  if ((text == "ON" || text == "OFF" || text == "ON-DOWN" || text == "OFF-DOWN") && back != text) {
    __builtin_trap();
  }
  return 0;
}
