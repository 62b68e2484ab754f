#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

class ByteDataHolder;

// "SendTCPDeviceCommand": one raw Modbus PDU to every device of a Modbus TCP channel, each with
// its own unit id; reports which devices did not answer.
class SendTCPDeviceCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // SUCCESS or FAILURE with the two messages as records 1 and 2, no detail.
  std::shared_ptr<SendReplyCommand> CreateReply(bool success, const std::string& first,
                                                const std::string& second) const;
};

// "SendTCPRegisterCommand": reads holding or input registers of one device of a Modbus TCP
// channel (functions 0x03, 0x04), or writes one (0x06) or several (0x10).
class SendTCPRegisterCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // SUCCESS or FAILURE with the two messages as records 1 and 2, no detail.
  std::shared_ptr<SendReplyCommand> CreateReply(bool success, const std::string& first,
                                                const std::string& second) const;

  // The frame of a read or write without its unit id (prefix, MBAP header and PDU), from the
  // parameters already read as numbers; null when built, else the refusal's message.
  static const char* BuildFrame(const std::string& function, int32_t functionCode,
                                int32_t firstRegister, const std::string& countText, int32_t count,
                                const std::string& valuesText, std::vector<uint8_t>* frame);
  // The second message of a read: count groups of four digits taken from the reply record's
  // hexadecimal text after its 24 header digits, as far as the record reaches.
  static std::string ReadValues(const ByteDataHolder& record, int32_t count);

  // The most registers one write may carry: its frame must fit the request block's entry.
  static constexpr int kMaxWriteRegisters = 56;
};

}  // namespace velk
