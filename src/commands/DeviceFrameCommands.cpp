/*
 * Sends raw hexadecimal frames to devices through the logging manager, and clears the stop state
 * of output fluctuation suppression. Both send commands build the same kind of entry with
 * DecodeEntry: a byte count, the frame and, for a single device, room for a check code. The length
 * has to be checked before decoding, because DecodeEntry relies on its caller for that. The single
 * send returns the device's reply, while the network send only queues the entry and reports
 * whether queueing worked.
 */
#include "commands/DeviceFrameCommands.h"

#include <cstdint>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/CheckSum.h"
#include "core/FileUtil.h"
#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "messages/RecordDataElement.h"
#include "messages/ResponseDataElement.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485DeviceController.h"

namespace velk {

namespace {

const char kDeviceTag[] = "SndDevCmd";
const char kTcpTag[] = "SndTcpCmd";
const char kReleaseTag[] = "StVelkdLog";

// The two-byte length field in front of every frame entry.
constexpr int kPrefixBytes = 2;
// The limit covers the whole entry, including the count field and the check code, and is taken
// from the polling side so that both agree on the size.
constexpr int kEntryBytes = DeviceComProcessAccessData::kMaxRequestBytes;

// A decimal number and nothing else; false for any other text.
bool ToDecimal(const std::string& text, int* value) {
  // Base 10 is given explicitly, because the two-digit fields of a target may start with a zero,
  // as in "08". The value is written even on failure, so callers must look at the returned flag
  // first.
  int32_t error = 0;
  *value = StringUtil::ToIntBase(text, &error, 10);
  return error == 0;
}

// A frame entry: the 16-bit little-endian count of what follows, the frame bytes decoded from
// `hex` and room for `checkBytes`; empty when a pair is not hexadecimal. The caller has made
// sure the entry fits.
std::vector<uint8_t> DecodeEntry(const std::string& hex, int checkBytes, bool* ok) {
  const int n = HexUtil::GetByteLength(hex);
  // The buffer starts as zeros, and the check bytes stay zero until the caller computes them over
  // the decoded frame.
  std::vector<uint8_t> entry(static_cast<size_t>(kPrefixBytes + n + checkBytes), 0);
  *ok = HexUtil::HexStringToBytes(hex, entry.data() + kPrefixBytes, n) == 0;
  // The count leaves out its own two bytes. Six frame bytes with a two-byte check give 8, stored
  // as 08 00, in an entry of ten bytes.
  const int count = n + checkBytes;
  entry[0] = static_cast<uint8_t>(count);
  entry[1] = static_cast<uint8_t>(count >> 8);
  return entry;
}

// The check-code bytes appended for a check kind.
int CheckCodeBytes(const std::string& kind) {
  // The match is exact and case-sensitive. Another text, also an empty one, yields 0, and the
  // frame then goes out just as given.
  if (kind == "CRC" || kind == "FCS") return 2;
  if (kind == "FCC") return 1;
  return 0;
}

}  // namespace

// ---- SendDeviceCommand ----

std::shared_ptr<SendReplyCommand> SendDeviceCommand::Execute() {
  const std::string target = GetParameter("1");
  const std::string frame = GetParameter("2");
  const std::string kind = GetParameter("3");
  // The opening bracket of these echo texts is part of the messages that use them.
  const std::string two = target + "] [" + frame + "]";
  const std::string three = target + "] [" + frame + "] [" + kind + "]";

  // The target is two digits of channel, two of address and an optional device number: "01023"
  // means channel 1, address 2, device 3. The length test also keeps the substr calls below within
  // the text.
  if (target.size() < 4 || frame.empty()) {
    VELK_LOG_D(kDeviceTag, "Param err. [" + two);
    return CreateErrorReply(kReplyCode400, "Parameter error. [" + two);
  }
  int deviceNumber = 0;
  // Unlike a bad channel or address, a device number that is not decimal is no error; it falls
  // back to 0, as when it is left out.
  if (target.size() > 4 && !ToDecimal(target.substr(4), &deviceNumber)) deviceNumber = 0;

  // The entry of the request block holds the count, the frame and its check code in 128
  // bytes; a longer frame is refused before anything is decoded.
  const int n = HexUtil::GetByteLength(frame);
  const int checkBytes = CheckCodeBytes(kind);
  // With 128 bytes in the entry, a CRC or FCS leaves 124 for the frame, an FCC 125 and no check
  // 126. The flag goes on to collect the hexadecimal result, so both failures share one reply.
  bool decoded = n <= kEntryBytes - kPrefixBytes - checkBytes;
  std::vector<uint8_t> entry;
  if (decoded) entry = DecodeEntry(frame, checkBytes, &decoded);
  if (!decoded) {
    VELK_LOG_D(kDeviceTag, "Dat conv fail. [" + three);
    return CreateErrorReply(kReplyCode400, "Data conversion failure. [" + three);
  }
  // The check code covers the frame bytes alone, not the count in front. Both pointers lead into
  // the vector, so it must not be resized from here on.
  const uint8_t* bytes = entry.data() + kPrefixBytes;
  uint8_t* check = entry.data() + kPrefixBytes + n;
  if (checkBytes == 2) {
    const auto code = kind == "CRC" ? CheckSum::Crc16Modbus(bytes, static_cast<uint32_t>(n))
                                    : CheckSum::Fcs16(bytes, static_cast<uint32_t>(n));
    if (code) code->CopyTo(check, 2);
  } else if (checkBytes == 1) {
    check[0] = CheckSum::Bcc(bytes, static_cast<uint32_t>(n));
  }

  int channel = 0;
  // Channel and address are parsed after the frame, so a request wrong in both respects reports
  // the frame. No device has been addressed by then.
  if (!ToDecimal(target.substr(0, 2), &channel)) {
    VELK_LOG_D(kDeviceTag, "CH conv fail. [" + three);
    return CreateErrorReply(kReplyCode400, "Channel conversion failure. [" + three);
  }
  int address = 0;
  if (!ToDecimal(target.substr(2, 2), &address)) {
    VELK_LOG_D(kDeviceTag, "DevID conv fail. [" + three);
    return CreateErrorReply(kReplyCode400, "DeviceID conversion failure. [" + three);
  }

  // Takes the whole entry, count field included, and gives back the device's reply; null stands
  // for a failed send.
  const auto reply = LoggingManager::GetInstance()->SendCommand(
      channel, address, entry.data(), static_cast<int>(entry.size()), deviceNumber);
  if (!reply) {
    VELK_LOG_D(kDeviceTag, "Snd dat fail. [" + three);
    return CreateErrorReply(kReplyCode500, "Send data failed. [" + three);
  }
  auto data = std::make_shared<ResponseDataElement>();
  // The first record shows the entry as it was handed over, with the count bytes and the computed
  // check code, so it is longer than the frame the tool supplied.
  data->AddChild(
      std::make_shared<RecordDataElement>(HexUtil::BytesToHex(entry.data(), entry.size()), 1));
  data->AddChild(std::make_shared<RecordDataElement>(reply->ToHexString(), 2));
  return CreateSuccessReply(data);
}

// ---- SendTCPCommand ----

bool SendTCPCommand::CheckParameter(const std::string& kind, const std::string& frame,
                                    const std::string& stopFlag) {
  // An empty kind passes because Execute treats it as no filter; a kind that is given must be a
  // number in range.
  if (!kind.empty()) {
    int32_t error = 0;
    const int32_t value = StringUtil::ToInt(kind, &error);
    if (error != 0 || value < 0 || value > 5) return false;
  }
  if (frame.empty()) return false;
  int32_t error = 0;
  const int32_t stop = StringUtil::ToInt(stopFlag, &error);
  return error == 0 && (stop == 0 || stop == 1);
}

std::shared_ptr<SendReplyCommand> SendTCPCommand::Execute() {
  const std::string kind = GetParameter("1");
  const std::string frame = GetParameter("2");
  const std::string stopFlag = GetParameter("3");
  const std::string echo = " [" + kind + "] [" + frame + "] [" + stopFlag + "]";

  if (!CheckParameter(kind, frame, stopFlag)) {
    VELK_LOG_D(kTcpTag, "Param err." + echo);
    return CreateErrorReply(kReplyCode400, "Parameter error." + echo);
  }
  // Count and frame must fit the 128 bytes of the entry; a longer frame is not decoded.
  const int n = HexUtil::GetByteLength(frame);
  // No check code is added here, so the frame may take up to 126 bytes and must already contain
  // whatever check the device expects.
  bool decoded = n <= kEntryBytes - kPrefixBytes;
  std::vector<uint8_t> entry;
  if (decoded) entry = DecodeEntry(frame, 0, &decoded);
  if (!decoded) {
    VELK_LOG_D(kTcpTag, "Dat conv fail." + echo);
    return CreateErrorReply(kReplyCode400, "Data conversion failure." + echo);
  }
  auto* manager = LoggingManager::GetInstance();
  const LoggingManager::ChannelListPtr channels = manager->GetRs485ChannelControllers();
  // Only a missing or empty list is refused. A list without network channels passes, the loop
  // below skips its channels, and the reply is a success.
  if (!channels || channels->empty()) {
    VELK_LOG_D(kTcpTag, "Ch not found." + echo);
    return CreateErrorReply(kReplyCode400, "Ch not found." + echo);
  }
  for (const auto& channel : *channels) {
    if (!channel || channel->GetCommunicationType() != LoggingInfoChannel::kCommunicationTypeTcp) {
      continue;
    }
    for (const auto& device : channel->GetDevices()) {
      if (!device) continue;
      // With a kind given, only devices that report it among their connected devices get the
      // frame.
      if (!kind.empty() && !device->DetectConnectedDevices(kind)) continue;
      // The answers are not awaited: a mute device must not hold the command up.
      if (!manager->QueueCommand(channel->GetChannelNumber(), device->GetAddress(), entry.data(),
                                 static_cast<int>(entry.size()))) {
        // The first failure ends the command. Devices earlier in the loop have had the frame
        // queued by then, and the stop-state file is not created.
        const std::string text = "[" + device->GetDeviceKey() + "] [" + frame + "]";
        VELK_LOG_D(kTcpTag, "Snd dat fail. " + text);
        return CreateErrorReply(kReplyCode500, "Send data failed. " + text);
      }
    }
  }
  // Comes after the loop, so the stop state is set only once no queueing has failed.
  if (stopFlag == "1") OutputFluctuationSuppressionControl::GetInstance()->CreateStopStateFile();
  return CreateSuccessReply(std::make_shared<ResponseDataElement>());
}

// ---- ReleaseOutputFluctuationSuppressionStopState ----

std::shared_ptr<SendReplyCommand> ReleaseOutputFluctuationSuppressionStopState::Execute() {
  VELK_LOG_D(kReleaseTag, "exec");
  const std::string path = FileUtil::GetInstance()->GetOfsStatePath();
  // A file that is not there means the state is already released and counts as success; only a
  // deletion that fails is an error.
  if (FileUtil::Exists(path) && !FileUtil::DeleteFile(path, false)) {
    return CreateErrorReply(kReplyCode500, "File delete failed.");
  }
  return CreateSuccessReply();
}

}  // namespace velk
