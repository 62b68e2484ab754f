#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commands/ReceiveRequestCommand.h"

namespace Poco {
class DateTime;
}

namespace velk {

// "SendDevicePurchaseMeterSettingCommand" (defaults, clock and the requested registers) and
// "SendDevicePurchaseMeterSettingSingleCommand" (the requested registers alone): writes a
// purchase meter's registers over Modbus RTU between its start and end frames, and records the
// written measuring settings under the meter's pulse-meter entry once the meter took them all.
class SendDevicePurchaseMeterSettingCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  using SendList = std::vector<std::vector<uint8_t>>;
  // One register write of the request.
  struct RegisterWrite {
    std::string reg;
    std::string value;
  };
  // What the command reads of its request: the meter selector (x="7") and the register writes
  // in request order.
  struct Request {
    std::string selector;
    bool has_selector = false;
    std::vector<RegisterWrite> writes;
  };

  // Reads the request; false when a register write is not 4 and 8 characters long.
  static bool ParseRequest(const Poco::XML::Node* requestData, Request* request);
  // The frame entries in sending order (start, the defaults and the clock in the full form, the
  // writes, end) for the slave `modbusAddress`, and the settings the writes record; false (the
  // list incomplete) when a frame cannot be built.
  static bool BuildSendList(int modbusAddress, bool full, const std::vector<RegisterWrite>& writes,
                            const Poco::DateTime& clock, SendList* list, std::vector<int>* sizes,
                            std::map<std::string, std::string>* recorded);

 private:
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
