#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "echonet/EchonetLite.h"
#include "polling/ChannelWorkerInterface.h"
#include "polling/EchonetAccessRequestCallback.h"
#include "polling/EchonetDeviceCommunicationState.h"
#include "settings/XmlDataChannel.h"

namespace velk {

class Channel;
class ChannelWorker;
class EchonetDeviceController;
class EchonetLoggingInfoDevice;
class SummaryChannel;
class TimeStamp;
class XmlNode;

// The ECHONET Lite devices of the plant, channel 4 of SystemSetting.xml: the device
// controllers, the access cycle that reads every device once per interval (on a one-worker
// channel, a pass queued again at most twice while a device has not answered), the discovery
// that records new devices every 10 minutes, and the single reads and writes of the ECHONET
// commands.
//
// The device-controller list is copy-on-write: the timer thread appends by swapping in a new
// list under list_mutex_, and every walker takes the list it finds, which never changes.
class EchonetChannelController : public ChannelWorkerInterface,
                                 public EchonetAccessRequestCallback {
 public:
  static constexpr const char* kLogTag = "ENChCtl";
  static constexpr int kChannelNumber = 4;
  // Seconds; the channel's receptionInterval replaces it when above 0.
  static constexpr int kDefaultInterval = 600000;
  static constexpr long kDiscoveryPeriodMs = 600000;
  static constexpr int kMaxRepost = 2;

  using DeviceControllerList = std::vector<std::shared_ptr<EchonetDeviceController>>;
  using DeviceControllerListPtr = std::shared_ptr<const DeviceControllerList>;
  // "ClassCode", "MakerCode", "Serial", "EPC" and, for a write, "WriteData".
  using Request = std::map<std::string, std::string>;
  using AddressVector = XmlDataChannel::AddressVector;

  // `access` reaches the network (null: the real ECHONET Lite host).
  explicit EchonetChannelController(std::shared_ptr<EchonetLite> access = nullptr);
  ~EchonetChannelController() override;
  EchonetChannelController(const EchonetChannelController&) = delete;
  EchonetChannelController& operator=(const EchonetChannelController&) = delete;

  // Begins the access cycle and the discovery (at once, then every 10 minutes).
  void Start();
  // Ends both; waits for the worker at most one sleep interval.
  void Stop();

  // ---- The access cycle ----
  void Execute() override;
  bool IsContinue() override { return true; }
  void OnWorkerEnd() override {}
  int GetSleepInterval() override;
  void OnAccessFinished() override;
  void PostAccessRequest();

  // ---- Discovery ----
  void OnTimer(Poco::Timer& timer);
  // One discovery run.
  void Discover();
  static std::shared_ptr<const XmlDataChannelAddress> ChkRecordDev(
      const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& device,
      const AddressVector* addresses);
  static bool ChkLgDev(const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& device,
                       const DeviceControllerListPtr& controllers);
  static std::string FindDeviceXml(const std::string& model, uint8_t classGroupCode,
                                   uint8_t classCode, const std::string& manufacturerCode,
                                   const std::string& version);
  static std::unique_ptr<XmlNode> CreateAddressElement(
      const std::string& addressNo, const std::string& deviceId, const std::string& fileName,
      const EchonetLite::EchonetDeviceInfo& device);
  static std::unique_ptr<XmlNode> CreateUniversalMeterAddressElement(const std::string& addressNo,
                                                                     const std::string& deviceId);
  // The text of a read answer ("0x" and hex digits) from hex digit `from` on, `count` digits,
  // as the bytes they stand for, up to the first zero byte or a pair that is no hex number.
  static std::string DecodeAnswerText(const std::string& answer, size_t from, size_t count);

  // ---- Command entry points ----
  // 1 when the property was written, else 0.
  int WriteToDevice(const Request& request);
  // "0x" and the property's value in lower-case hex, or "".
  std::string ReadFromDevice(const Request& request);

  void OutputErrorRateLog(const std::shared_ptr<TimeStamp>& time);
  DeviceControllerListPtr GetDeviceControllers() const;
  // Appends a controller to the list (a new list replaces the old one).
  void AppendDeviceController(const std::shared_ptr<EchonetDeviceController>& controller);
  // Every device controller with its address number and communication state.
  std::vector<EchonetDeviceCommunicationState> GetDeviceStates() const;
  int GetInterval() const { return interval_; }
  const std::shared_ptr<SummaryChannel>& GetSummaryChannel() const { return summary_channel_; }

 private:
  void FindEchonetChannel();
  // The first device matching the request's identity whose EPC text is usable.
  std::shared_ptr<EchonetDeviceController> FindTarget(const Request& request, uint8_t* epc) const;
  // Creates a controller for the device, adds it to the summary and the latest values, and
  // appends it.
  void AddController(const std::shared_ptr<EchonetLoggingInfoDevice>& info,
                     const std::shared_ptr<EchonetLite::EchonetDeviceInfo>& device);
  void FillStartupDate();
  void FillDeviceSerials();

  std::shared_ptr<EchonetLite> access_;
  std::unique_ptr<ChannelWorker> worker_;
  mutable std::mutex list_mutex_;
  DeviceControllerListPtr device_controllers_;
  std::unique_ptr<Channel> channel_;
  int interval_ = kDefaultInterval;
  std::shared_ptr<SummaryChannel> summary_channel_;
  std::unique_ptr<Poco::Timer> timer_;
  std::atomic<int> repost_count_{0};
  // Start and Stop from different threads (logging stop, tests) one at a time.
  std::mutex life_mutex_;
};

}  // namespace velk
