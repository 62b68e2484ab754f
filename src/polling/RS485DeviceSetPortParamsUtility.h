#pragma once

#include <cstdint>

namespace velk {

class LoggingInfoDevice;

// Packs a device's line parameters into its 7-byte port record of a serial request block:
// address, line byte, response time-out, delimiter type and bytes, communication interval.
class RS485DeviceSetPortParamsUtility {
 public:
  static constexpr int kRecordSize = 7;

  // Does nothing for a null record.
  static void SetPortParams(uint8_t* record, const LoggingInfoDevice& device);

  // The OR of the data-bit, stop-bit and parity codes.
  static uint8_t EncodeLineParams(const LoggingInfoDevice& device);
  // 1, 2, 3 (6, 7, 8 bits) as they are; 0 and anything else: nothing.
  static uint8_t EncodeDataBits(int code);
  // 1 (1.5 stop bits) 0x04, 2 (2 stop bits) 0x08; else nothing.
  static uint8_t EncodeStopBits(int code);
  // 0 (even) 0x10, 1 (odd) 0x30; else nothing.
  static uint8_t EncodeParity(int code);
  static uint8_t EncodeDelimiterBytes(int bytes);
  // Interval in 4 ms steps, at most 255; an interval of unit 0 counts in 50 ms steps.
  static uint8_t EncodeComInterval(int interval, int unit);
};

}  // namespace velk
