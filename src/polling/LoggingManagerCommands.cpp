// The maintenance entry points of LoggingManager: one-shot channel jobs (connection check,
// serial read, scan), raw and setting commands to one device, and the collective PCS commands.
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <utility>

#include "core/ByteDataHolder.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/LoggingManager.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelSendCommandRequest.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceResults.h"
#include "polling/RS485SendCommandRequest.h"
#include "polling/SendDeviceSettingCommandResult.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelList.h"

namespace velk {

namespace {

const char* const kTag = LoggingManager::kLogTag;

// A missing key reads as an empty string, so callers cannot tell an absent entry from an empty
// one.
std::string Find(const LoggingManager::KeyTable& keys, const std::string& name) {
  const auto it = keys.find(name);
  return it == keys.end() ? std::string() : it->second;
}

// Writes four bytes, lowest first, whatever the byte order of the host: 300 (0x12C) becomes 2C 01
// 00 00. The value goes through an unsigned type so that shifting a negative number is well
// defined. There is no bounds check, so the buffer must reach at least offset + 3.
void PutInt32(uint8_t* data, int offset, int32_t value) {
  for (int i = 0; i < 4; ++i) {
    data[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  }
}

// The length must not be negative, because it is converted to an unsigned size.
// DeviceSettingConnection rejects such lengths before it gets here. A zero length skips the copy,
// so the source pointer is not read.
std::shared_ptr<ByteDataHolder> CopyBytes(const uint8_t* bytes, int length) {
  auto copy = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(length));
  if (length > 0) std::memcpy(copy->data_, bytes, static_cast<size_t>(length));
  return copy;
}

// Waits for a one-shot job's future; empty when it did not deliver in time.
template <typename T>
T WaitResult(const std::shared_future<T>& future, std::chrono::milliseconds bound) {
  // T() is a null pointer or an empty vector for the types used here, so callers treat a time-out
  // like an empty answer. Giving up does not cancel the job.
  if (future.wait_for(bound) != std::future_status::ready) return T();
  return future.get();
}

// Runs a one-shot job on a temporary controller and hands back its result.
template <typename State>
auto RunOneShot(std::unique_ptr<LoggingInfoChannel> info, std::chrono::milliseconds bound) {
  auto controller = std::make_shared<RS485ChannelController>(std::move(info));
  auto state = std::make_unique<State>();
  // The future is taken before the state moves into the controller, because this function no
  // longer holds the state afterwards. The state must also be in place before Start.
  auto future = state->GetResult()->GetFuture();
  controller->SetChannelState(std::move(state));
  controller->Start();
  auto result = WaitResult(future, bound);
  // Reached after a time-out too, so the temporary controller is stopped before the caller goes
  // on, for example to the next scan candidate.
  controller->StopLogging();
  return result;
}

// The collective commands keep slots for the RS485 channels 1 to 3 only.
bool IsCollectiveChannel(int number) { return number >= 1 && number <= 3; }

// Sends `block` as one multi-address command on the channel's request worker. The exchange
// keeps the block and the carrier alive; a request that is dropped unsent answers empty at once.
std::shared_future<RS485ChannelSendCommandRequest::Result> QueueChannelCommand(
    RS485ChannelController& controller, const std::shared_ptr<DeviceComProcessAccessData>& block,
    const std::vector<int>& addresses) {
  auto carrier = std::make_shared<RS485ChannelSendCommandRequest>(addresses);
  auto future = carrier->GetFuture();
  RS485AccessRequest* request = carrier->CreateAccessRequest();
  // The request is given the block's own buffer, so the block is captured below and its bytes stay
  // valid until the callback owner is released.
  request->SetData(block->GetData(), block->GetSize());
  // The shared pointer is built on a raw address and frees nothing itself: the references captured
  // by its deleter keep the carrier and the block alive. The deleter runs when the last copy of
  // the owner goes, and it is there that the empty result is set.
  request->SetCallbackOwner(
      std::shared_ptr<void>(carrier.get(), [carrier, block](void*) { carrier->SetResult({}); }));
  carrier.reset();
  controller.EnqueueRequest(request);
  return future;
}

// A collective command on one channel: the block sent, the command bytes each device was sent
// (by device key) and the exchange's future.
struct CommandSlot {
  // Holding the controller here keeps it alive until its replies have been checked, even if the
  // channel list is swapped meanwhile.
  std::shared_ptr<RS485ChannelController> channel;
  int type = LoggingInfoChannel::kCommunicationTypeSerial;
  std::shared_future<RS485ChannelSendCommandRequest::Result> future;
  // Also tells which devices took part: CheckCommandReplies passes over a device without an entry
  // here and uses up no reply for it.
  std::map<std::string, std::shared_ptr<ByteDataHolder>> sent;
};

// Writes the head of a collective command block for the channel: its size, channel number and
// link type, and for a serial link the serial channel and baud rate.
void FillCommandHead(uint8_t* data, RS485ChannelController& channel, bool serial) {
  // The block is a clone of the channel's request block, so the head is written anew to match this
  // command. The size and type must agree with the record kind PutCommandEntry fills, which is why
  // both functions take the same serial flag.
  PutInt32(data, DeviceComProcessAccessData::kSizeOffset,
           serial ? DeviceComProcessAccessData::kSerialBlockSize
                  : DeviceComProcessAccessData::kTcpBlockSize);
  PutInt32(data, DeviceComProcessAccessData::kChannelOffset, channel.GetChannelNumber());
  data[DeviceComProcessAccessData::kTypeOffset] = static_cast<uint8_t>(
      serial ? DeviceComProcessAccessData::kTypeSerial : DeviceComProcessAccessData::kTypeTcp);
  // Cleared because the cloned block may carry earlier contents in these bytes.
  for (int i = 13; i < 16; ++i) data[i] = 0;
  if (serial) {
    PutInt32(data, DeviceComProcessAccessData::kSerialChannelOffset, channel.GetChannelNumber());
    // This is the index of the baud rate, not the rate itself, so it fits in one byte.
    data[DeviceComProcessAccessData::kBaudRateOffset] =
        static_cast<uint8_t>(channel.GetLoggingInfoChannel()->GetBaudRateIndex());
  }
}

// Places one device's command in the block: its port (serial) or device record and its entry.
// False when the block has no room for the device's address.
bool PutCommandEntry(DeviceComProcessAccessData& block, RS485DeviceController& device,
                     const ByteDataHolder& bytes, bool serial) {
  const int address = device.GetAddress();
  // Serial blocks hold port records and network blocks hold device records. Both pointers are
  // checked before anything is written, so a false return leaves the block as it was.
  uint8_t* record = serial ? block.GetPortRecord(address) : block.GetDeviceRecord(address);
  uint8_t* entry = block.GetEntry(address);
  if (record == nullptr || entry == nullptr) return false;
  if (serial) {
    device.GetPortParams(record);
  } else {
    device.GetDeviceRecord(record);
  }
  // The entry starts with the device address and the command bytes follow from index 1. For
  // address 5 and a two-byte command, entry[0] is 5 and the command fills entry[1] and entry[2].
  entry[0] = static_cast<uint8_t>(address);
  if (bytes.size_ <= static_cast<uint32_t>(DeviceComProcessAccessData::kMaxRequestBytes)) {
    std::memcpy(entry + 1, bytes.data_, bytes.size_);
  }
  return true;
}

// Waits for every slot's exchange and checks each device's reply against what it was sent,
// logging the outcome; `onReply(device, key, ok)` runs after the OK line or before the error line.
template <class OnReply>
void CheckCommandReplies(std::vector<CommandSlot>& slots, std::chrono::milliseconds bound,
                         OnReply onReply) {
  for (auto& slot : slots) {
    // The bound applies to each slot in turn, not to the whole call, so three silent channels can
    // take three times the bound. A time-out gives an empty list, and every device of that slot is
    // then reported as failed.
    const auto replies = WaitResult(slot.future, bound);
    size_t next = 0;
    for (const auto& device : slot.channel->GetDevices()) {
      if (!device) continue;
      const std::string key = device->GetDeviceKey();
      const auto it = slot.sent.find(key);
      if (it == slot.sent.end()) continue;
      // Replies are matched by position, so the devices must come in the same order as when their
      // addresses were collected. If A, B and C are on the channel and only A and C were sent a
      // command, replies[0] belongs to A and replies[1] to C. A list that is too short gives null,
      // which counts as an error.
      const std::shared_ptr<ByteDataHolder> reply = next < replies.size() ? replies[next] : nullptr;
      ++next;
      SendDeviceSettingCommandResult check(it->second, slot.type);
      if (reply && check.CheckReceivedData(reply)) {
        VELK_LOG_V(kTag, "[" + key + "] snd dat res OK");
        onReply(*device, key, true);
      } else {
        onReply(*device, key, false);
        LoggerLog::E(kTag, "[" + key + "] snd dat res err");
      }
    }
  }
}

}  // namespace

// Works on a snapshot of the channel list, so a concurrent stop cannot free what is being walked.
// The shared pointers handed back keep the channel and device alive for the caller. On false the
// outputs are left untouched.
bool LoggingManager::FindDevice(int channelNumber, int address,
                                std::shared_ptr<RS485ChannelController>* channel,
                                std::shared_ptr<RS485DeviceController>* device) const {
  const ChannelListPtr channels = GetRs485ChannelControllers();
  if (!channels) return false;
  for (const auto& controller : *channels) {
    // The search goes on to a later controller with the same number when this one has no such
    // address, unlike LookUpSequenceDevice, which looks at the first controller only.
    if (!controller || controller->GetChannelNumber() != channelNumber) continue;
    for (const auto& candidate : controller->GetDevices()) {
      if (candidate && candidate->GetAddress() == address) {
        *channel = controller;
        *device = candidate;
        return true;
      }
    }
  }
  return false;
}

std::shared_ptr<ByteDataHolder> LoggingManager::ExchangeOne(
    RS485ChannelController& controller, const std::shared_ptr<DeviceComProcessAccessData>& block,
    int address) {
  auto carrier = std::make_shared<RS485SendCommandRequest>(address);
  // Taken while the carrier is still held here, because the local reference is given up before the
  // request is queued.
  const auto future = carrier->GetFuture();
  RS485AccessRequest* request = carrier->CreateAccessRequest();
  request->SetData(block->GetData(), block->GetSize());
  // The exchange owns the carrier and the copied block; when the channel refuses or drops the
  // request, releasing it answers the waiter with an empty reply at once.
  request->SetCallbackOwner(std::shared_ptr<void>(
      carrier.get(), [carrier, block](void*) { carrier->SetResult(nullptr); }));
  carrier.reset();
  controller.EnqueueRequest(request);
  // Only the waiting ends here, not the exchange. The request's callback owner still holds the
  // carrier and the block, so a late reply does not touch freed memory.
  if (future.wait_for(std::chrono::milliseconds(exchange_wait_ms_.load())) !=
      std::future_status::ready) {
    LoggerLog::W(kTag, "SendCommand no reply in time. addr:" + std::to_string(address));
    return nullptr;
  }
  return future.get();
}

// ---- One-shot jobs ----

void LoggingManager::ConfirmDeviceConnection(
    std::vector<std::shared_ptr<RS485DeviceConnectionResult>>& results) {
  // Works from the saved settings with temporary controllers and does not touch the running
  // channel list. Without a channel list in the settings, the results stay as the caller passed
  // them.
  const auto channelList = SystemSettingXmlManager::GetInstance()->GetChannelList();
  if (!channelList) return;
  using Future = std::shared_future<
      std::shared_ptr<std::vector<std::shared_ptr<RS485DeviceConnectionResult>>>>;
  std::vector<std::pair<std::shared_ptr<RS485ChannelController>, Future>> jobs;
  for (const auto& channel : channelList->GetChannels()) {
    if (!channel) continue;
    auto info = LoggingInfoChannel::CreateFromXmlChannel(*channel);
    if (!info) continue;
    auto controller = std::make_shared<RS485ChannelController>(std::move(info));
    auto state = std::make_unique<RS485ChannelStateConnectionCheck>();
    Future future = state->GetResult()->GetFuture();
    controller->SetChannelState(std::move(state));
    // The controller is kept next to its future so that it lives until the stop loop at the end.
    jobs.emplace_back(controller, future);
    controller->Start();
  }
  // Two passes of every channel at most, all channels at the same time.
  const auto bound = std::chrono::milliseconds(exchange_wait_ms_.load() * 2);
  // Results are appended in the order of the settings, not in the order the channels finish. A
  // channel that misses the bound adds nothing, and the others still count.
  for (auto& job : jobs) {
    auto list = WaitResult(job.second, bound);
    if (list) results.insert(results.end(), list->begin(), list->end());
  }
  // Stopping comes only after every future has been waited for, so the wait for one channel is not
  // held up by the stop of another.
  for (auto& job : jobs) job.first->StopLogging();
}

// Failures come back as a result object with an empty serial and a code, not as null: 1 when the
// definition or the channel information cannot be created, 3 when the device has no "serial"
// operation, 4 when the job gave nothing in time.
std::shared_ptr<RS485DeviceSerialResult> LoggingManager::GetSrlFromDev(const KeyTable& keys) {
  auto definition = DeviceOperationFactory::GetInstance()->GetDevOpe(
      Find(keys, "Manufacture"), Find(keys, "ModelName"), Find(keys, "ModelVersion"));
  if (!definition) {
    VELK_LOG_D(kTag, "GetSrlFromDev DevOpe could not create.");
    return std::make_shared<RS485DeviceSerialResult>("", 1);
  }
  // Checked before a channel is built, so an unsupported model is answered without opening an
  // exchange.
  if (!definition->GetOperationInfoByMode("serial")) {
    VELK_LOG_D(kTag, "GetSrlFromDev Srl cmd not support.");
    return std::make_shared<RS485DeviceSerialResult>("", 3);
  }
  auto info = LoggingInfoChannel::CreateForAddress(keys, definition);
  if (!info) {
    VELK_LOG_D(kTag, "GetSrlFromDev LgInfCh could not create.");
    return std::make_shared<RS485DeviceSerialResult>("", 1);
  }
  // Twice the exchange wait, which is 50 seconds with the default of 25.
  auto result = RunOneShot<RS485ChannelStateGetSerial>(
      std::move(info), std::chrono::milliseconds(exchange_wait_ms_.load() * 2));
  if (!result) return std::make_shared<RS485DeviceSerialResult>("", 4);
  return result;
}

// Tries the matching definitions one after another, each on its own temporary channel, and returns
// the first result with code 0. Every candidate has its own bound, so the total time grows with
// the number of definitions that get no answer.
std::shared_ptr<RS485DeviceScanInfo> LoggingManager::ScanDevice(const KeyTable& keys) {
  std::vector<std::shared_ptr<DeviceOperation>> candidates;
  DeviceOperationFactory::GetInstance()->GetDevOpes(
      candidates, Find(keys, "Manufacture"), Find(keys, "ModelName"), Find(keys, "ModelVersion"));
  for (const auto& candidate : candidates) {
    auto info = LoggingInfoChannel::CreateForAddress(keys, candidate);
    if (!info) continue;
    auto result = RunOneShot<RS485ChannelStateScan>(
        std::move(info), std::chrono::milliseconds(exchange_wait_ms_.load() * 2));
    if (result && result->GetResultCode() == 0) return result;
  }
  // Code 5 stands for no success at all, which includes the case where no definition matched the
  // keys.
  return std::make_shared<RS485DeviceScanInfo>(nullptr, 5);
}

// ---- Raw and setting commands to one device ----

std::shared_ptr<DeviceComProcessAccessData> LoggingManager::PrepareCommand(
    int channelNumber, int address, const uint8_t* frame, int length, int subDeviceNumber,
    std::shared_ptr<RS485ChannelController>* channel) {
  // Shared first half of SendCommand and QueueCommand. It may already have set *channel when it
  // returns null later on, so callers must test the returned block and not the channel.
  std::shared_ptr<RS485DeviceController> device;
  if (!FindDevice(channelNumber, address, channel, &device)) {
    LoggerLog::E(kTag, "Channel none.");
    return nullptr;
  }
  // The frame goes into a copy, so the block the running cycle works with is not altered by a
  // command.
  auto block = (*channel)->CloneRequestBlock();
  // A frame the entry cannot hold (or none at all) is refused, never cut short.
  if (!block || frame == nullptr || length <= 0 ||
      length > DeviceComProcessAccessData::kMaxRequestBytes) {
    LoggerLog::E(kTag, "Device not set.");
    return nullptr;
  }
  block->SelectAddress(address);
  if (!block->SetFrame(address, frame, length)) {
    LoggerLog::E(kTag, "Device not set.");
    return nullptr;
  }
  if ((*channel)->GetCommunicationType() != LoggingInfoChannel::kCommunicationTypeSerial) {
    // Sub-device 0 means none and leaves the device's network information alone. Any other number
    // is applied to the shared running device, not to a copy, and must be applied before the
    // device record is read into the block on the next line.
    if (subDeviceNumber != 0) device->UpdateNetworkLoggingInfo(subDeviceNumber);
    if (uint8_t* record = block->GetDeviceRecord(address)) device->GetDeviceRecord(record);
  }
  return block;
}

// Blocks the caller for up to the exchange wait. The local shared pointer keeps the controller
// alive during that time, even if logging stops and the list is dropped. Null covers every kind of
// failure, and the log tells a refused frame from a late reply.
std::shared_ptr<ByteDataHolder> LoggingManager::SendCommand(int channelNumber, int address,
                                                            const uint8_t* frame, int length,
                                                            int subDeviceNumber) {
  std::shared_ptr<RS485ChannelController> channel;
  const auto block =
      PrepareCommand(channelNumber, address, frame, length, subDeviceNumber, &channel);
  if (!block) return nullptr;
  return ExchangeOne(*channel, block, address);
}

bool LoggingManager::QueueCommand(int channelNumber, int address, const uint8_t* frame,
                                  int length) {
  std::shared_ptr<RS485ChannelController> channel;
  const auto block = PrepareCommand(channelNumber, address, frame, length, 0, &channel);
  if (!block) return false;
  // Nobody waits: the carrier only keeps the exchange's callback valid until it ends.
  auto carrier = std::make_shared<RS485SendCommandRequest>(address);
  RS485AccessRequest* request = carrier->CreateAccessRequest();
  request->SetData(block->GetData(), block->GetSize());
  // The deleter is empty on purpose: its captures hold the carrier and block until the exchange
  // lets go of the owner. No empty result is set as in ExchangeOne, since no one holds the future.
  request->SetCallbackOwner(std::shared_ptr<void>(carrier.get(), [carrier, block](void*) {}));
  carrier.reset();
  // True says only that the request was accepted, not that the device received or answered it.
  return channel->EnqueueRequest(request);
}

std::shared_ptr<ByteDataHolder> LoggingManager::ExchangeFrame(int channel, int address,
                                                              const uint8_t* data, int length) {
  return SendCommand(channel, address, data, length, 0);
}

// ---- Operation-sequence frames ----

ChannelDoor::Lookup LoggingManager::FindSequenceDevice(int channel, int address,
                                                       const std::string& sequence,
                                                       std::shared_ptr<SequenceDevice>* device) {
  return LookUpSequenceDevice(GetRs485ChannelControllers(), channel, address, sequence, device);
}

// The output device is written only on kFound. Being static and given its list, it can run on a
// snapshot the caller already holds.
ChannelDoor::Lookup LoggingManager::LookUpSequenceDevice(const ChannelListPtr& channels,
                                                         int channel, int address,
                                                         const std::string& sequence,
                                                         std::shared_ptr<SequenceDevice>* device) {
  // Only the first controller of a channel number counts, and it must be a Modbus TCP one.
  std::shared_ptr<RS485ChannelController> found;
  if (channels) {
    for (const auto& controller : *channels) {
      if (controller && controller->GetChannelNumber() == channel) {
        found = controller;
        break;
      }
    }
  }
  // A null list, an unknown channel number and a channel of another link type all give this same
  // answer.
  if (!found || found->GetCommunicationType() != LoggingInfoChannel::kCommunicationTypeTcp) {
    return Lookup::kNoModbusTcpChannel;
  }
  for (const auto& candidate : found->GetDevices()) {
    // The address alone is not enough: a device at the right address that lacks the sequence is
    // passed over, and kNoDevice then covers both cases.
    if (candidate && candidate->GetAddress() == address &&
        candidate->IsSupportedSequence(sequence)) {
      *device = candidate;
      return Lookup::kFound;
    }
  }
  return Lookup::kNoDevice;
}

std::shared_ptr<ByteDataHolder> LoggingManager::SendCommandDeviceSettingConnection(
    int channelNumber, int address, uint8_t baudRateIndex, const uint8_t* frame, int length) {
  VELK_LOG_D(kTag, "SendCommandDeviceSettingConnection ch:" + std::to_string(channelNumber) +
                       ", addr:" + std::to_string(address) +
                       ", baud:" + std::to_string(baudRateIndex));
  std::shared_ptr<RS485ChannelController> channel;
  std::shared_ptr<RS485DeviceController> device;
  // Looks in whatever channel list is currently installed. For DeviceSettingConnection this is the
  // temporary list it sets just before its first call.
  if (!FindDevice(channelNumber, address, &channel, &device)) return nullptr;
  auto block = channel->CloneRequestBlock();
  // Setting commands go to serial lines only: a network block has no port records.
  uint8_t* port = block ? block->GetPortRecord(address) : nullptr;
  if (port == nullptr || frame == nullptr || length <= 0 ||
      length > DeviceComProcessAccessData::kMaxRequestBytes) {
    LoggerLog::E(kTag, "SendCommandDeviceSettingConnection Snd dat set fail");
    return nullptr;
  }
  // Sets the channel and baud rate index in the cloned block only, so the rate of this exchange
  // does not change the channel's own block.
  block->SetSerialLine(channelNumber, baudRateIndex);
  device->GetPortParams(port);
  if (!block->SetFrame(address, frame, length)) {
    LoggerLog::E(kTag, "SendCommandDeviceSettingConnection Snd dat set fail");
    return nullptr;
  }
  return ExchangeOne(*channel, block, address);
}

bool LoggingManager::LockExchange(std::unique_lock<TimedRecursiveMutex>& lock, const char* caller) {
  // The lock is created unlocked and moved into the caller's variable, so once taken it is held
  // until the caller's scope ends.
  lock = std::unique_lock<TimedRecursiveMutex>(exchange_mutex_, std::defer_lock);
  // With the default wait of 25 seconds a command gives up after 50. The mutex is recursive, so
  // SendDeviceSettingCommand can call DeviceSettingConnection, which takes it again on the same
  // thread.
  if (lock.try_lock_for(std::chrono::milliseconds(exchange_wait_ms_.load() * 2))) return true;
  LoggerLog::E(kTag, std::string(caller) + " another exchange is still running");
  return false;
}

bool LoggingManager::DeviceSettingConnection(int channelNumber, int address,
                                             const FrameList& frames,
                                             const std::vector<int>& lengths) {
  std::unique_lock<TimedRecursiveMutex> exchange;
  if (!LockExchange(exchange, "DeviceSettingConnection")) return false;
  // The exchange lock comes first and this one second in every command here. Taking them the other
  // way round could deadlock two commands against each other.
  std::lock_guard<std::recursive_mutex> lock(lifecycle_mutex_);
  VELK_LOG_D(kTag, "DeviceSettingConnection call ch:" + std::to_string(channelNumber) +
                       ", addr:" + std::to_string(address));
  if (frames.empty() || lengths.empty()) {
    LoggerLog::E(kTag, "DeviceSettingConnection datlist sizelist empty datlist:" +
                           std::to_string(frames.size()) +
                           ", sizelist:" + std::to_string(lengths.size()));
    return false;
  }
  if (frames.size() != lengths.size()) {
    LoggerLog::E(kTag, "DeviceSettingConnection datlist sizelist not equal dat:" +
                           std::to_string(frames.size()) +
                           ", size:" + std::to_string(lengths.size()));
    return false;
  }
  // Replacing the list would orphan running channels: the callers stop logging first.
  if (running_ || GetRs485ChannelControllers()) {
    LoggerLog::E(kTag, "DeviceSettingConnection refused while logging runs");
    return false;
  }
  const auto channelList = SystemSettingXmlManager::GetInstance()->GetChannelList();
  if (!channelList) {
    LoggerLog::E(kTag, "DeviceSettingConnection SystemSetting.xml read fail");
    return false;
  }
  auto list = std::make_shared<ChannelList>();
  int baudRateIndex = 0;
  for (const auto& channel : channelList->GetChannels()) {
    if (!channel) continue;
    auto info = LoggingInfoChannel::CreateFromXmlChannel(*channel);
    // A channel is used only if it has the wanted number and lists the address. The first such
    // channel ends the search, so at most one controller is started.
    if (!info || info->GetDeviceInfoList().empty() || info->GetChannelNumber() != channelNumber) {
      continue;
    }
    bool found = false;
    for (const auto& device : info->GetDeviceInfoList()) {
      if (device && device->GetAddress() == address) found = true;
    }
    if (!found) continue;
    // Read before the information is moved into the controller on the next line, since info is
    // empty afterwards.
    baudRateIndex = info->GetBaudRateIndex();
    auto controller = std::make_shared<RS485ChannelController>(std::move(info));
    controller->SetChannelState(std::make_unique<RS485ChannelStateSettingCommand>());
    list->push_back(controller);
    controller->Start();
    break;
  }
  // Installed even when no channel matched. The first send then finds no device, its null reply
  // ends the loop, and the result is false.
  SetChannelList(list);
  bool result = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const int length = lengths[i];
    // A length may be shorter than its frame, and then only that many bytes are sent: for a frame
    // of 8 bytes, 6 sends the first six and 9 is refused. Zero passes this test but is refused by
    // SendCommandDeviceSettingConnection.
    if (length < 0 || static_cast<size_t>(length) > frames[i].size()) {
      LoggerLog::E(kTag, "snd dat res err");
      result = false;
      break;
    }
    auto reply = SendCommandDeviceSettingConnection(
        channelNumber, address, static_cast<uint8_t>(baudRateIndex), frames[i].data(), length);
    if (!reply) {
      // Frames go out strictly in turn and the first failure ends the run. If the second of three
      // fails, the third is not sent and the result is false, although the device has already
      // accepted the first.
      result = false;
      LoggerLog::E(kTag, " rcv dat null");
      break;
    }
    // The reply is compared with exactly the bytes that were sent, so the copy is cut to the
    // length and not to the frame's full size.
    SendDeviceSettingCommandResult check(CopyBytes(frames[i].data(), length),
                                         LoggingInfoChannel::kCommunicationTypeSerial);
    if (check.CheckReceivedData(reply)) {
      VELK_LOG_D(kTag, "snd dat res OK");
      result = true;
    } else {
      result = false;
      LoggerLog::E(kTag, "snd dat res err");
      break;
    }
  }
  // The loop leaves by break and not by return so that the temporary channel is stopped on every
  // path that installed it.
  StopLogging(true);
  return result;
}

