#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk {

// The fixed-layout records exchanged with the output-control daemon at OutputControlSocketPath:
// packed, little-endian, built in a zero-filled buffer. Text fields hold a NUL-terminated string
// padded with zero bytes.
namespace OutputControlRecords {

constexpr int kHeaderSize = 8;
// The reply is read into a buffer of this size; the daemon closes after its reply.
constexpr int kReceiveBufferSize = 512;

// Request types and total sizes.
constexpr int kTypeUpdateOutputControlSchedule = 2;
constexpr int kTypeCheckPlantId = 3;
constexpr int kTypeUpdateFixedSchedule = 4;
constexpr int kTypeChangeSettingNotify = 5;
constexpr int kTypeCurrentTargetPower = 6;
constexpr int kTypeNextTargetPower = 7;
constexpr int kTypeFlushLog = 8;

constexpr int kRequestHeaderOnlySize = 8;
constexpr int kRequestCheckPlantIdSize = 291;
constexpr int kRequestUpdateFixedScheduleSize = 265;
constexpr int kRequestTargetPowerSize = 16;

constexpr int kPlantIdOffset = 8;
constexpr int kPlantIdField = 27;
constexpr int kUrlOffset = 35;
constexpr int kUrlField = 256;
constexpr int kValueFilePathOffset = 8;
constexpr int kValueFilePathField = 256;
constexpr int kOverwriteOffset = 264;
constexpr int kCapacityOffset = 8;

// Reply sizes by layout.
constexpr int kResultReplySize = 144;
constexpr int kFixedScheduleReplySize = 171;
constexpr int kTargetPowerReplySize = 167;
constexpr int kMessageField = 128;
constexpr int kTimeField = 15;

// The reply size of a request type; 0 for a type the daemon does not answer.
int ReplySizeOfType(int type);

// Little-endian field access on a buffer of `size` bytes; a field beyond the end reads as zero
// (a short reply), and nothing is read past the buffer.
int32_t ReadInt32(const uint8_t* bytes, size_t size, size_t offset);
double ReadDouble(const uint8_t* bytes, size_t size, size_t offset);
// The text of a field up to its first NUL, at most `field` characters.
std::string ReadText(const uint8_t* bytes, size_t size, size_t offset, size_t field);

// A request record being built: header (total size, type, three zero bytes) in a zeroed buffer.
class RequestBuilder {
 public:
  RequestBuilder(int type, int totalSize);
  // Stores at most field - 1 characters, so the field always ends with a zero byte.
  void PutText(size_t offset, size_t field, const std::string& text);
  void PutDouble(size_t offset, double value);
  void PutByte(size_t offset, uint8_t value);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace OutputControlRecords

// Reply of 144 bytes (request types 2, 3, 5 and 8).
struct OutputControlResultReply {
  int32_t size_ = 0;
  int32_t type_ = 0;
  int32_t result_ = 0;
  int32_t detail_code_ = 0;
  std::string message_;

  void Read(const uint8_t* bytes, size_t size);
};

struct ResponseUpdateOutputControlSchedule_ : OutputControlResultReply {};
struct ResponseCheckPlantId_ : OutputControlResultReply {};
struct ResponseChangeSettingNotify_ : OutputControlResultReply {};
struct ResponseFlushLog_ : OutputControlResultReply {};

// Reply of 171 bytes (request type 4).
struct ResponseUpdateFixedSchedule_ {
  int32_t size_ = 0;
  int32_t type_ = 0;
  std::string plant_id_;
  int32_t result_ = 0;
  int32_t detail_code_ = 0;
  std::string message_;

  void Read(const uint8_t* bytes, size_t size);
};

// Reply of 167 bytes (request types 6 and 7).
struct OutputControlTargetPowerReply {
  int32_t size_ = 0;
  int32_t type_ = 0;
  double target_power_ = 0.0;
  // Start of the target's interval, "%Y%m%d%H%M%S" UTC.
  std::string time_;
  int32_t result_ = 0;
  int32_t second_code_ = 0;
  std::string detail_;

  void Read(const uint8_t* bytes, size_t size);
};

struct ResponseCurrentTargetPower_ : OutputControlTargetPowerReply {};
struct ResponseNextTargetPower_ : OutputControlTargetPowerReply {};

}  // namespace velk
