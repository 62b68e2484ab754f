/*
 * Checks the checksum functions, the byte holder that carries their results and the hexadecimal
 * parser against fixed values. The CRC, FCS and hex text functions return a shared ByteDataHolder,
 * which two small helpers turn into a vector or a string for comparison, while the plain block
 * checks return a number. The expected bytes also fix the byte order, the range that is summed and
 * the results for null and empty input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/CheckSum.h"
#include "core/HexUtil.h"

namespace velk {
namespace {

// The array has no terminating zero, so the tests pass the length 9 themselves.
const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Dereferences the holder without a check, so a null result must be ruled out before the call.
std::vector<uint8_t> Bytes(const std::shared_ptr<ByteDataHolder>& holder) {
  return std::vector<uint8_t>(holder->data_, holder->data_ + holder->size_);
}

// Takes the length from size_ and not from a terminator, so a wrong size shows up as a wrong
// string.
std::string Text(const std::shared_ptr<ByteDataHolder>& holder) {
  return std::string(reinterpret_cast<const char*>(holder->data_), holder->size_);
}

TEST(CheckSumTest, CrcAndFcsCheckValues) {
  auto crc = CheckSum::Crc16Modbus(kDigits, 9);
  ASSERT_TRUE(crc);
  // Results are stored low byte first: the CRC 0x4B37 becomes 37 4B, and the FCS 0x906E below
  // becomes 6E 90.
  EXPECT_EQ(Bytes(crc), (std::vector<uint8_t>{0x37, 0x4B}));
  auto fcs = CheckSum::Fcs16(kDigits, 9);
  ASSERT_TRUE(fcs);
  EXPECT_EQ(Bytes(fcs), (std::vector<uint8_t>{0x6E, 0x90}));

  // A Modbus RTU read request (slave 1, function 3, address 0, count 10).
  const uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
  EXPECT_EQ(Bytes(CheckSum::Crc16Modbus(request, 6)), (std::vector<uint8_t>{0xC5, 0xCD}));

  const uint8_t empty[1] = {0};
  // With no input, the Modbus CRC stays at its start value 0xFFFF. The FCS starts at the same
  // value but is inverted at the end, which gives 0x0000.
  EXPECT_EQ(Bytes(CheckSum::Crc16Modbus(empty, 0)), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(Bytes(CheckSum::Fcs16(empty, 0)), (std::vector<uint8_t>{0x00, 0x00}));
}

TEST(CheckSumTest, NullDataGivesEmptyResults) {
  // Null data is answered in the form of each result type: a null holder for CRC and FCS, 0 for
  // the block checks, and the text of a zero sum for SumHex.
  EXPECT_EQ(CheckSum::Fcs16(nullptr, 4), nullptr);
  EXPECT_EQ(CheckSum::Crc16Modbus(nullptr, 4), nullptr);
  EXPECT_EQ(CheckSum::Bcc(nullptr, 4), 0);
  EXPECT_EQ(CheckSum::Bcc7FromSecond(nullptr, 4), 0);
  EXPECT_EQ(Text(CheckSum::SumHex(nullptr, 4, true)), "00");
}

TEST(CheckSumTest, BlockChecks) {
  const uint8_t frame[] = {0x02, 0x81, 0x03};
  EXPECT_EQ(CheckSum::Bcc(frame, 3), 0x02 ^ 0x81 ^ 0x03);
  EXPECT_EQ(CheckSum::Bcc(frame, 0), 0);
  // The first byte is left out and the top bit is dropped: 0x81 ^ 0x03 is 0x82, and its low seven
  // bits are 0x02. With a length of 1 nothing is left to combine, hence 0.
  EXPECT_EQ(CheckSum::Bcc7FromSecond(frame, 3), 0x02);
  EXPECT_EQ(CheckSum::Bcc7FromSecond(frame, 1), 0);
  EXPECT_EQ(Text(CheckSum::Bcc7Hex(frame, 3, true)), "02");
  const uint8_t high[] = {0x00, 0xFA};
  EXPECT_EQ(Text(CheckSum::Bcc7Hex(high, 2, true)), "7A");
  EXPECT_EQ(Text(CheckSum::Bcc7Hex(high, 2, false)), "7a");
}

TEST(CheckSumTest, HexSums) {
  const uint8_t frame[] = {0x01, 0xFF};
  // Only the low byte of the sum is kept: 0x01 + 0xFF is 0x100, so the text is 00. Starting at the
  // second byte leaves 0xFF alone.
  EXPECT_EQ(Text(CheckSum::SumHex(frame, 2, true)), "00");
  EXPECT_EQ(Text(CheckSum::SumHexAll(frame, 2, true)), "00");
  EXPECT_EQ(Text(CheckSum::SumHexFromSecond(frame, 2, true)), "FF");
  EXPECT_EQ(Text(CheckSum::SumHexFromSecond(frame, 2, false)), "ff");
  // A start index of 5 lies past the two bytes, so nothing is summed.
  EXPECT_EQ(Text(CheckSum::SumHexFrom(frame, 2, true, 5)), "00");
  // Four zeroed bytes: the two characters and a terminator, size lowered to 2.
  auto hex = CheckSum::SumHexFromSecond(frame, 2, true);
  EXPECT_EQ(hex->size_, 2u);
  EXPECT_EQ(hex->data_[2], 0);
  EXPECT_EQ(hex->data_[3], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(hex->data_), "FF");
}

TEST(ByteDataHolderTest, OwnsAndCopies) {
  auto* block = static_cast<uint8_t*>(std::malloc(3));
  std::memcpy(block, "\x01\xab\x00", 3);
  // The holder takes over the malloc block, so the test must not free it.
  ByteDataHolder adopted(block, 3);
  EXPECT_EQ(adopted.ToHexString(), "01ab00");
  EXPECT_TRUE(adopted.Equals(reinterpret_cast<const uint8_t*>("\x01\xab\x00"), 3));
  EXPECT_FALSE(adopted.Equals(reinterpret_cast<const uint8_t*>("\x01\xab"), 2));
  EXPECT_FALSE(adopted.Equals(reinterpret_cast<const uint8_t*>("\x01\xac\x00"), 3));

  uint8_t target[3] = {9, 9, 9};
  // A target that is too small is refused before anything is written, as the untouched 9 shows.
  EXPECT_FALSE(adopted.CopyTo(target, 2));
  EXPECT_EQ(target[0], 9);
  EXPECT_TRUE(adopted.CopyTo(target, 3));
  EXPECT_EQ(std::memcmp(target, "\x01\xab\x00", 3), 0);

  ByteDataHolder zeroed(5);
  EXPECT_EQ(zeroed.ToHexString(), "0000000000");
  ByteDataHolder none(0);
  EXPECT_EQ(none.ToHexString(), "");
  EXPECT_TRUE(none.CopyTo(nullptr, 0));
  // A null block counts as empty whatever size is claimed, so size_ never promises bytes that are
  // not there.
  ByteDataHolder nullBlock(nullptr, 8);
  EXPECT_EQ(nullBlock.size_, 0u);
}

TEST(HexUtilTest, HexStringToBytes) {
  uint8_t out[4] = {0, 0, 0, 0};
  // Two digits make a byte and the odd last digit is ignored: three characters give 3 / 2 = 1
  // byte.
  EXPECT_EQ(HexUtil::GetByteLength("0A1"), 1);
  EXPECT_EQ(HexUtil::HexStringToBytes("0A1", out, 1), 0);
  EXPECT_EQ(out[0], 0x0A);

  EXPECT_EQ(HexUtil::HexStringToBytes("zz", out, 4), -2);

  out[0] = 0x55;
  // Four digits need two bytes but only one fits. The -1 comes before any write, so out[0] keeps
  // 0x55.
  EXPECT_EQ(HexUtil::HexStringToBytes("0102", out, 1), -1);
  EXPECT_EQ(out[0], 0x55);

  // Bytes before the bad pair are kept.
  EXPECT_EQ(HexUtil::HexStringToBytes("aBc-", out, 4), -2);
  EXPECT_EQ(out[0], 0xAB);
  // A pair must be two hexadecimal digits: no sign, blank or half-read pair.
  for (const char* bad : {"-1", " f", "+f", "f "}) {
    EXPECT_EQ(HexUtil::HexStringToBytes(bad, out, 4), -2) << bad;
  }
  EXPECT_EQ(HexUtil::HexStringToBytes("", nullptr, 0), 0);
}

}  // namespace
}  // namespace velk
