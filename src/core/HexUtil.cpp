/*
 * Turns hexadecimal text into bytes in the caller's buffer, and bytes or numbers into text, one
 * digit of four bits at a time. The parser reports bad input through return codes, and both
 * writers build their digits with the header's Digit.
 */
#include "core/HexUtil.h"

namespace velk {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int HexUtil::GetByteLength(const std::string& hex) { return static_cast<int>(hex.size() / 2); }

int HexUtil::HexStringToBytes(const std::string& hex, uint8_t* target, int capacity) {
  const int count = GetByteLength(hex);
  if (capacity < count || (count > 0 && target == nullptr)) return -1;
  for (int i = 0; i < count; ++i) {
    const int high = HexDigit(hex[2 * i]);
    const int low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return -2;
    target[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return 0;
}

std::string HexUtil::BytesToHex(const uint8_t* bytes, std::size_t count, bool upper) {
  std::string out;
  if (bytes == nullptr) return out;
  out.resize(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = Digit(bytes[i] >> 4, upper);
    // Digit masks its argument, so the high half needs no clearing here: 0xAF gives "a", then "f".
    out[2 * i + 1] = Digit(bytes[i], upper);
  }
  return out;
}

std::string HexUtil::Code(uint32_t value, int minDigits, bool upper) {
  std::string digits;
  // The body runs once even for zero, giving "0". For 0xF00F and minDigits 8 the loop gives "f00f"
  // and the padding adds four zeros.
  do {
    digits.insert(digits.begin(), Digit(value, upper));
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(digits.size()) < minDigits) {
    digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
  }
  return "0x" + digits;
}

}  // namespace velk
