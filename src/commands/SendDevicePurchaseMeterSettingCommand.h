#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "SendDevicePurchaseMeterSettingCommand" (defaults, clock and the requested registers) and
// "SendDevicePurchaseMeterSettingSingleCommand" (the requested registers alone): writes a
// purchase meter's registers over Modbus RTU between its start and end frames, and records the
// written measuring settings under the meter's pulse-meter entry once the meter took them all.
class SendDevicePurchaseMeterSettingCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  static constexpr const char* kFullName = "SendDevicePurchaseMeterSettingCommand";
  static constexpr const char* kSingleName = "SendDevicePurchaseMeterSettingSingleCommand";

 private:
  using SendList = std::vector<std::vector<uint8_t>>;

  // The buffer size of a frame text: its bytes, the 16-bit length before and the check code
  // after them.
  static int GetFrameSize(const std::string& text);
  // The frame entry of a frame text into `buffer`; false when the text is no even run of
  // hexadecimal digits or the entry would not fit a request frame.
  static bool CreateSetCommand(const std::string& text, std::vector<uint8_t>* buffer);
  // CRC-16/MODBUS of the frame bytes (after the length) into the buffer's last two bytes.
  static void AppendErrorCheck(std::vector<uint8_t>* buffer);
  // The key of `purchaseMeterControl` a register stands for; "" for the registers not recorded.
  static std::string SetMeterSettingValue(const std::string& reg);
  static void ReleaseSendData(SendList* list, std::vector<int>* sizes);
  std::shared_ptr<SendReplyCommand> CreateFailReply() const;

  // Adds the frame of `text` to the list; false (logged with `what`) when it cannot be built.
  static bool AddFrame(const std::string& text, const char* what, SendList* list,
                       std::vector<int>* sizes);
};

}  // namespace velk
