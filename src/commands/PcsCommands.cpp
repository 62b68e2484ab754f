/*
 * Answers four requests that restart or control devices through the shared LoggingManager. Two of
 * them look up a channel in the manager's running list and send device frames themselves; the
 * other two hand a mode to the manager and translate its result text into a reply. One command
 * stops logging around its exchanges and starts it again afterwards. Outcomes generally go back as
 * numbered text records, and most are logged on the way out.
 */
#include "commands/PcsCommands.h"

#include <Poco/Exception.h>

#include <climits>
#include <cmath>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "messages/CommandDocumentBuilder.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485DeviceController.h"

namespace velk {

namespace {

const char kRestartTag[] = "RstartPcsRqCmd";
const char kSendRestartTag[] = "SndRestartCmd";

const char kNoDevice[] = "該当機器がありません";
const char kIssued[] = "コマンド発行しました";
const char kSequence[] = "ResetAndRestart";

// A reply of the given status whose responseData holds the texts as records x="1", x="2", ...
std::shared_ptr<SendReplyCommand> RecordReply(const std::string& id, bool success,
                                              const std::vector<std::string>& texts) {
  return std::make_shared<SendReplyCommand>(CreateCommandResponseDocument(
      success, id, nullptr, ReceiveRequestCommand::CreateRecordData(texts)));
}

std::string StatusText(bool success) { return success ? "SUCCESS" : "FAILURE"; }

// The pattern with its one "%s" replaced by `value`.
std::string FormatOne(const std::string& pattern, const std::string& value) {
  // The value is inserted as plain text and not scanned again, so a "%s" or other percent sign
  // inside request text has no effect.
  std::string text = pattern;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// A two-digit decimal text from `low` to `high` ("01".."31"); -1 otherwise.
int TwoDigitNumber(const std::string& text, int low, int high) {
  // Requiring exactly two digits rejects signs, blanks and short forms: "08" gives 0 * 10 + 8 = 8,
  // while "8" and "+8" give -1. The callers use ranges starting at 1, so -1 cannot be mistaken for
  // a valid number.
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
    return -1;
  }
  const int value = (text[0] - '0') * 10 + (text[1] - '0');
  return value >= low && value <= high ? value : -1;
}

// The running channel controller of that number, or null (also while logging is stopped).
std::shared_ptr<RS485ChannelController> FindChannel(const LoggingManager::ChannelListPtr& channels,
                                                    int number) {
  if (!channels) return nullptr;
  for (const auto& channel : *channels) {
    if (channel && channel->GetChannelNumber() == number) return channel;
  }
  return nullptr;
}

void LogOutcome(const char* tag, bool success, const std::string& text) {
  // Failures go to the error log and successes only to the verbose one.
  if (success) {
    VELK_LOG_V(tag, text);
  } else {
    LoggerLog::E(tag, text);
  }
}

}  // namespace

// ---- RestartPcs ----

std::shared_ptr<SendReplyCommand> RestartPcsRequestCommand::CreateReply(
    bool success, const std::string& target, const std::string& message) const {
  LogOutcome(kRestartTag, success,
             "p_id:" + target + " result:" + StatusText(success) + " msg1:" + message);
  // The target is repeated as the first record, so the requester can match the answer to the
  // device it named.
  return RecordReply(id_, success, {target, StatusText(success), message});
}

std::shared_ptr<SendReplyCommand> RestartPcsRequestCommand::Execute() {
  const std::string target = GetParameter("1");
  // The length is checked before the text is split, because substr(2, 2) throws on a text shorter
  // than two characters.
  if (target.size() != 4) return CreateReply(false, target, kNoDevice);
  // The target holds two digits of channel and two of address: "0108" means channel 1, address 8.
  // Channels run from 1 to 3 and addresses from 1 to 31.
  const int channelNumber = TwoDigitNumber(target.substr(0, 2), 1, 3);
  const int address = TwoDigitNumber(target.substr(2, 2), 1, 31);
  if (channelNumber < 0 || address < 0) return CreateReply(false, target, kNoDevice);

  LoggingManager* manager = LoggingManager::GetInstance();
  const auto channel = FindChannel(manager->GetRs485ChannelControllers(), channelNumber);
  std::shared_ptr<RS485DeviceController> device;
  if (channel) {
    for (const auto& candidate : channel->GetDevices()) {
      if (candidate && candidate->GetAddress() == address) {
        device = candidate;
        break;
      }
    }
  }
  // An unknown channel, stopped logging and an unknown address all end here with the same message.
  if (!device) return CreateReply(false, target, kNoDevice);

  // "Restart_cmd" takes precedence, and "Restart" is tried only when the first lookup gives null.
  // A frame that is found but empty does not trigger the second lookup; it counts as unsupported.
  auto frame = device->GetModeQueryData("Restart_cmd");
  if (!frame) frame = device->GetModeQueryData("Restart");
  if (!frame || frame->size_ == 0) {
    return CreateReply(false, target, "機器が再起動コマンドに対応していません");
  }
  const auto reply =
      manager->SendCommand(channelNumber, address, frame->data_, static_cast<int>(frame->size_), 0);
  // Only the presence of a reply is checked, not its content, so success means that the device
  // answered.
  if (!reply) return CreateReply(false, target, "機器から応答がありません");
  return CreateReply(true, target, kIssued);
}

// ---- SendRestartCommand ----

std::shared_ptr<SendReplyCommand> SendRestartCommand::CreateReply(bool success,
                                                                  const std::string& first,
                                                                  const std::string& second) const {
  LogOutcome(kSendRestartTag, success, "msg1:" + first + " msg2:" + second);
  return RecordReply(id_, success, {first, second});
}

// Sorts the channel's PCS devices into supported and unsupported, sends the sequence to each
// supported one and sums up the result. A failure at one device does not stop the others, and the
// reply is a success only if no supported device failed.
std::shared_ptr<SendReplyCommand> SendRestartCommand::Execute() {
  const int channelNumber = TwoDigitNumber(GetParameter("1"), 1, 3);
  if (channelNumber < 0) return CreateReply(false, "該当チャンネルが存在しません", "");

  LoggingManager* manager = LoggingManager::GetInstance();
  // The snapshot keeps the device controllers alive after the stop below drops the list.
  const auto channel = FindChannel(manager->GetRs485ChannelControllers(), channelNumber);
  if (!channel) return CreateReply(false, kNoDevice, "");

  std::vector<std::shared_ptr<RS485DeviceController>> targets;
  // Holds device names for the reply: first those of unsupported devices, later also those whose
  // sending failed.
  std::string listed;
  bool anyPcs = false;
  for (const auto& device : channel->GetDevices()) {
    if (!device || device->GetDeviceType() != "PCS") continue;
    anyPcs = true;
    if (device->IsSupportedSequence(kSequence)) {
      targets.push_back(device);
    } else {
      if (!listed.empty()) listed += " ";
      listed += device->GetDeviceName();
    }
  }
  if (!anyPcs) return CreateReply(false, kNoDevice, "");
  if (targets.empty()) {
    return CreateReply(false, "接続されたPCSがエラーリセット再起動コマンドに対応していません", "");
  }
  // Must be taken before the sending loop, which adds failed devices to the same text; afterwards
  // a non-empty text would no longer mean unsupported devices.
  const bool unsupported = !listed.empty();

  // Logging is restarted below only if it was running here, so the command leaves the running
  // state as it found it.
  const bool wasRunning = manager->IsRunning();
  if (wasRunning) manager->StopLogging(true);
  size_t failed = 0;
  for (const auto& device : targets) {
    LoggingManager::FrameList frames;
    std::vector<int> lengths;
    if (const auto ids = device->GetOperationSequence(kSequence)) {
      for (const int32_t id : *ids) {
        const auto bytes = device->GetOperationQueryData(id);
        if (!bytes || bytes->size_ == 0) continue;
        VELK_LOG_V(kSendRestartTag, " id:" + std::to_string(id) + " data:" + bytes->ToHexString());
        // Frames and lengths grow together, so the entry at one index describes the same frame in
        // both lists. Null or empty frames are skipped before either list changes.
        frames.emplace_back(bytes->data_, bytes->data_ + bytes->size_);
        lengths.push_back(static_cast<int>(bytes->size_));
      }
    }
    // A frame longer than a request entry would end the sequence half sent: none goes out.
    bool fits = true;
    for (const int length : lengths)
      fits = fits && length <= DeviceComProcessAccessData::kMaxRequestBytes;
    // The short circuit matters: with an overlong frame the connection call is not made at all,
    // and the device is counted as failed.
    if (!fits ||
        !manager->DeviceSettingConnection(channelNumber, device->GetAddress(), frames, lengths)) {
      ++failed;
      listed += " " + device->GetDeviceName();
    }
  }
  if (wasRunning) manager->StartLogging();

  // Unsupported devices alone do not make the reply a failure; they are only named in it.
  if (failed == 0) {
    if (!unsupported) return CreateReply(true, kIssued, "");
    return CreateReply(
        true, "コマンド発行しました。以下のPCSはエラーリセット再起動コマンドに対応していません",
        listed);
  }
  // When every supported device failed, the reply carries no names. After a partial failure the
  // list also holds the unsupported devices collected earlier.
  if (failed == targets.size()) return CreateReply(false, "コマンド発行できませんでした", "");
  return CreateReply(false, "以下のPCSにコマンド発行できませんでした", listed);
}

// ---- ControlPcsCollectively ----

std::shared_ptr<SendReplyCommand> ControlPcsCollectivelyRequestCommand::Execute() {
  // The mode is passed on as received; only an empty one is refused here, with a failure reply
  // that has no records.
  const std::string mode = GetParameter("1");
  if (mode.empty()) {
    VELK_LOG_D(kRestartTag, "Param err. [" + mode + "]");
    return std::make_shared<SendReplyCommand>(
        CreateCommandResponseDocument(false, id_, nullptr, nullptr));
  }
  try {
    const std::string result = LoggingManager::GetInstance()->ControlPcsCollectively(mode);
    // An empty result from the manager means success; other text is an error message and becomes
    // the single record of a failure reply.
    if (result.empty()) return CreateSuccessReply();
    return RecordReply(id_, false, {result});
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kRestartTag, "Cmd Exception err. [" + e.displayText() + "]");
    return std::make_shared<SendReplyCommand>(
        CreateCommandResponseDocument(false, id_, nullptr, nullptr));
  }
}

