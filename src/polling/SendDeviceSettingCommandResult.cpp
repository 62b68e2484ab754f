/*
 * Decides whether a device accepted a setting by comparing a stretch of the sent frame with the
 * same stretch of the reply. The constructor fixes the byte positions once, from the type or from
 * the look of the frame, and the checks rely on them. CheckReceivedData takes the function code
 * from the sent frame and passes codes 6 and 16 on to Compare. A false result covers missing data,
 * short data, other functions and a real mismatch alike.
 */
#include "polling/SendDeviceSettingCommandResult.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/ByteDataHolder.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"

namespace velk {

namespace {

const char* const kTag = "SndDevSettingCmdRt";

// Text beyond 1023 characters is cut off, which long hex dumps can reach. The attribute lets the
// compiler check the arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Positions of a Modbus TCP frame behind its 2-byte count.
constexpr int kTcpSendCompare = 8;
// One more than on the sending side, because a received frame starts at byte 3 and a sent one at
// byte 2. The unit id follows 6 header bytes: 2 + 6 = 8 and 3 + 6 = 9.
constexpr int kTcpReceiveCompare = 9;
constexpr int kTcpSendFunction = 9;

}  // namespace

SendDeviceSettingCommandResult::SendDeviceSettingCommandResult(std::shared_ptr<ByteDataHolder> sent,
                                                               int type)
    : sent_(std::move(sent)), type_(type) {
  bool tcpLayout = type_ == 2;
  // Type 2 needs no look at the bytes. For other types the size test keeps the reads below, up to
  // index 5, inside the buffer.
  if (!tcpLayout && sent_ && sent_->data_ != nullptr && sent_->size_ > 6) {
    // A Modbus TCP frame (transaction id 1, protocol id 0) sent over a serial channel.
    const uint8_t* bytes = sent_->data_;
    tcpLayout = bytes[3] == 0x01 && bytes[4] == 0x00 && bytes[5] == 0x00;
  }
  if (tcpLayout) {
    send_compare_position_ = kTcpSendCompare;
    receive_compare_position_ = kTcpReceiveCompare;
    send_function_position_ = kTcpSendFunction;
  }
  VELK_LOG_V(kTag, Format("%s snd:%s snd_func:%d, start_pos(%d,%d), rcv_size:%d",
                          "SendDeviceSettingCommandResult",
                          sent_ ? sent_->ToHexString().c_str() : "", send_compare_position_,
                          receive_compare_position_, send_function_position_, compare_length_));
}

bool SendDeviceSettingCommandResult::CheckReceivedData(
    const std::shared_ptr<ByteDataHolder>& received) const {
  if (!sent_ || !received || sent_->data_ == nullptr || received->data_ == nullptr) {
    LoggerLog::E(kTag, Format("%s dat null", "CheckReceivedData"));
    return false;
  }
  const auto sentSize = static_cast<int64_t>(sent_->size_);
  const auto receivedSize = static_cast<int64_t>(received->size_);
  // Covers only the first byte at each position, enough to read the function code; Compare checks
  // the full stretch.
  if (sentSize < send_function_position_ + 1 || receivedSize < receive_compare_position_ + 1) {
    LoggerLog::E(kTag, Format("%s size err snd:%d, rcv:%d", "CheckReceivedData",
                              static_cast<int>(sentSize), static_cast<int>(receivedSize)));
    return false;
  }
  const int function = sent_->data_[send_function_position_];
  VELK_LOG_D(kTag, [&] {
    // Three bytes precede the frame, so a count of 8 shows 11 bytes, and the buffer size caps the
    // dump.
    const size_t shown = std::min<size_t>(received->data_[0] + 3u, received->size_);
    return Format("%s snd_data:%s, rcv_data:%s", "CheckReceivedData", sent_->ToHexString().c_str(),
                  HexUtil::BytesToHex(received->data_, shown).c_str());
  }());
  // Modbus 6 writes one register and 16 writes several. Both are answered by repeating the start
  // of the request, which makes the comparison possible.
  if (function == 6) return ResultFunction06(received);
  if (function == 16) return ResultFunction16(received);
  return false;
}

// The two functions differ only in the name they give Compare for its log entries.
bool SendDeviceSettingCommandResult::ResultFunction06(
    const std::shared_ptr<ByteDataHolder>& received) const {
  return Compare("ResultFunction06", received);
}

bool SendDeviceSettingCommandResult::ResultFunction16(
    const std::shared_ptr<ByteDataHolder>& received) const {
  return Compare("ResultFunction16", received);
}

bool SendDeviceSettingCommandResult::Compare(
    const char* function, const std::shared_ptr<ByteDataHolder>& received) const {
  if (!sent_ || !received || sent_->data_ == nullptr || received->data_ == nullptr) {
    LoggerLog::E(kTag, Format("%s dat null", function));
    return false;
  }
  const auto sentSize = static_cast<int64_t>(sent_->size_);
  const auto receivedSize = static_cast<int64_t>(received->size_);
  // Must come before the pointers below are formed, as it proves that both stretches lie inside
  // their buffers.
  if (sentSize < send_compare_position_ + compare_length_ ||
      receivedSize < receive_compare_position_ + compare_length_) {
    LoggerLog::E(kTag, Format("%s size err snd:%d, rcv:%d, funcpos snd:%d", function,
                              static_cast<int>(sentSize), static_cast<int>(receivedSize),
                              send_compare_position_));
    return false;
  }
  const uint8_t* sentBytes = sent_->data_ + send_compare_position_;
  const uint8_t* receivedBytes = received->data_ + receive_compare_position_;
  VELK_LOG_V(kTag, Format("%s check snd:%s, rcv:%s", function,
                          HexUtil::BytesToHex(sentBytes, compare_length_).c_str(),
                          HexUtil::BytesToHex(receivedBytes, compare_length_).c_str()));
  // The echo must lie inside the frame the device sent: bytes past the record's frame length
  // are not an answer, however they read.
  const int frameLength = received->data_[0] | received->data_[1] << 8;
  // The frame ends at its length plus 3. With a start of 9 and, say, 6 bytes to compare, a length
  // of 12 just passes (15 against 15) and 11 fails.
  if (frameLength + 3 < receive_compare_position_ + compare_length_) return false;
  return std::memcmp(sentBytes, receivedBytes, static_cast<size_t>(compare_length_)) == 0;
}

}  // namespace velk
