#pragma once

#include <cstdint>
#include <string>

namespace velk {

// Turns hexadecimal text (as written in device definitions and commands) into bytes.
class HexUtil {
 public:
  virtual ~HexUtil() = default;

  // The number of whole bytes the text describes (a trailing odd character is ignored).
  static int GetByteLength(const std::string& hex);
  // 0 on success; -1 when capacity is too small (nothing written); -2 at the first pair that
  // is not two hexadecimal digits (the bytes before it are already written).
  static int HexStringToBytes(const std::string& hex, uint8_t* target, int capacity);
};

}  // namespace velk