bool LoggingManager::SendDeviceSettingCommand(int channelNumber, int address,
                                              const FrameList& frames,
                                              const std::vector<int>& lengths) {
  std::unique_lock<TimedRecursiveMutex> exchange;
  if (!LockExchange(exchange, "SendDeviceSettingCommand")) return false;
  std::lock_guard<std::recursive_mutex> lock(lifecycle_mutex_);
  VELK_LOG_D(kTag, "SendDeviceSettingCommand call ch:" + std::to_string(channelNumber) +
                       ", addr:" + std::to_string(address));
  // Remembered before the stop, because afterwards running_ no longer tells whether logging has to
  // be started again.
  const bool wasRunning = running_;
  if (wasRunning) {
    VELK_LOG_D(kTag, "StopLogging");
    // Must come before the exchange: DeviceSettingConnection refuses to work while logging runs or
    // a channel list is still installed.
    StopLogging(true);
  }
  const bool result = DeviceSettingConnection(channelNumber, address, frames, lengths);
  // Logging is started again whatever the result, so a failed setting command does not leave
  // measurement switched off.
  if (wasRunning) {
    VELK_LOG_D(kTag, "StartLogging");
    StartLogging();
  }
  VELK_LOG_D(kTag, "SendDeviceSettingCommand end:" + std::to_string(result ? 1 : 0));
  return result;
}

