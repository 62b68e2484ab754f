// Random received frames, from a fixed seed, through the functions that read outside input:
// they must never read or write outside their buffers (the AddressSanitizer tree watches) and
// answer with their status codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "echonet/MidConvert.h"
#include "echonet/MidFrame.h"
#include "echonet/RandomFrames.h"

namespace velk {
namespace {

// Frames to start from: answers of the classes with tables, one SetGet answer among them.
const std::vector<std::vector<uint8_t>> kSeeds = {
    {0x10, 0x81, 0,    1, 0x02, 0x7D, 0x01, 0x05, 0xFF, 0x01, 0x72, 2, 0xDA,
     1,    0x42, 0xC8, 8, 0,    0,    0,    1,    0,    0,    0,    2},
    {0x10, 0x81, 0, 2,  0x02, 0x88, 0x01, 0x05, 0xFF, 0x01, 0x72, 2, 0xEC, 7,
     0x07, 0xE8, 2, 29, 23,   30,   1,    0xE7, 4,    0,    0,    1, 2},
    {0x10, 0x81, 0, 3, 0x0E, 0xF0, 0x01, 0x05, 0xFF, 0x01, 0x73, 1, 0xD5, 4, 1, 0x05, 0xFF, 1},
    {0x10, 0x81, 0, 4,    0x02, 0x7D, 0x01, 0x05, 0xFF, 0x01, 0x7E, 1,
     0xDA, 0,    2, 0xCF, 1,    0x42, 0xE2, 4,    0,    0,    0,    9},
    {0x10, 0x81, 0, 5, 0x02, 0x79, 0x01, 0x05, 0xFF, 0x01, 0x52, 2, 0xE0, 0, 0xE1, 4, 0, 0, 0, 7},
};

const uint8_t kEpcs[] = {0x80, 0x81, 0x83, 0x9A, 0xC8, 0xCF, 0xD5, 0xD6, 0xDA, 0xE0,
                         0xE1, 0xE2, 0xE7, 0xE8, 0xEA, 0xEC, 0xED, 0xF0, 0x12};

TEST(MidFrameRandomTest, ReceivedFramesNeverLeaveTheirBuffers) {
  test::RandomFrames frames(20240531, kSeeds);
  const std::vector<uint8_t> request = {0x10, 0x81, 0,    1,    0x05, 0xFF, 0x01,
                                        0x02, 0x7D, 0x01, 0x62, 1,    0xDA, 0};
  std::vector<uint8_t> requestBuffer(kMidFrameSize, 0);
  std::copy(request.begin(), request.end(), requestBuffer.begin());
  int found = 0;
  for (int round = 0; round < 20000; ++round) {
    // Exactly one frame buffer, so any read past it is caught.
    int length = 0;
    std::vector<uint8_t> frame = frames.Next(round, &length);
    const int paired = MidRcvDevChk(length, frame.data(), requestBuffer.data());
    EXPECT_TRUE(paired == kMidOk || paired == kMidErrArgument);

    std::vector<uint8_t> value(kMidEdtSize, 0);
    for (const uint8_t epc : kEpcs) {
      int position = 0;
      for (int entry = 0; entry < 300; ++entry) {
        uint8_t type = 0;
        int size = -1;
        const int status =
            MidGetResponseProperties(frame.data(), epc, &type, &size, value.data(), &position);
        if (status != kMidOk) {
          EXPECT_TRUE(status == kMidErrArgument || status == kMidErrFrame ||
                      status == kMidErrObject || status == kMidErrProperty)
              << status;
          EXPECT_EQ(size, 0);
          break;
        }
        ++found;
        ASSERT_GE(size, 1);
        ASSERT_LE(size, kMidEdtSize);
        ASSERT_GT(position, kMidHeaderSize);
        ASSERT_LT(position, kMidFrameSize);
      }
    }
    MidFindEpcInFrame(frame.data(), kEpcs[round % sizeof(kEpcs)]);

    // A value of any type and count from the frame's bytes.
    std::vector<uint8_t> source(frame.begin() + 12, frame.begin() + 12 + kMidEdtSize);
    const int unpacked =
        MidUnpackValue(value.data(), source.data(), frames.Byte(), frames.Byte() - 5);
    EXPECT_LE(unpacked, kMidEdtSize);
  }
  // The walk found values too, not only refusals.
  EXPECT_GT(found, 1000);
}

}  // namespace
}  // namespace velk
