#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velk {

class ByteDataHolder;

// One channel's request block for the communication daemon: a fixed-layout, little-endian block
// with the channel's port settings (serial) or device records (Modbus TCP) and one frame entry
// per RS485 address 1..31. Owned by its channel controller and sent once per polling cycle; raw
// commands work on a clone.
class DeviceComProcessAccessData {
 public:
  static constexpr int kTypeSerial = 1;
  static constexpr int kTypeTcp = 2;
  static constexpr int kSerialBlockSize = 4285;
  static constexpr int kTcpBlockSize = 4966;
  static constexpr int kAddressCount = 31;
  static constexpr int kMinAddress = 1;
  static constexpr int kMaxAddress = 31;
  // Header.
  static constexpr int kSizeOffset = 0;
  static constexpr int kChannelOffset = 8;
  static constexpr int kTypeOffset = 12;
  // Serial blocks.
  static constexpr int kSerialChannelOffset = 64;
  static constexpr int kBaudRateOffset = 68;
  static constexpr int kPortRecordOffset = 69;
  static constexpr int kPortRecordSize = 7;
  static constexpr int kSerialEntryOffset = 286;
  // Modbus TCP blocks.
  static constexpr int kDeviceRecordOffset = 68;
  static constexpr int kDeviceRecordSize = 29;
  static constexpr int kTcpEntryOffset = 967;
  // Device record fields.
  static constexpr int kDeviceRecordIpOffset = 1;
  static constexpr int kDeviceRecordIpSize = 18;
  static constexpr size_t kMaxIpTextLength = 16;
  static constexpr int kDeviceRecordPortOffset = 19;
  static constexpr int kDeviceRecordUnitOffset = 23;
  static constexpr int kDeviceRecordTimeoutOffset = 27;
  // Frame entries: address byte, then up to 128 request bytes (16-bit count and frame).
  static constexpr int kEntrySize = 129;
  static constexpr int kMaxRequestBytes = 128;

  // A block of the type's size with its header written; any other type gives no block.
  DeviceComProcessAccessData(int channelNumber, int type);
  virtual ~DeviceComProcessAccessData();
  DeviceComProcessAccessData(const DeviceComProcessAccessData&) = delete;
  DeviceComProcessAccessData& operator=(const DeviceComProcessAccessData&) = delete;

  // A new block of the same channel and type with a byte copy of this one.
  std::shared_ptr<DeviceComProcessAccessData> Clone() const;

  // Leaves only record and entry of `address` addressed (their address bytes set to it); an
  // address outside 1..31 leaves every record and entry unaddressed.
  void SelectAddress(int address);
  // Copies `length` request bytes (16-bit count, then the frame) into the entry of the record
  // that holds `address`, and unaddresses every other record and entry. False, with the block
  // unchanged, for a length above 128; false when no record holds the address.
  bool SetFrame(int address, const uint8_t* request, int length);
  // Writes one device's request into its own entry. A request that does not fit the entry (or
  // whose count runs past its bytes) is refused and the entry unaddressed, so no stale frame is
  // sent; false then, and for an address outside 1..31.
  bool WriteEntry(int address, const uint8_t* request, int length);
  bool WriteEntry(int address, const ByteDataHolder& request);
  // Unaddresses the entry of one address.
  void ClearEntry(int address);
  // The serial line of a serial block: its channel number and baud-rate index. Nothing for
  // other types.
  void SetSerialLine(int32_t channelNumber, uint8_t baudRateIndex);
  // The device record of a Modbus TCP block. An IP text longer than 16 characters is refused:
  // record and entry are unaddressed and false returned.
  bool SetDeviceRecord(int address, const std::string& ip, int port, int unitId, int16_t timeout);

  // The 7-byte port record (serial) of an address, or null (other type, address out of range).
  uint8_t* GetPortRecord(int address);
  // The 29-byte device record (Modbus TCP) of an address, or null.
  uint8_t* GetDeviceRecord(int address);
  // The 129-byte frame entry of an address, or null.
  uint8_t* GetEntry(int address);
  const uint8_t* GetEntry(int address) const;
  // Offset of the first frame entry (0 without a block).
  int GetEntryOffset() const;

  uint8_t* GetData() { return data_.get(); }
  const uint8_t* GetData() const { return data_.get(); }
  int GetSize() const { return size_; }
  int GetChannelNumber() const { return channel_number_; }
  int GetType() const { return type_; }

  static int BlockSizeOfType(int type);

 private:
  // Address byte of the record (port or device record) with index i, or null.
  uint8_t* RecordAddressByte(int index);

  std::unique_ptr<uint8_t[]> data_;
  int size_ = 0;
  int channel_number_ = 0;
  int type_ = 0;
};

// Reads the daemon's 13739-byte reply block: the status at 64 and one 441-byte record per
// address from 68 (16-bit frame length, receive status, frame). The length is read unsigned and
// only 0..438 is a usable record.
class DeviceComProcessReply {
 public:
  static constexpr int kReplyBlockSize = 13739;
  static constexpr int kStatusOffset = 64;
  static constexpr int kRecordOffset = 68;
  static constexpr int kRecordSize = 441;
  static constexpr int kRecordHeaderSize = 3;
  static constexpr int kMaxFrameLength = 438;
  static constexpr int kStatusServed = 0;
  static constexpr int kStatusBusy = 10;
  // Receive-status bits.
  static constexpr uint8_t kReceiveTimeout = 0x04;
  static constexpr uint8_t kReceiveParityError = 0x08;
  static constexpr uint8_t kReceiveFramingError = 0x10;
  // From this value up a record carries no answer.
  static constexpr uint8_t kReceiveNoAnswer = 0x04;

  struct Record {
    uint16_t length = 0;
    uint8_t status = 0;
    const uint8_t* frame = nullptr;
  };

  static int32_t GetStatus(const uint8_t* reply);
  // The record of an address (1..31), or null.
  static const uint8_t* GetRecord(const uint8_t* reply, int address);
  // Reads one record; false for an address outside 1..31 or a length above 438.
  static bool ReadRecord(const uint8_t* reply, int address, Record* record);
};

}  // namespace velk