// ---- Collective PCS commands ----

std::string LoggingManager::ControlPcsCollectively(const std::string& mode) {
  // The answer is empty when no device reported an error, otherwise the names of the failed
  // devices separated by spaces. Two failures named A and B give "A B". The busy and starting
  // errors come back through the same string.
  std::unique_lock<TimedRecursiveMutex> exchange;
  if (!LockExchange(exchange, "ControlPcsCollectively")) return kExchangeBusy;
  std::lock_guard<std::recursive_mutex> lock(lifecycle_mutex_);
  std::string result;
  const bool wasRunning = running_;
  VELK_LOG_D(kTag, "ControlPcsCollectively mode:" + mode);
  const ChannelListPtr channels = GetRs485ChannelControllers();
  if (!channels) {
    LoggerLog::E(kTag, "ControlPcsCollectively rs485_channel_controller_list_ null");
    result = "velkd starting error.";
    VELK_LOG_D(kTag, "send mode:" + mode + ", result:" + result);
    return result;
  }
  if (wasRunning) {
    VELK_LOG_D(kTag, "StopLogging");
    // Only a stop request, not StopLogging: the controllers and the list must remain, because the
    // command is queued on these same controllers below.
    for (const auto& channel : *channels) channel->StopLoggingRequest();
  }
  std::vector<CommandSlot> slots;
  for (const auto& channel : *channels) {
    if (!IsCollectiveChannel(channel->GetChannelNumber()) ||
        channel->GetCommunicationType() != LoggingInfoChannel::kCommunicationTypeSerial) {
      continue;
    }
    // The command goes out in a copy of the block: the stopping cycle keeps its own.
    auto block = channel->CloneRequestBlock();
    if (!block) continue;
    block->SelectAddress(0);
    FillCommandHead(block->GetData(), *channel, true);
    CommandSlot slot;
    slot.channel = channel;
    slot.type = LoggingInfoChannel::kCommunicationTypeSerial;
    std::vector<int> addresses;
    for (const auto& device : channel->GetDevices()) {
      if (!device || device->GetDeviceType() != "PCS") continue;
      // A command of its own for collective use, under the mode name plus "_cmd", takes precedence
      // over the plain mode. For mode "x" the device is asked for "x_cmd" first and then for "x";
      // a device with neither is left out.
      auto bytes = device->GetModeQueryData(mode + "_cmd");
      if (!bytes || bytes->size_ == 0) bytes = device->GetModeQueryData(mode);
      if (!bytes || bytes->size_ == 0) continue;
      if (!PutCommandEntry(*block, *device, *bytes, true)) continue;
      // The address and the sent bytes are recorded only after the entry was placed, and in device
      // order, so that replies can later be matched by position.
      addresses.push_back(device->GetAddress());
      slot.sent[device->GetDeviceKey()] = bytes;
    }
    if (addresses.empty()) continue;
    // Every channel's command is queued before the first reply is waited for, so the channels can
    // work at the same time.
    slot.future = QueueChannelCommand(*channel, block, addresses);
    slots.push_back(std::move(slot));
  }
  CheckCommandReplies(slots, std::chrono::milliseconds(exchange_wait_ms_.load()),
                      [&result](RS485DeviceController& device, const std::string&, bool ok) {
                        if (ok) return;
                        if (!result.empty()) result += " ";
                        result += device.GetDeviceName();
                      });
  // Comes after the replies are in, because dropping the channels earlier would take away the
  // controllers that carry the exchange. This also runs when logging was not marked as running but
  // a list was present.
  StopLogging(false);
  if (wasRunning) {
    VELK_LOG_D(kTag, "StartLogging");
    DaemonServices::Get().RequestLoggingRestart();
  }
  VELK_LOG_D(kTag, "send mode:" + mode + ", result:" + result);
  return result;
}

