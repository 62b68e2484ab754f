/*
 * Turns two request commands into Modbus TCP frames, sends them through the logging manager and
 * wraps the outcome in a reply of two text records. Both commands check their parameters first,
 * then look up the running channel, and send only when nothing was refused; a helper reports a
 * refusal as a message pointer, null meaning success. A frame is built with its unit id left at 0,
 * and byte 8 is filled in just before sending, because it differs from device to device. Sending
 * is synchronous here: a null result from the manager counts as no answer.
 */
#include "commands/ModbusTcpCommands.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "messages/CommandDocumentBuilder.h"
#include "messages/RecordDataElement.h"
#include "messages/ResponseDataElement.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485DeviceController.h"

namespace velk {

namespace {

const char kDeviceTag[] = "SndTcpDevCmd";
const char kRegisterTag[] = "SndTcpRegCmd";

// These texts go unchanged into the first record of the reply, so whoever reads the reply sees
// exactly this wording.
const char kChannelMissing[] = "該当チャンネルが存在しません";
const char kNoDevice[] = "該当機器がありません";
const char kNotModbusTcp[] = "該当チャンネルがModbusTCPの設定ではありません";
const char kPduNotHex[] = "コマンドが16進数変換できません";
const char kBadCommand[] = "コマンド指定が正しくありません";
const char kCountNotOne[] = "レジスタ数を1にしてください";
const char kRegisterNotHex[] = "レジスタアドレスが16進数変換できません";
const char kCountNotHex[] = "レジスタ数指定が16進数変換できません";
const char kFunctionNotHex[] = "ファンクションが16進数変換できません";
const char kValuesNotHex[] = "送信値が16進数変換できません";
const char kNoAnswer[] = "機器から応答がありません";
// Used when only part of the devices failed; the names of those devices follow in the second
// record.
const char kSomeNoAnswer[] = "以下の機器から応答がありません";
const char kIssued[] = "コマンド発行しました";

// Length prefix (2), MBAP header (transaction, protocol, length: 6) and unit id (1).
constexpr int kHeadBytes = 9;
// The longest PDU the request block's entry holds behind that head.
constexpr int kMaxPdu = DeviceComProcessAccessData::kMaxRequestBytes - kHeadBytes;
// A read reply record's digits before the first register value: length prefix, status byte,
// MBAP header, function code and byte count.
constexpr size_t kReadValueOffset = 24;

// The second record is added even when its text is empty, so a reply has the same shape on success
// and failure. Refusals are logged as errors, successes only at the verbose level.
std::shared_ptr<SendReplyCommand> Reply(const char* tag, const std::string& id, bool success,
                                        const std::string& first, const std::string& second) {
  const std::string line = "msg1:" + first + " msg2:" + second;
  if (success) {
    VELK_LOG_V(tag, line);
  } else {
    LoggerLog::E(tag, line);
  }
  auto data = std::make_shared<ResponseDataElement>();
  data->AddChild(std::make_shared<RecordDataElement>(first, 1));
  data->AddChild(std::make_shared<RecordDataElement>(second, 2));
  return std::make_shared<SendReplyCommand>(
      CreateCommandResponseDocument(success, id, nullptr, data));
}

// Writes the high byte first, as Modbus requires, and keeps only the low 16 bits of the value.
void PutWord(uint8_t* at, int value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// The length prefix and the MBAP header, both taken from the size of the whole buffer (unit id
// and PDU included).
void PutHead(std::vector<uint8_t>& buffer) {
  // For a read request of 14 bytes the prefix becomes 12, the bytes after itself, and the MBAP
  // length 6: the unit id plus a PDU of 5. The prefix has its value in one byte with the second
  // fixed at 0, so the buffer may be at most 257 bytes long. Call this only once the buffer has
  // its final size.
  const int size = static_cast<int>(buffer.size());
  buffer[0] = static_cast<uint8_t>(size - 2);
  buffer[1] = 0;
  PutWord(&buffer[2], 1);
  PutWord(&buffer[4], 0);
  PutWord(&buffer[6], size - 8);
}

// A channel text of "01" to "03".
bool IsChannelText(const std::string& text) { return text == "01" || text == "02" || text == "03"; }

// Two decimal digits naming an RS485 address 1 to 31.
bool IsAddressText(const std::string& text) {
  // The size test comes first so that both characters exist, and the casts keep isdigit defined
  // for bytes above 127, which a plain char may hold as negative values.
  if (text.size() != 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(text[1]))) {
    return false;
  }
  const int value = (text[0] - '0') * 10 + (text[1] - '0');
  return value >= 1 && value <= 31;
}

// The first running controller with the channel number; it must be a Modbus TCP channel with
// devices. Null when found, else the refusal's message.
const char* FindTcpChannel(int number, std::shared_ptr<RS485ChannelController>* found) {
  const auto channels = LoggingManager::GetInstance()->GetRs485ChannelControllers();
  if (!channels) return kNoDevice;
  // The first channel with the number decides the result; a later one with the same number is not
  // considered. The output pointer is set only on success, and its shared ownership keeps the
  // channel alive while the caller sends.
  for (const auto& channel : *channels) {
    if (!channel || channel->GetChannelNumber() != number) continue;
    if (channel->GetCommunicationType() != LoggingInfoChannel::kCommunicationTypeTcp) {
      return kNotModbusTcp;
    }
    if (channel->GetDevices().empty()) return kNoDevice;
    *found = channel;
    return nullptr;
  }
  return kNoDevice;
}

void LogSend(const char* tag, int channel, int address, const std::vector<uint8_t>& buffer) {
  VELK_LOG_V(tag, " ch:" + std::to_string(channel) + " add:" + std::to_string(address) +
                      " data:" + HexUtil::BytesToHex(buffer.data(), buffer.size()) +
                      " size:" + std::to_string(buffer.size()));
}

}  // namespace

// ---- SendTCPDeviceCommand ----

std::shared_ptr<SendReplyCommand> SendTCPDeviceCommand::CreateReply(
    bool success, const std::string& first, const std::string& second) const {
  return Reply(kDeviceTag, id_, success, first, second);
}

std::shared_ptr<SendReplyCommand> SendTCPDeviceCommand::Execute() {
  const std::string channelText = GetParameter("1");
  const std::string pdu = GetParameter("2");
  if (!IsChannelText(channelText)) return CreateReply(false, kChannelMissing, "");
  const int n = HexUtil::GetByteLength(pdu);
  // The length is checked before the buffer is allocated, so an overlong PDU is refused with the
  // same message as one that is not hexadecimal.
  if (n > kMaxPdu) return CreateReply(false, kPduNotHex, "");
  std::vector<uint8_t> buffer(static_cast<size_t>(kHeadBytes + n), 0);
  if (HexUtil::HexStringToBytes(pdu, buffer.data() + kHeadBytes, n) != 0) {
    return CreateReply(false, kPduNotHex, "");
  }
  const int channelNumber = channelText[1] - '0';
  std::shared_ptr<RS485ChannelController> channel;
  if (const char* refusal = FindTcpChannel(channelNumber, &channel)) {
    return CreateReply(false, refusal, "");
  }
  // One buffer serves all devices: the head depends only on the size, so the loop below changes
  // nothing but the unit id.
  PutHead(buffer);
  auto* manager = LoggingManager::GetInstance();
  std::string failed;
  size_t failures = 0;
  const auto& devices = channel->GetDevices();
  // A device that fails does not end the loop; its name is collected, separated by spaces, and the
  // next device still gets the command.
  for (const auto& device : devices) {
    if (!device) continue;
    buffer[8] = static_cast<uint8_t>(device->GetUnitId());
    LogSend(kDeviceTag, channelNumber, device->GetAddress(), buffer);
    if (!manager->SendCommand(channelNumber, device->GetAddress(), buffer.data(),
                              static_cast<int>(buffer.size()), 0)) {
      if (!failed.empty()) failed += " ";
      failed += device->GetDeviceName();
      ++failures;
    }
  }
  if (failures == 0) return CreateReply(true, kIssued, "");
  if (failures == devices.size()) return CreateReply(false, kNoAnswer, "");
  return CreateReply(false, kSomeNoAnswer, failed);
}

// ---- SendTCPRegisterCommand ----

std::shared_ptr<SendReplyCommand> SendTCPRegisterCommand::CreateReply(
    bool success, const std::string& first, const std::string& second) const {
  return Reply(kRegisterTag, id_, success, first, second);
}

const char* SendTCPRegisterCommand::BuildFrame(const std::string& function, int32_t functionCode,
                                               int32_t firstRegister, const std::string& countText,
                                               int32_t count, const std::string& valuesText,
                                               std::vector<uint8_t>* frame) {
  std::vector<uint8_t>& buffer = *frame;
  // The function is matched as exact text, so "0x3" or "0X03" is refused even though it may
  // convert to a number.
  const bool single = function == "0x06";
  const bool multiple = function == "0x10";
  if (!single && !multiple && function != "0x03" && function != "0x04") return kBadCommand;
  // The count is compared as text too: "01" is refused here although its value is 1.
  if (single && countText != "1") return kCountNotOne;

  if (single || multiple) {
    // More registers than the entry holds are refused like a count that does not match.
    if (count > kMaxWriteRegisters) return kBadCommand;
    const std::vector<std::string> values = StringUtil::Split(valuesText, ',');
    if (static_cast<int32_t>(values.size()) != count) return kBadCommand;
    std::string data;
    for (const std::string& value : values) {
      // Each value is brought to four digits, one register, by keeping the last four of the padded
      // text: "1F" becomes "00001F" and then "001F".
      const std::string padded = "0000" + value;
      data += padded.substr(padded.size() - 4);
    }
    // The data starts after the 9 head bytes, the function code and the register address, 12 in
    // total; a multiple write adds the register count and a byte count, making 15. Values "1,2"
    // give data "00010002", a frame of 19 bytes and a byte count of 4. The largest write, 56
    // registers, takes 15 + 112 = 127 bytes.
    const int head = single ? 12 : 15;
    const int dataBytes = HexUtil::GetByteLength(data);
    buffer.assign(static_cast<size_t>(head + dataBytes), 0);
    buffer[9] = static_cast<uint8_t>(functionCode);
    PutWord(&buffer[10], firstRegister);
    if (multiple) {
      PutWord(&buffer[12], count);
      buffer[14] = static_cast<uint8_t>(2 * values.size());
    }
    if (HexUtil::HexStringToBytes(data, buffer.data() + head, dataBytes) != 0) {
      return kValuesNotHex;
    }
  } else {
    // A read has no data, so its frame is a fixed 14 bytes: head, function code, first register
    // and register count.
    buffer.assign(14, 0);
    buffer[9] = static_cast<uint8_t>(functionCode);
    PutWord(&buffer[10], firstRegister);
    PutWord(&buffer[12], count);
  }
  // Comes last because the head is computed from the final buffer size; byte 8 is still 0 and is
  // left to the caller.
  PutHead(buffer);
  return nullptr;
}

std::string SendTCPRegisterCommand::ReadValues(const ByteDataHolder& record, int32_t count) {
  // The values sit at fixed places of the record, whatever function code the answer carries;
  // nothing is read past the record's end.
  const std::string hex = record.ToHexString();
  const size_t available = hex.size() > kReadValueOffset ? hex.size() - kReadValueOffset : 0;
  // A register is four digits. A count of zero or below must give 0 here, since casting a negative
  // number to size_t would make it huge.
  const size_t wanted = count > 0 ? static_cast<size_t>(count) * 4 : 0;
  // The start is capped at the text's length because substr throws beyond it; a record shorter
  // than its header thus yields an empty text. With a count of 2 and "00FF0100" after the header,
  // the result is "00FF 0100".
  const std::string digits =
      hex.substr(std::min(kReadValueOffset, hex.size()), std::min(wanted, available));
  std::string groups;
  for (size_t at = 0; at < digits.size(); at += 4) {
    if (at > 0) groups += " ";
    groups += digits.substr(at, 4);
  }
  return groups;
}

std::shared_ptr<SendReplyCommand> SendTCPRegisterCommand::Execute() {
  const std::string target = GetParameter("1");
  const std::string registerText = GetParameter("2");
  const std::string countText = GetParameter("3");
  const std::string function = GetParameter("4");
  // The target joins channel and address: "0213" means channel 2, address 13. The size test must
  // stay first, since substr(2, 2) throws on a text shorter than two characters.
  if (target.size() != 4 || !IsChannelText(target.substr(0, 2)) ||
      !IsAddressText(target.substr(2, 2))) {
    return CreateReply(false, kNoDevice, "");
  }
  const int channelNumber = target[1] - '0';
  const int address = (target[2] - '0') * 10 + (target[3] - '0');
  int32_t error = 0;
  const int32_t firstRegister = StringUtil::HexToInt(registerText, &error);
  if (error != 0) return CreateReply(false, kRegisterNotHex, "");
  // The count is read as hexadecimal, so "10" asks for 16 registers.
  const int32_t count = StringUtil::HexToInt(countText, &error);
  if (error != 0) return CreateReply(false, kCountNotHex, "");
  const int32_t functionCode = StringUtil::HexToInt(function, &error);
  if (error != 0) return CreateReply(false, kFunctionNotHex, "");

  std::shared_ptr<RS485ChannelController> channel;
  if (const char* refusal = FindTcpChannel(channelNumber, &channel)) {
    return CreateReply(false, refusal, "");
  }
  std::shared_ptr<RS485DeviceController> device;
  for (const auto& candidate : channel->GetDevices()) {
    if (candidate && candidate->GetAddress() == address) {
      device = candidate;
      break;
    }
  }
  if (!device) return CreateReply(false, kNoDevice, "");

  std::vector<uint8_t> buffer;
  // On success the buffer holds at least 14 bytes, which is what makes the direct accesses to
  // bytes 8 and 9 below valid.
  if (const char* refusal = BuildFrame(function, functionCode, firstRegister, countText, count,
                                       GetParameter("5"), &buffer)) {
    return CreateReply(false, refusal, "");
  }
  buffer[8] = static_cast<uint8_t>(device->GetUnitId());
  LogSend(kRegisterTag, channelNumber, address, buffer);
  const auto reply = LoggingManager::GetInstance()->SendCommand(
      channelNumber, address, buffer.data(), static_cast<int>(buffer.size()), 0);
  if (!reply) return CreateReply(false, kNoAnswer, "");
  // A write returns no values, so its second record stays empty; only the read functions go on to
  // extract registers from the answer.
  if (buffer[9] == 0x06 || buffer[9] == 0x10) return CreateReply(true, kIssued, "");
  return CreateReply(true, kIssued, ReadValues(*reply, count));
}

}  // namespace velk
