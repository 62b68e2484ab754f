#pragma once

#include <memory>

namespace velk {

class ByteDataHolder;

// Checks the answer to one Modbus write command (function 06 or 16): a correct answer echoes
// the device address, the function code and the register address and value (06) or quantity
// (16), 6 bytes that start at the slave address (RTU) or the unit identifier (TCP).
class SendDeviceSettingCommandResult {
 public:
  static constexpr int kCompareLength = 6;

  // `sent` holds the request bytes as in a frame entry: a 16-bit count, then the frame.
  SendDeviceSettingCommandResult(std::shared_ptr<ByteDataHolder> sent, int type);
  virtual ~SendDeviceSettingCommandResult() = default;

  // `received` is a copy of one 441-byte reply record (length, status, frame).
  bool CheckReceivedData(const std::shared_ptr<ByteDataHolder>& received) const;
  bool ResultFunction06(const std::shared_ptr<ByteDataHolder>& received) const;
  bool ResultFunction16(const std::shared_ptr<ByteDataHolder>& received) const;

  int GetSendComparePosition() const { return send_compare_position_; }
  int GetReceiveComparePosition() const { return receive_compare_position_; }
  int GetSendFunctionPosition() const { return send_function_position_; }

 private:
  bool Compare(const char* function, const std::shared_ptr<ByteDataHolder>& received) const;

  std::shared_ptr<ByteDataHolder> sent_;
  int type_;
  int send_compare_position_ = 2;
  int receive_compare_position_ = 3;
  int send_function_position_ = 3;
  int compare_length_ = kCompareLength;
};

}  // namespace velk
