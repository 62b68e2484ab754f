#pragma once

// Bytes of frames and values for the echonet suites, written as hex text.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/HexUtil.h"
#include "echonet/MidDefs.h"

namespace velk::test {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const uint8_t* bytes, int length) {
  return HexUtil::BytesToHex(bytes, length > 0 ? static_cast<size_t>(length) : 0);
}
inline std::string Hex(const Bytes& bytes) {
  return HexUtil::BytesToHex(bytes.data(), bytes.size());
}

// The bytes of hex text; spaces between the fields are passed over.
inline Bytes FromHex(const std::string& text) {
  std::string hex;
  for (const char c : text) {
    if (c != ' ') hex += c;
  }
  Bytes bytes(hex.size() / 2);
  HexUtil::HexStringToBytes(hex, bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// A received frame in its 2048-byte buffer (the rest zero).
inline Bytes InBuffer(const std::string& hex) {
  Bytes buffer(kMidFrameSize, 0);
  const Bytes bytes = FromHex(hex);
  std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

// Numbers in host form, one after the other.
template <typename T>
Bytes Numbers(std::initializer_list<T> numbers) {
  Bytes bytes;
  for (const T number : numbers) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &number, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
  }
  return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

}  // namespace velk::test
