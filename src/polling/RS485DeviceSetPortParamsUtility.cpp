/*
 * Turns a device's port settings into the raw bytes of its request record: SetPortParams reads the
 * settings and places the results of the Encode functions at fixed offsets.
 */
#include "polling/RS485DeviceSetPortParamsUtility.h"

#include <algorithm>

#include "polling/LoggingInfoDevice.h"

namespace velk {

void RS485DeviceSetPortParamsUtility::SetPortParams(uint8_t* record,
                                                    const LoggingInfoDevice& device) {
  if (record == nullptr) return;
  record[0] = static_cast<uint8_t>(device.GetAddress());
  record[1] = EncodeLineParams(device);
  // Cut to 16 bits and stored low byte first: 1000 is 0x03E8 and gives 0xE8, then 0x03.
  const auto timeout = static_cast<uint16_t>(device.GetTimeout());
  record[2] = static_cast<uint8_t>(timeout);
  record[3] = static_cast<uint8_t>(timeout >> 8);
  record[4] = device.GetDelimiterType();
  record[5] = EncodeDelimiterBytes(device.GetDelimiterBytes());
  record[6] = EncodeComInterval(device.GetComInterval(), device.GetComIntervalUnit());
}

// The three codes occupy separate bits, so the OR loses nothing: codes 3, 2 and 1 give 0x03 | 0x08
// | 0x30 = 0x3B.
uint8_t RS485DeviceSetPortParamsUtility::EncodeLineParams(const LoggingInfoDevice& device) {
  return static_cast<uint8_t>(EncodeDataBits(device.GetDataBits()) |
                              EncodeStopBits(device.GetStopBits()) |
                              EncodeParity(device.GetParity()));
}

uint8_t RS485DeviceSetPortParamsUtility::EncodeDataBits(int code) {
  return code >= 1 && code <= 3 ? static_cast<uint8_t>(code) : 0;
}

uint8_t RS485DeviceSetPortParamsUtility::EncodeStopBits(int code) {
  if (code == 1) return 0x04;
  if (code == 2) return 0x08;
  return 0;
}

uint8_t RS485DeviceSetPortParamsUtility::EncodeParity(int code) {
  if (code == 0) return 0x10;
  if (code == 1) return 0x30;
  return 0;
}

uint8_t RS485DeviceSetPortParamsUtility::EncodeDelimiterBytes(int bytes) {
  return static_cast<uint8_t>(bytes & 0xFF);
}

uint8_t RS485DeviceSetPortParamsUtility::EncodeComInterval(int interval, int unit) {
  // 64 bits keep the product with 50 from overflowing. An interval of 2 in unit 0 becomes 100 and
  // gives 25; 30 becomes 1500, gives 375 and is sent as 255.
  int64_t t = interval;
  if (unit == 0) t *= 50;
  // A negative interval (never configured so) sends no pause rather than a wrapped one.
  return static_cast<uint8_t>(std::clamp<int64_t>(t / 4, 0, 255));
}

}  // namespace velk
