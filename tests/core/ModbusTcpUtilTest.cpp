/*
 * Feeds hand-made Modbus TCP frames to ModbusTcpUtil: register values are read from responses, and
 * address and count are read from requests, whose address can also be shifted in place. Numbers
 * are two bytes, high byte first. The length argument is often smaller than the array, to act as a
 * frame cut short.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/LoggerLog.h"
#include "core/ModbusTcpUtil.h"

namespace velk {
namespace {

const char kTag[] = "ModbusTcpUtil";

TEST(ModbusTcpUtilTest, RegisterValuesOfReadResponse) {
  // MBAP (7 bytes), function 3, byte count 4, two registers.
  const uint8_t frame[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01,
                           0x03, 0x04, 0x12, 0x34, 0xFF, 0xFE};
  // Registers are unsigned: 0xFFFE stays 65534 and does not become -2.
  EXPECT_EQ(ModbusTcpUtil::GetRegisterValues(frame, sizeof frame),
            (std::vector<int>{0x1234, 0xFFFE}));
}

TEST(ModbusTcpUtilTest, RegisterValuesOfShortOrLyingFrames) {
  const uint8_t lying[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0xFF, 0x12, 0x34, 0x56};
  // The byte count claims 255 bytes; only the complete pair inside the frame is read.
  EXPECT_EQ(ModbusTcpUtil::GetRegisterValues(lying, sizeof lying), (std::vector<int>{0x1234}));
  // Length 9 ends right after the byte count and 8 cuts off the count itself. These, a negative
  // length and a null frame all give an empty list.
  EXPECT_TRUE(ModbusTcpUtil::GetRegisterValues(lying, 9).empty());
  EXPECT_TRUE(ModbusTcpUtil::GetRegisterValues(lying, 8).empty());
  EXPECT_TRUE(ModbusTcpUtil::GetRegisterValues(lying, -1).empty());
  EXPECT_TRUE(ModbusTcpUtil::GetRegisterValues(nullptr, 100).empty());
  // The count of 3 reaches 0x99 at index 11, but the frame ends there, so the half pair is
  // dropped.
  const uint8_t odd[] = {0, 1, 0, 0, 0, 6, 1, 3, 3, 0x00, 0x07, 0x99};
  EXPECT_EQ(ModbusTcpUtil::GetRegisterValues(odd, sizeof odd), (std::vector<int>{7}));
  // An odd count still reads the pair that starts at its last byte when the frame holds it.
  const uint8_t oddWhole[] = {0, 1, 0, 0, 0, 7, 1, 3, 3, 0x00, 0x07, 0x99, 0x01};
  EXPECT_EQ(ModbusTcpUtil::GetRegisterValues(oddWhole, sizeof oddWhole),
            (std::vector<int>{7, 0x9901}));
  // The same rule with a count of 1: the pair starts inside the count, so both its bytes are read.
  const uint8_t countOne[] = {0, 1, 0, 0, 0, 5, 1, 3, 1, 0x12, 0x34};
  EXPECT_EQ(ModbusTcpUtil::GetRegisterValues(countOne, sizeof countOne),
            (std::vector<int>{0x1234}));
  const uint8_t countZero[] = {0, 1, 0, 0, 0, 3, 1, 3, 0, 0x12, 0x34};
  EXPECT_TRUE(ModbusTcpUtil::GetRegisterValues(countZero, sizeof countZero).empty());
}

TEST(ModbusTcpUtilTest, AddressAndNumberOfRequest) {
  ScopedLogCapture capture;
  // The address is at bytes 8 and 9, 0x9C41 = 40001, and the number at bytes 10 and 11, 0x000A =
  // 10.
  const uint8_t request[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06,
                             0x01, 0x03, 0x9C, 0x41, 0x00, 0x0A};
  EXPECT_EQ(ModbusTcpUtil::GetAddress(request, 12), 40001);
  EXPECT_EQ(ModbusTcpUtil::GetNumber(request, 12), 10);
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "get address:40001"));
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "number:10"));

  // Cleared so that the last check sees just the failing calls, which return 0 and log nothing.
  // Lengths 9 and 11 each lack the low byte of the field asked for.
  capture->Clear();
  EXPECT_EQ(ModbusTcpUtil::GetAddress(request, 9), 0);
  EXPECT_EQ(ModbusTcpUtil::GetNumber(request, 11), 0);
  EXPECT_EQ(ModbusTcpUtil::GetAddress(nullptr, 12), 0);
  EXPECT_EQ(ModbusTcpUtil::GetNumber(nullptr, 12), 0);
  EXPECT_TRUE(capture->Lines().empty());
}

TEST(ModbusTcpUtilTest, AddAddressOffset) {
  ScopedLogCapture capture;
  uint8_t frame[] = {0, 1, 0, 0, 0, 6, 1, 3, 0x00, 0xF0, 0, 1};
  // 0x00F0 + 0x20 = 0x0110, so the carry must reach the high byte.
  EXPECT_TRUE(ModbusTcpUtil::AddAddressOffset(frame, 12, 0x20));
  EXPECT_EQ(frame[8], 0x01);
  EXPECT_EQ(frame[9], 0x10);
  EXPECT_TRUE(capture->Contains(kLogLevelV, kTag, "address:240->272"));

  frame[8] = 0xFF;
  frame[9] = 0xF0;
  // The address wraps at 16 bits, 0xFFF0 + 0x20 giving 0x0010, and the call still succeeds. Ten
  // bytes are enough, as the address ends at byte 9.
  EXPECT_TRUE(ModbusTcpUtil::AddAddressOffset(frame, 10, 0x20));
  EXPECT_EQ(frame[8], 0x00);
  EXPECT_EQ(frame[9], 0x10);

  // A negative offset wraps the other way, back to 0xFFF0.
  EXPECT_TRUE(ModbusTcpUtil::AddAddressOffset(frame, 10, -0x20));
  EXPECT_EQ(frame[8], 0xFF);
  EXPECT_EQ(frame[9], 0xF0);

  EXPECT_FALSE(ModbusTcpUtil::AddAddressOffset(frame, 9, 1));
  EXPECT_FALSE(ModbusTcpUtil::AddAddressOffset(nullptr, 12, 1));
  // A refused call leaves the frame as it was.
  EXPECT_EQ(frame[9], 0xF0);
}

}  // namespace
}  // namespace velk
