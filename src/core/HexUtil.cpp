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

}  // namespace velk
