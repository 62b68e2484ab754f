#pragma once

#include <cstdint>
#include <string>

namespace velk {

// The one rule for text that goes into XML: well-formed UTF-8 holding only the characters XML
// 1.0 allows (tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD,
// U+10000-U+10FFFF). Settings values and message texts are checked by it alike.
class XmlText {
 public:
  static bool IsValid(const std::string& text);
  // True when the text breaks the rule; `charCode` (when given) then receives the first
  // offender as CharCode gives it: the byte of malformed UTF-8, the code point otherwise.
  static bool FindInvalid(const std::string& text, std::string* charCode = nullptr);
  // The text without what breaks the rule (a malformed sequence goes byte by byte).
  static std::string RemoveInvalid(const std::string& text);
  // "0x" and at least two upper-case hexadecimal digits ("0x0B", "0xFFFE").
  static std::string CharCode(uint32_t value);
};

}  // namespace velk
