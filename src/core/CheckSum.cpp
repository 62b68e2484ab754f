/*
 * Computes the check codes through a few shared helpers. The two CRCs differ only in their table,
 * built at compile time, and in the final inversion of the FCS; both run through the same byte
 * loop from 0xFFFF. The numeric variants read data unchecked, so the holder variants test for null
 * before calling them. The hexadecimal results, sums and 7-bit XOR alike, end in one function that
 * writes two characters.
 */
#include "core/CheckSum.h"

#include <array>

#include "core/HexUtil.h"

namespace velk {

namespace {

using Table = std::array<uint16_t, 256>;

// Byte-wise table of a reflected 16-bit CRC polynomial.
constexpr Table MakeReflectedTable(uint16_t polynomial) {
  Table table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      // The low bit leaves first, as the CRC is reflected. Index 128 shifts right seven times to
      // 1, and the eighth step then yields the polynomial itself, so entry 128 always equals it.
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ polynomial)
                      : static_cast<uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr Table kModbusTable = MakeReflectedTable(0xA001);
constexpr Table kFcsTable = MakeReflectedTable(0x8408);

static_assert(kFcsTable[1] == 0x1189 && kFcsTable[128] == 0x8408, "RFC 1662 FCS table");

uint16_t RunReflectedCrc(const Table& table, uint16_t crc, const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    // The low CRC byte combined with the data byte picks the entry, and the remaining high byte
    // moves down. Starting at 0xFFFF, a byte 0xFF picks entry 0, which is 0, and leaves 0x00FF.
    crc = static_cast<uint16_t>(table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
  }
  return crc;
}

std::shared_ptr<ByteDataHolder> LowByteFirst(uint16_t value) {
  auto holder = std::make_shared<ByteDataHolder>(2);
  CheckSum::PutLowByteFirst(value, holder->data_);
  return holder;
}

std::shared_ptr<ByteDataHolder> HexPair(uint8_t value, bool upper) {
  auto holder = std::make_shared<ByteDataHolder>(4);
  holder->data_[0] = static_cast<uint8_t>(HexUtil::Digit(value >> 4, upper));
  holder->data_[1] = static_cast<uint8_t>(HexUtil::Digit(value, upper));
  holder->size_ = 2;
  return holder;
}

}  // namespace

uint16_t CheckSum::Crc16ModbusValue(const uint8_t* data, uint32_t length) {
  return RunReflectedCrc(kModbusTable, 0xFFFF, data, length);
}

uint16_t CheckSum::Fcs16Value(const uint8_t* data, uint32_t length) {
  // The final XOR inverts all bits, so an empty input gives 0 here, while the Modbus code of an
  // empty input stays 0xFFFF.
  return static_cast<uint16_t>(RunReflectedCrc(kFcsTable, 0xFFFF, data, length) ^ 0xFFFF);
}

std::shared_ptr<ByteDataHolder> CheckSum::Crc16Modbus(const uint8_t* data, uint32_t length) {
  if (data == nullptr) return nullptr;
  return LowByteFirst(Crc16ModbusValue(data, length));
}

std::shared_ptr<ByteDataHolder> CheckSum::Fcs16(const uint8_t* data, uint32_t length) {
  if (data == nullptr) return nullptr;
  return LowByteFirst(Fcs16Value(data, length));
}

void CheckSum::PutLowByteFirst(uint16_t code, uint8_t* out) {
  out[0] = static_cast<uint8_t>(code & 0xFF);
  out[1] = static_cast<uint8_t>(code >> 8);
}

uint8_t CheckSum::Bcc(const uint8_t* data, uint32_t length) {
  if (data == nullptr) return 0;
  uint8_t bcc = 0;
  for (uint32_t i = 0; i < length; ++i) bcc ^= data[i];
  return bcc;
}

uint8_t CheckSum::Bcc7FromSecond(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length < 2) return 0;
  uint8_t bcc = 0;
  // The first byte is left out and the top bit cleared: 02 B1 03 gives 0x31 ^ 0x03 = 0x32.
  for (uint32_t i = 1; i < length; ++i) bcc ^= static_cast<uint8_t>(data[i] & 0x7F);
  return bcc;
}

std::shared_ptr<ByteDataHolder> CheckSum::SumHexFrom(const uint8_t* data, uint32_t length,
                                                     bool upper, uint32_t start) {
  uint8_t sum = 0;
  // Null data, or a start at or past the length, leaves the sum at 0 and still returns a holder,
  // unlike the CRC functions, which return an empty pointer.
  if (data != nullptr) {
    // The cast keeps the low eight bits: 0xF0 + 0x25 = 0x115 becomes 0x15, sent as "15".
    for (uint32_t i = start; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  }
  return HexPair(sum, upper);
}

std::shared_ptr<ByteDataHolder> CheckSum::SumHexFromSecond(const uint8_t* data, uint32_t length,
                                                           bool upper) {
  return SumHexFrom(data, length, upper, 1);
}

std::shared_ptr<ByteDataHolder> CheckSum::SumHex(const uint8_t* data, uint32_t length, bool upper) {
  return SumHexFrom(data, length, upper, 0);
}

std::shared_ptr<ByteDataHolder> CheckSum::SumHexAll(const uint8_t* data, uint32_t length,
                                                    bool upper) {
  return SumHexFrom(data, length, upper, 0);
}

std::shared_ptr<ByteDataHolder> CheckSum::Bcc7Hex(const uint8_t* data, uint32_t length,
                                                  bool upper) {
  return HexPair(Bcc7FromSecond(data, length), upper);
}

}  // namespace velk
