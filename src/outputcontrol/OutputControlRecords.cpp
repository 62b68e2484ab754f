/*
 * Encodes requests to the output-control daemon as bytes and decodes its replies. RequestBuilder
 * writes size and type into a zeroed buffer, then the Put calls fill fields at given offsets; the
 * three Read methods fetch theirs through the bounded ReadInt32, ReadDouble and ReadText. Numbers
 * are split and joined by shifts, so struct padding plays no part in the layout.
 */
#include "outputcontrol/OutputControlRecords.h"

#include <cstring>

namespace velk {

namespace OutputControlRecords {

int ReplySizeOfType(int type) {
  switch (type) {
    case kTypeUpdateOutputControlSchedule:
    case kTypeCheckPlantId:
    case kTypeChangeSettingNotify:
    case kTypeFlushLog:
      return kResultReplySize;
    case kTypeUpdateFixedSchedule:
      return kFixedScheduleReplySize;
    case kTypeCurrentTargetPower:
    case kTypeNextTargetPower:
      return kTargetPowerReplySize;
    default:
      return 0;
  }
}

namespace {

// The bound is tested per byte, so a field cut by the buffer end keeps its low bytes: with size
// 10, a four-byte read at offset 8 takes bytes 8 and 9 and zeros above them.
uint64_t ReadUnsigned(const uint8_t* bytes, size_t size, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    const size_t at = offset + i;
    // Held in 64 bits because the shift below reaches 56 for a double, beyond the width of int.
    const uint64_t byte = bytes != nullptr && at < size ? bytes[at] : 0;
    value |= byte << (8 * i);
  }
  return value;
}

}  // namespace

int32_t ReadInt32(const uint8_t* bytes, size_t size, size_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(ReadUnsigned(bytes, size, offset, 4)));
}

double ReadDouble(const uint8_t* bytes, size_t size, size_t offset) {
  const uint64_t raw = ReadUnsigned(bytes, size, offset, 8);
  double value = 0.0;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

std::string ReadText(const uint8_t* bytes, size_t size, size_t offset, size_t field) {
  std::string text;
  if (bytes == nullptr) return text;
  // A field without a NUL yields all its characters, so the terminator is not required.
  for (size_t i = 0; i < field && offset + i < size; ++i) {
    const char c = static_cast<char>(bytes[offset + i]);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

RequestBuilder::RequestBuilder(int type, int totalSize)
    : bytes_(static_cast<size_t>(totalSize < kHeaderSize ? kHeaderSize : totalSize), 0) {
  const auto size = static_cast<uint32_t>(bytes_.size());
  // Low byte first: a total of 291 (0x123) is stored as 23 01 00 00. The raised minimum size keeps
  // these writes inside the buffer.
  for (size_t i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(size >> (8 * i));
  bytes_[4] = static_cast<uint8_t>(type);
}

void RequestBuilder::PutText(size_t offset, size_t field, const std::string& text) {
  if (field == 0 || offset >= bytes_.size()) return;
  size_t count = text.size() < field - 1 ? text.size() : field - 1;
  if (offset + count > bytes_.size()) count = bytes_.size() - offset;
  // Nothing is written after the text; its terminator is the zero already in the buffer, so fill
  // each field once.
  std::memcpy(bytes_.data() + offset, text.data(), count);
}

void RequestBuilder::PutDouble(size_t offset, double value) {
  // A double that does not fit whole is dropped, not cut: at offset 8 it needs a buffer of at
  // least 16 bytes.
  if (offset + 8 > bytes_.size()) return;
  uint64_t raw = 0;
  std::memcpy(&raw, &value, sizeof raw);
  for (size_t i = 0; i < 8; ++i) bytes_[offset + i] = static_cast<uint8_t>(raw >> (8 * i));
}

void RequestBuilder::PutByte(size_t offset, uint8_t value) {
  if (offset < bytes_.size()) bytes_[offset] = value;
}

}  // namespace OutputControlRecords

namespace R = OutputControlRecords;

void OutputControlResultReply::Read(const uint8_t* bytes, size_t size) {
  size_ = R::ReadInt32(bytes, size, 0);
  type_ = R::ReadInt32(bytes, size, 4);
  result_ = R::ReadInt32(bytes, size, 8);
  detail_code_ = R::ReadInt32(bytes, size, 12);
  message_ = R::ReadText(bytes, size, 16, R::kMessageField);
}

// The 27-byte plant id at 8 puts the result at 35, an unaligned offset that the bytewise reads
// handle.
void ResponseUpdateFixedSchedule_::Read(const uint8_t* bytes, size_t size) {
  size_ = R::ReadInt32(bytes, size, 0);
  type_ = R::ReadInt32(bytes, size, 4);
  plant_id_ = R::ReadText(bytes, size, 8, R::kPlantIdField);
  result_ = R::ReadInt32(bytes, size, 35);
  detail_code_ = R::ReadInt32(bytes, size, 39);
  message_ = R::ReadText(bytes, size, 43, R::kMessageField);
}

void OutputControlTargetPowerReply::Read(const uint8_t* bytes, size_t size) {
  size_ = R::ReadInt32(bytes, size, 0);
  type_ = R::ReadInt32(bytes, size, 4);
  target_power_ = R::ReadDouble(bytes, size, 8);
  time_ = R::ReadText(bytes, size, 16, R::kTimeField);
  result_ = R::ReadInt32(bytes, size, 31);
  second_code_ = R::ReadInt32(bytes, size, 35);
  detail_ = R::ReadText(bytes, size, 39, R::kMessageField);
}

}  // namespace velk
