/*
 * Builds the byte block of a serial or TCP channel and reads the replies. A block has a header, a
 * record per address and a frame entry per address; the first byte of a record or entry holds its
 * address, or 0 when it is not in use. SelectAddress or SetDeviceRecord marks records, and
 * SetFrame relies on such a mark, while WriteEntry fills an entry without looking at the record.
 * DeviceComProcessReply works on a raw reply buffer and keeps no state.
 */
#include "polling/DeviceComProcessAccessData.h"

#include <cstring>

#include "core/ByteDataHolder.h"

namespace velk {

namespace {

// Stores the low byte first whatever the host's byte order, and needs no alignment: 0x01020304
// becomes 04 03 02 01.
void WriteInt32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Guards each address - 1 index below; addresses count from 1, records and entries from 0.
bool IsAddress(int address) {
  return address >= DeviceComProcessAccessData::kMinAddress &&
         address <= DeviceComProcessAccessData::kMaxAddress;
}

}  // namespace

DeviceComProcessAccessData::DeviceComProcessAccessData(int channelNumber, int type)
    : channel_number_(channelNumber), type_(type) {
  size_ = BlockSizeOfType(type);
  // An unknown type leaves data_ null and size_ 0; the methods below test data_ before they touch
  // the block.
  if (size_ == 0) return;
  data_ = std::make_unique<uint8_t[]>(static_cast<size_t>(size_));
  std::memset(data_.get(), 0, static_cast<size_t>(size_));
  WriteInt32(data_.get() + kSizeOffset, size_);
  WriteInt32(data_.get() + kChannelOffset, channelNumber);
  data_[kTypeOffset] = static_cast<uint8_t>(type);
}

DeviceComProcessAccessData::~DeviceComProcessAccessData() = default;

int DeviceComProcessAccessData::BlockSizeOfType(int type) {
  if (type == kTypeSerial) return kSerialBlockSize;
  if (type == kTypeTcp) return kTcpBlockSize;
  return 0;
}

std::shared_ptr<DeviceComProcessAccessData> DeviceComProcessAccessData::Clone() const {
  auto copy = std::make_shared<DeviceComProcessAccessData>(channel_number_, type_);
  // The copy's constructor has filled in the header already; this overwrites the whole block, so
  // marks, frames and line settings come along in a separate buffer.
  if (data_ && copy->data_) std::memcpy(copy->data_.get(), data_.get(), static_cast<size_t>(size_));
  return copy;
}

int DeviceComProcessAccessData::GetEntryOffset() const {
  if (type_ == kTypeSerial) return kSerialEntryOffset;
  if (type_ == kTypeTcp) return kTcpEntryOffset;
  return 0;
}

// Takes an index from 0, not an address, and checks neither it nor data_, so callers must. A block
// exists only for the two known types, so with data_ set the result is not null.
uint8_t* DeviceComProcessAccessData::RecordAddressByte(int index) {
  if (type_ == kTypeSerial) return data_.get() + kPortRecordOffset + kPortRecordSize * index;
  if (type_ == kTypeTcp) return data_.get() + kDeviceRecordOffset + kDeviceRecordSize * index;
  return nullptr;
}

uint8_t* DeviceComProcessAccessData::GetPortRecord(int address) {
  if (type_ != kTypeSerial || !data_ || !IsAddress(address)) return nullptr;
  return RecordAddressByte(address - 1);
}

uint8_t* DeviceComProcessAccessData::GetDeviceRecord(int address) {
  if (type_ != kTypeTcp || !data_ || !IsAddress(address)) return nullptr;
  return RecordAddressByte(address - 1);
}

uint8_t* DeviceComProcessAccessData::GetEntry(int address) {
  if (!data_ || !IsAddress(address)) return nullptr;
  return data_.get() + GetEntryOffset() + kEntrySize * (address - 1);
}

const uint8_t* DeviceComProcessAccessData::GetEntry(int address) const {
  // The cast is harmless to a const object because the other overload only computes a pointer.
  return const_cast<DeviceComProcessAccessData*>(this)->GetEntry(address);
}

// Leaves at most one address marked, in both its record and its entry. An address out of range
// leaves none marked; the bytes behind the marks stay as they were.
void DeviceComProcessAccessData::SelectAddress(int address) {
  if (!data_) return;
  uint8_t* entries = data_.get() + GetEntryOffset();
  for (int i = 0; i < kAddressCount; ++i) {
    *RecordAddressByte(i) = 0;
    entries[kEntrySize * i] = 0;
  }
  if (!IsAddress(address)) return;
  *RecordAddressByte(address - 1) = static_cast<uint8_t>(address);
  entries[kEntrySize * (address - 1)] = static_cast<uint8_t>(address);
}

// Puts a frame in the entry of an address whose record is already marked, and unmarks all others.
// Without such a record it returns false with every mark cleared, whereas a bad length or null
// request returns before anything changes. Length 0 marks the entry and keeps its old bytes.
bool DeviceComProcessAccessData::SetFrame(int address, const uint8_t* request, int length) {
  if (!data_) return false;
  if (length < 0 || length > kMaxRequestBytes || (request == nullptr && length > 0)) return false;
  uint8_t* entries = data_.get() + GetEntryOffset();
  bool found = false;
  for (int i = 0; i < kAddressCount; ++i) {
    uint8_t* record = RecordAddressByte(i);
    uint8_t* entry = entries + kEntrySize * i;
    if (IsAddress(address) && *record == address) {
      entry[0] = static_cast<uint8_t>(address);
      if (length > 0) std::memcpy(entry + 1, request, static_cast<size_t>(length));
      found = true;
    } else {
      *record = 0;
      entry[0] = 0;
    }
  }
  return found;
}

bool DeviceComProcessAccessData::WriteEntry(int address, const uint8_t* request, int length) {
  uint8_t* entry = GetEntry(address);
  if (entry == nullptr) return false;
  // The request starts with its own length, low byte first, not counting those two bytes: 06 00
  // needs at least 8 bytes.
  const bool fits = request != nullptr && length >= 2 && length <= kMaxRequestBytes &&
                    (request[0] | request[1] << 8) + 2 <= length;
  if (!fits) {
    // A refused request also unmarks the entry, so an earlier frame does not stay marked for this
    // address.
    entry[0] = 0;
    return false;
  }
  std::memcpy(entry + 1, request, static_cast<size_t>(length));
  entry[0] = static_cast<uint8_t>(address);
  return true;
}

bool DeviceComProcessAccessData::WriteEntry(int address, const ByteDataHolder& request) {
  // An oversized request is passed on as one byte over the limit, so the check refuses it and the
  // cast to int cannot turn a huge size negative.
  const int length = request.size_ > static_cast<uint32_t>(kMaxRequestBytes)
                         ? kMaxRequestBytes + 1
                         : static_cast<int>(request.size_);
  return WriteEntry(address, request.data_, length);
}

void DeviceComProcessAccessData::ClearEntry(int address) {
  uint8_t* entry = GetEntry(address);
  if (entry != nullptr) entry[0] = 0;
}

void DeviceComProcessAccessData::SetSerialLine(int32_t channelNumber, uint8_t baudRateIndex) {
  if (type_ != kTypeSerial || !data_) return;
  WriteInt32(data_.get() + kSerialChannelOffset, channelNumber);
  data_[kBaudRateOffset] = baudRateIndex;
}

bool DeviceComProcessAccessData::SetDeviceRecord(int address, const std::string& ip, int port,
                                                 int unitId, int16_t timeout) {
  uint8_t* record = GetDeviceRecord(address);
  if (record == nullptr) return false;
  if (ip.size() > kMaxIpTextLength) {
    // Text that does not fit is not cut short: the address is unmarked in both record and entry.
    record[0] = 0;
    ClearEntry(address);
    return false;
  }
  record[0] = static_cast<uint8_t>(address);
  // Clears the whole field first, so a shorter text leaves no tail of the previous one.
  std::memset(record + kDeviceRecordIpOffset, 0, kDeviceRecordIpSize);
  std::memcpy(record + kDeviceRecordIpOffset, ip.data(), ip.size());
  WriteInt32(record + kDeviceRecordPortOffset, port);
  WriteInt32(record + kDeviceRecordUnitOffset, unitId);
  // The unsigned copy keeps the bit pattern for the shifts: -1 is stored as FF FF.
  const auto t = static_cast<uint16_t>(timeout);
  record[kDeviceRecordTimeoutOffset] = static_cast<uint8_t>(t);
  record[kDeviceRecordTimeoutOffset + 1] = static_cast<uint8_t>(t >> 8);
  return true;
}

int32_t DeviceComProcessReply::GetStatus(const uint8_t* reply) {
  // A null reply gives -1, which a caller cannot tell from a stored status of -1.
  if (reply == nullptr) return -1;
  const uint8_t* p = reply + kStatusOffset;
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// Checks the address but not the buffer's size, so the reply must reach to the end of the
// addressed record.
const uint8_t* DeviceComProcessReply::GetRecord(const uint8_t* reply, int address) {
  if (reply == nullptr || !IsAddress(address)) return nullptr;
  return reply + kRecordOffset + kRecordSize * (address - 1);
}

// Copies no frame bytes: record->frame points into the reply, which must outlive its use. On false
// the caller's record is unchanged.
bool DeviceComProcessReply::ReadRecord(const uint8_t* reply, int address, Record* record) {
  const uint8_t* p = GetRecord(reply, address);
  if (p == nullptr || record == nullptr) return false;
  // Low byte first: 08 01 is 264. The limit is tested before the caller is given the length.
  const auto length = static_cast<uint16_t>(p[0] | p[1] << 8);
  if (length > kMaxFrameLength) return false;
  record->length = length;
  record->status = p[2];
  record->frame = p + kRecordHeaderSize;
  return true;
}

}  // namespace velk