// Like ControlPcsCollectively, but picks devices through IsControlTarget and can send several
// commands to a device one after another. The answer is empty on success, the names of the failed
// devices, or one of the fixed texts for no device and all failed.
std::string LoggingManager::ControlPcsCollectivelyForOM(const std::string& mode, double value) {
  std::unique_lock<TimedRecursiveMutex> exchange;
  // Nothing was sent to any device.
  if (!LockExchange(exchange, "ControlPcsCollectivelyForOM")) return "__All Failed__";
  std::lock_guard<std::recursive_mutex> lock(lifecycle_mutex_);
  std::string result;
  const bool wasRunning = running_;
  VELK_LOG_D(kTag, "ControlPcsCollectivelyForOM mode:" + mode);
  const ChannelListPtr channels = GetRs485ChannelControllers();
  if (!channels) {
    LoggerLog::E(kTag, "ControlPcsCollectivelyForOM rs485_channel_controller_list_ null");
    result = "velkd starting error.";
    VELK_LOG_D(kTag, "send mode:" + mode + ", result:" + result);
    return result;
  }
  if (wasRunning) {
    VELK_LOG_D(kTag, "StopLogging start");
    for (const auto& channel : *channels) channel->StopLoggingRequest();
    VELK_LOG_V(kTag, "StopLogging end");
  }
  // Step number, then device key, then command bytes. Each step becomes one round of commands that
  // reaches all its devices together.
  std::map<int, std::map<std::string, std::shared_ptr<ByteDataHolder>>> steps;
  for (const auto& channel : *channels) {
    for (const auto& device : channel->GetDevices()) {
      if (!device) continue;
      std::string name;
      if (!IsControlTarget(mode, *device, name)) continue;
      // Set before the command bytes are fetched, so that they can depend on the rate. The
      // conversion drops the fraction: 49.9 becomes 49.
      device->SetOutputControlRate(static_cast<int>(value));
      const std::string key = device->GetDeviceKey();
      if (name == "O-control" || name == "ResetAndRestart") {
        const auto ids = device->GetOperationSequence(name);
        if (!ids) continue;
        int taken = 0;
        for (const int32_t id : *ids) {
          auto bytes = device->GetOperationQueryData(id);
          if (!bytes || bytes->size_ == 0) continue;
          VELK_LOG_V(kTag, key + " seq id:" + std::to_string(id) + " data:" + bytes->ToHexString());
          // The counter moves on only for an operation that has bytes, so the steps of a device
          // have no gaps. With three ids of which the second gives nothing, the first goes to step
          // 0 and the third to step 1.
          steps[taken++][key] = bytes;
        }
      } else {
        auto bytes = device->GetModeQueryData(name);
        if (!bytes || bytes->size_ == 0) continue;
        VELK_LOG_V(kTag, key + " cmd mode:" + name + " data:" + bytes->ToHexString());
        // A device with a single command joins step 0, next to the first operation of the devices
        // that run a sequence.
        steps[0][key] = bytes;
      }
    }
  }
  std::vector<std::string> failures;
  // The map yields the steps in rising order, and each call waits for its replies before the next
  // step goes out. A device that failed one step is still sent its later ones.
  for (const auto& step : steps) {
    const auto failed = SendPcsCommandToChannel(step.second);
    failures.insert(failures.end(), failed.begin(), failed.end());
  }
  // All failed means every device of the first step failed: counting the failure list's
  // entries would take a device that failed two steps for two devices.
  const std::set<std::string> failedKeys(failures.begin(), failures.end());
  bool allFailed = !steps.empty();
  if (allFailed) {
    // Step 0 holds every device that has a command at all, because the numbering starts at 0 for
    // each, so checking it is enough. If A fails steps 0 and 1 while B succeeds, the list has two
    // entries but the set only A, and B clears the flag.
    for (const auto& entry : steps.begin()->second) allFailed &= failedKeys.count(entry.first) > 0;
  }
  if (steps.empty()) {
    result = "__Not Device__";
  } else if (allFailed) {
    result = "__All Failed__";
  } else {
    // Walking the channels again turns keys into names and lists each device once, in channel
    // order, however many steps it failed.
    for (const auto& channel : *channels) {
      for (const auto& device : channel->GetDevices()) {
        if (!device || failedKeys.count(device->GetDeviceKey()) == 0) continue;
        if (!result.empty()) result += " ";
        result += device->GetDeviceName();
      }
    }
  }
  StopLogging(false);
  if (wasRunning) {
    VELK_LOG_D(kTag, "StartLogging");
    DaemonServices::Get().RequestLoggingRestart();
  }
  VELK_LOG_D(kTag, "send mode:" + mode + ", result:" + result);
  return result;
}

