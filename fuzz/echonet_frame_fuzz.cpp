// Received ECHONET Lite frames: the response pairing, the property walk and the value
// conversion never read or write outside their buffers.
//
// Input: one byte of EPC, one byte of data type and one of count for the conversion, then the
// datagram (at most one 2048-byte frame buffer).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "echonet/MidConvert.h"
#include "echonet/MidFrame.h"

using velk::kMidEdtSize;
using velk::kMidFrameSize;
using velk::kMidHostToWire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t epc = data[0];
  const uint8_t type = data[1];
  const int count = data[2];
  data += 3;
  size -= 3;
  const int length = static_cast<int>(std::min<size_t>(size, kMidFrameSize));
  // The receive buffer is exactly one frame, so a read past it is caught.
  std::vector<uint8_t> frame(kMidFrameSize, 0);
  std::copy(data, data + length, frame.begin());

  static const uint8_t kRequest[kMidFrameSize] = {0x10, 0x81, 0,    1,    0x05, 0xFF, 0x01,
                                                  0x02, 0x7D, 0x01, 0x62, 1,    0xDA, 0};
  velk::MidRcvDevChk(length, frame.data(), kRequest);
  velk::MidRcvDevChk(length, frame.data(), nullptr);
  velk::MidFindEpcInFrame(frame.data(), epc);

  std::vector<uint8_t> value(kMidEdtSize, 0);
  int position = 0;
  for (int entry = 0; entry < 256; ++entry) {
    uint8_t found = 0;
    int got = 0;
    if (velk::MidGetResponseProperties(frame.data(), epc, &found, &got, value.data(), &position))
      break;
    if (got < 1 || got > kMidEdtSize) __builtin_trap();
  }

  std::vector<uint8_t> source(kMidEdtSize, 0);
  std::copy(frame.begin(), frame.begin() + kMidEdtSize, source.begin());
  if (velk::MidUnpackValue(value.data(), source.data(), type, count) > kMidEdtSize)
    __builtin_trap();
  velk::MidConvertByteOrder(type, count, kMidHostToWire, source.data(), value.data());
  return 0;
}
