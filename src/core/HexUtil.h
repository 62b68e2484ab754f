#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk {

// Hexadecimal text both ways: bytes from the text of device definitions and commands, and the
// one formatter of bytes, words and character codes for frames, logs and checks.
class HexUtil {
 public:
  virtual ~HexUtil() = default;

  // The number of whole bytes the text describes (a trailing odd character is ignored).
  static int GetByteLength(const std::string& hex);
  // 0 on success; -1 when capacity is too small (nothing written); -2 at the first pair that
  // is not two hexadecimal digits (the bytes before it are already written).
  static int HexStringToBytes(const std::string& hex, uint8_t* target, int capacity);

  // The digit of the low four bits of `value`.
  static char Digit(unsigned value, bool upper) {
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0x0F];
  }
  // Two digits a byte, no separator ("000aff41"); "" for null.
  static std::string BytesToHex(const uint8_t* bytes, std::size_t count, bool upper = false);
  // "0x" and the value with at least `minDigits` digits ("0x0000f00f", "0x0A", "0xFFFE").
  static std::string Code(uint32_t value, int minDigits, bool upper);
};

}  // namespace velk