// Sends one step to all channels at the same time and returns the keys of the devices whose reply
// was missing or wrong. Network channels take part here as well, unlike in ControlPcsCollectively.
std::vector<std::string> LoggingManager::SendPcsCommandToChannel(
    const std::map<std::string, std::shared_ptr<ByteDataHolder>>& step) {
  std::string errorText;
  std::vector<std::string> failures;
  bool received = false;
  const ChannelListPtr channels = GetRs485ChannelControllers();
  std::vector<CommandSlot> slots;
  if (channels) {
    for (const auto& channel : *channels) {
      if (!IsCollectiveChannel(channel->GetChannelNumber())) continue;
      auto block = channel->CloneRequestBlock();
      if (!block) continue;
      block->SelectAddress(0);
      const int type = channel->GetCommunicationType();
      const bool serial = type == LoggingInfoChannel::kCommunicationTypeSerial;
      // The same flag chooses the head here and the record kind in PutCommandEntry, so the two
      // always agree within a block.
      FillCommandHead(block->GetData(), *channel, serial);
      CommandSlot slot;
      slot.channel = channel;
      slot.type = type;
      std::vector<int> addresses;
      for (const auto& device : channel->GetDevices()) {
        if (!device) continue;
        const auto it = step.find(device->GetDeviceKey());
        if (it == step.end() || !it->second) continue;
        if (!PutCommandEntry(*block, *device, *it->second, serial)) continue;
        addresses.push_back(device->GetAddress());
        slot.sent[it->first] = it->second;
      }
      if (addresses.empty()) continue;
      slot.future = QueueChannelCommand(*channel, block, addresses);
      slots.push_back(std::move(slot));
    }
  }
  CheckCommandReplies(slots, std::chrono::milliseconds(exchange_wait_ms_.load()),
                      [&](RS485DeviceController&, const std::string& key, bool ok) {
                        if (ok) {
                          received = true;
                          return;
                        }
                        failures.push_back(key);
                        if (!errorText.empty()) errorText += ",";
                        errorText += key;
                      });
  // The text serves the log line only. When no device answered correctly, or nothing was sent, the
  // list of keys gives way to this fixed text; the returned failures are not affected.
  if (!received) errorText = "0000";
  VELK_LOG_D(kTag, "result error?:" + errorText);
  return failures;
}

// The device itself decides whether it is a target and fills in the name of the sequence or mode
// to use, which ControlPcsCollectivelyForOM then looks up. The mode must match exactly, including
// case; any other text selects no device and leaves the name unchanged.
bool LoggingManager::IsControlTarget(const std::string& mode, RS485DeviceController& device,
                                     std::string& name) {
  if (mode == "OControl") return device.IsOControlPcsTarget(&name);
  if (mode == "Restart") return device.IsReStartControlPcsTarget(&name);
  if (mode == "Stop") return device.IsStopControlPcsTarget(&name);
  return false;
}

}  // namespace velk
