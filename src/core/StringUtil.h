#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk {

// Text helpers shared by every settings parser and protocol module. The number conversions
// follow the C library (strtol/strtoll/strtod) and report failure through an optional flag
// that is only ever set, so a caller can convert several texts and test the flag once.
class StringUtil {
 public:
  virtual ~StringUtil() = default;

  // Base 0 ("0x" hexadecimal, leading "0" octal). Sets *error to -1 for an empty text,
  // trailing characters or an out-of-range number (clamped to the int32 limits).
  static int32_t ToInt(const std::string& text, int32_t* error = nullptr);
  static int32_t ToIntBase(const std::string& text, int32_t* error, int base);
  static int32_t HexToInt(const std::string& text, int32_t* error = nullptr);
  static int64_t ToInt64(const std::string& text, int32_t* error = nullptr);
  static double ToDouble(const std::string& text, int32_t* error = nullptr);

  // A size such as "500KB", "10MB", "1GB", "100B" or "2048" in bytes; defaultValue when the
  // text is empty, malformed or the size does not fit in int32.
  static int32_t ParseSize(const std::string& text, int32_t defaultValue);

  // Exactly count characters, zero bytes included.
  static std::string BytesToChars(const uint8_t* bytes, size_t count);
  // Packs each pair of characters into one byte (low nibbles, BCD for digits); the result ends
  // at the first zero byte. An odd count gives "".
  static std::string PackDigitPairs(const std::string& text, int count);

  // The text equals the literal, told without measuring the literal: the length is compared
  // first, so a value id or name of another length costs one comparison.
  template <std::size_t N>
  static bool IsText(const std::string& text, const char (&literal)[N]) {
    if (text.size() != N - 1) return false;
    const char* data = text.data();
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (data[i] != literal[i]) return false;
    }
    return true;
  }
  static bool StartsWith(const std::string& text, const std::string& prefix);
  static bool EndsWith(const std::string& text, const std::string& suffix);
  static int ICompare(const std::string& a, const std::string& b);
  static std::string Trim(const std::string& text);
  // Pieces as std::getline reads them: no piece for "", empty pieces between consecutive
  // delimiters, no empty piece after a trailing delimiter.
  static std::vector<std::string> Split(const std::string& text, char delimiter);
  // Pieces at every delimiter: "" is one empty piece and a trailing delimiter ends in an empty
  // piece, so "a,b," has three.
  static std::vector<std::string> SplitEvery(const std::string& text, char delimiter);
  static bool Contains(const std::vector<std::string>& list, const std::string& text);
  // The last path component without its extension ("/a/b/pcs01.xml" -> "pcs01").
  static std::string GetBaseName(const std::string& path);
  // The whole file, byte for byte; "" when it cannot be opened. A file longer than `maxBytes`
  // is not read: "" comes back and `tooLarge` (when given) is set, so a huge or endless file
  // (an upload, a device node) cannot exhaust the memory.
  static std::string ReadFile(const std::string& path, std::size_t maxBytes,
                              bool* tooLarge = nullptr);
};

}  // namespace velk
