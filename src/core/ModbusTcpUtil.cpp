#include "core/ModbusTcpUtil.h"

#include <string>

#include "core/LoggerLog.h"

namespace velk {

namespace {

const std::string kTag = "ModbusTcpUtil";

constexpr int kByteCountIndex = 8;
constexpr int kAddressIndex = 8;
constexpr int kNumberIndex = 10;

int ReadBigEndian16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

}  // namespace

std::vector<int> ModbusTcpUtil::GetRegisterValues(const uint8_t* frame, int length) {
  std::vector<int> values;
  if (frame == nullptr || length <= kByteCountIndex) return values;
  const int end = kByteCountIndex + 1 + frame[kByteCountIndex];
  // Every pair that starts inside the counted bytes is read, as long as the frame holds it whole
  // (an odd count reads one byte past the count).
  for (int pos = kByteCountIndex + 1; pos < end && pos + 1 < length; pos += 2) {
    values.push_back(ReadBigEndian16(frame + pos));
  }
  return values;
}

int ModbusTcpUtil::GetAddress(const uint8_t* frame, int length) {
  if (frame == nullptr || length < kAddressIndex + 2) return 0;
  const int address = ReadBigEndian16(frame + kAddressIndex);
  if (LoggerLog::IsEnabled(kLogLevelV)) VELK_LOG_V(kTag, "get address:" + std::to_string(address));
  return address;
}

int ModbusTcpUtil::GetNumber(const uint8_t* frame, int length) {
  if (frame == nullptr || length < kNumberIndex + 2) return 0;
  const int number = ReadBigEndian16(frame + kNumberIndex);
  VELK_LOG_V(kTag, "number:" + std::to_string(number));
  return number;
}

bool ModbusTcpUtil::AddAddressOffset(uint8_t* frame, int length, int offset) {
  if (frame == nullptr || length < kAddressIndex + 2) return false;
  const int oldAddress = ReadBigEndian16(frame + kAddressIndex);
  // Wraps like the 16-bit field itself, also for a negative offset.
  const int newAddress = static_cast<int>((static_cast<int64_t>(oldAddress) + offset) & 0xFFFF);
  frame[kAddressIndex] = static_cast<uint8_t>(newAddress >> 8);
  frame[kAddressIndex + 1] = static_cast<uint8_t>(newAddress & 0xFF);
  if (LoggerLog::IsEnabled(kLogLevelV)) {
    VELK_LOG_V(kTag, "address:" + std::to_string(oldAddress) + "->" + std::to_string(newAddress));
  }
  return true;
}

}  // namespace velk