// ---- ControlPcsCollectivelyForOM ----

std::shared_ptr<SendReplyCommand> ControlPcsCollectivelyForOM::CreateReply(
    bool success, const std::string& first, const std::string& second) const {
  LogOutcome(kRestartTag, success, "msg1:" + first + " msg2:" + second);
  std::vector<std::string> texts{first};
  // An empty second text is left out, so the reply then has one record, unlike SendRestartCommand,
  // which sends both records even when one is empty.
  if (!second.empty()) texts.push_back(second);
  return RecordReply(id_, success, texts);
}

// Checks the kind first, then limits the rate, and asks the manager only while logging runs. The
// manager's result text selects the message shown to the operator.
std::shared_ptr<SendReplyCommand> ControlPcsCollectivelyForOM::Execute() {
  const std::string kind = GetParameter("1");
  std::string display;
  if (kind == "Restart") {
    display = "起動コマンド";
  } else if (kind == "Stop") {
    display = "停止コマンド";
  } else {
    return CreateReply(false, FormatOne("%sは非サポートの制御要求です。", kind), "");
  }
  // The leading number of the text, or 0; a value no device rate can hold (infinite, not a
  // number, beyond int) is kept within range instead of being converted blindly.
  double rate = StringUtil::ToDouble(GetParameter("2"));
  // This test must come before the limits, because comparisons with a NaN are false and would let
  // it through. An infinite value becomes 0 here, whereas a finite 1e300 becomes INT_MAX below.
  if (!std::isfinite(rate)) rate = 0.0;
  if (rate > INT_MAX) rate = INT_MAX;
  if (rate < INT_MIN) rate = INT_MIN;

  LoggingManager* manager = LoggingManager::GetInstance();
  const std::string noTarget = FormatOne("%sの送信対象機器がありません。", display);
  if (!manager->IsRunning()) return CreateReply(false, noTarget, "");
  try {
    const std::string result = manager->ControlPcsCollectivelyForOM(kind, rate);
    VELK_LOG_V(kRestartTag, "ControlPcsCollectively error_msg:" + result);
    // The two marker texts must be compared before the general non-empty case, which would
    // otherwise show them to the operator as a list of devices.
    if (result == "__All Failed__") {
      return CreateReply(false, FormatOne("すべての機器に対して%sの送信が失敗しました。", display),
                         "");
    }
    if (result == "__Not Device__") return CreateReply(false, noTarget, "");
    if (!result.empty()) {
      return CreateReply(false, FormatOne("次の機器への%sの送信が失敗しました。", display), result);
    }
    return CreateReply(true, FormatOne("すべての機器に対して%sの送信が成功しました。", display),
                       "");
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kRestartTag, "Cmd Exception err. [" + e.displayText() + "]");
    return CreateReply(false, e.displayText(), "");
  }
}

}  // namespace velk
