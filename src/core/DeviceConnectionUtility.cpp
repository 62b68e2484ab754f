/*
 * Tests single flag bits of an error code and names the error when exactly one flag is set.
 */
#include "core/DeviceConnectionUtility.h"

namespace velk {

namespace {

constexpr uint32_t kTimeOutBit = 0x04;
constexpr uint32_t kParityErrorBit = 0x08;
constexpr uint32_t kFramingErrorBit = 0x10;
constexpr uint32_t kLengthErrorBit = 0x20;
constexpr uint32_t kCrcErrorBit = 0x40;

}  // namespace

bool DeviceConnectionUtility::IsTimeOut(uint32_t code) { return (code & kTimeOutBit) != 0; }

bool DeviceConnectionUtility::IsParityError(uint32_t code) { return (code & kParityErrorBit) != 0; }

bool DeviceConnectionUtility::IsFramingError(uint32_t code) {
  return (code & kFramingErrorBit) != 0;
}

std::string DeviceConnectionUtility::GetErrorName(uint32_t code) {
  // The mask drops the two lowest bits, so 0x05 reads as "TimeOut". Two flags together, such as
  // 0x0C, match no case and give "Unknown", although IsTimeOut and IsParityError both hold for it.
  switch (code & 0xFC) {
    case kTimeOutBit:
      return "TimeOut";
    case kParityErrorBit:
      return "ParityError";
    case kFramingErrorBit:
      return "FramingError";
    case kLengthErrorBit:
      return "LengthError";
    case kCrcErrorBit:
      return "CRCError";
    default:
      return "Unknown";
  }
}

}  // namespace velk
