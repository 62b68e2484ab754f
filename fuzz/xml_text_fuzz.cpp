// Feeds arbitrary bytes to the XML 1.0 text rule: it must never crash, and what RemoveInvalid
// leaves must pass the rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/XmlText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string code;
  const bool invalid = velk::XmlText::FindInvalid(text, &code);
  if (invalid == velk::XmlText::IsValid(text)) std::abort();
  if (invalid && code.compare(0, 2, "0x") != 0) std::abort();
  const std::string cleaned = velk::XmlText::RemoveInvalid(text);
  if (!velk::XmlText::IsValid(cleaned) || cleaned.size() > text.size()) std::abort();
  if (!invalid && cleaned != text) std::abort();
  return 0;
}
