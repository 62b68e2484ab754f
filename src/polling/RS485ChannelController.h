#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "polling/ChannelWorkerInterface.h"
#include "polling/RS485AccessRequestCallback.h"

namespace velk {

class Channel;
class ChannelWorker;
class DeviceComProcessAccessData;
class LoggingInfoChannel;
class RS485AccessRequest;
class RS485ChannelState;
class RS485DeviceController;
class SummaryChannel;

// Runs one RS485 or Modbus TCP channel: each cycle packs the frames of all its devices into the
// channel's request block, sends it to the communication daemon on the channel's own request
// worker, hands every device its reply record and re-polls unanswered devices at most twice.
// The channel state decides what the cycle is for.
class RS485ChannelController : public ChannelWorkerInterface, public RS485AccessRequestCallback {
 public:
  static constexpr const char* kLogTag = "485ChCtl";
  static constexpr int kMaxRepoll = 2;
  static constexpr long kTimerIntervalMs = 100;

  explicit RS485ChannelController(std::unique_ptr<LoggingInfoChannel> channelInfo);
  // Stops what still runs (cycle thread, timer, request worker) before anything is freed.
  ~RS485ChannelController() override;
  RS485ChannelController(const RS485ChannelController&) = delete;
  RS485ChannelController& operator=(const RS485ChannelController&) = delete;

  // Replaces the job; call before Start.
  void SetChannelState(std::unique_ptr<RS485ChannelState> state);
  RS485ChannelState* GetChannelState() const { return channel_state_.get(); }

  void Start();
  // Stops polling; the exchange in hand finishes but its reply is no longer analysed.
  void StopLoggingRequest();
  // Ends the cycle thread and the request worker.
  void StopLogging();
  void ChangeStartLogging(int mode);
  void ChangeStopLogging(int mode);

  // ---- ChannelWorkerInterface ----
  void Execute() override;
  bool IsContinue() override;
  void OnWorkerEnd() override;
  int GetSleepInterval() override { return sleep_interval_ms_.load(); }

  // ---- RS485AccessRequestCallback ----
  void OnResponse(int result, const uint8_t* reply) override;
  void OnRequestStarted(int requestNumber) override { started_request_no_ = requestNumber; }

  void OnTimer(Poco::Timer& timer);
  void SendPollingRequest();
  // Takes over the request (null is ignored).
  void EnqueueRequest(RS485AccessRequest* request);
  // Brings the following cycle forward.
  void WakeUp();

  // ---- Queries and fan-outs ----
  int GetChannelNumber() const;
  int GetCommunicationType() const;
  const LoggingInfoChannel* GetLoggingInfoChannel() const { return channel_info_.get(); }
  std::shared_ptr<DeviceComProcessAccessData> CloneRequestBlock() const;
  bool IsAddressRequested(int address) const;
  void ClearRequestSlots();
  bool RestartDevice(int address);
  bool SetNeedsRestartAllPcs();
  bool RequestPowerOutage();
  bool RequestPowerRestoration();
  void OutputErrorRateLog(const std::shared_ptr<TimeStamp>& time);
  const std::vector<std::shared_ptr<RS485DeviceController>>& GetDevices() const { return devices_; }
  bool IsRunning() const { return running_.load(); }
  int GetRepollCount() const { return repoll_count_.load(); }
  static bool CompareSlaveAddress(const std::shared_ptr<RS485DeviceController>& a,
                                  const std::shared_ptr<RS485DeviceController>& b);
  // "<C" channel "> " message under the tag "485ChCtl"; levels "Verbose" .. "Fatal", else D.
  void Log(const std::string& level, const std::string& tag, const std::string& message) const;
  static int64_t MonotonicMilliseconds();
  static bool IsPcsInitializeMode(int funcMode);

 private:
  void SetupDeviceControllers();
  void CloseCycle();
  // The control modes fill these in; plain polling needs none of them.
  void SetupControlMode() {}
  void SetupOfsSettings() {}
  void SetupOutputControlPramSettings() {}
  void SetupSelfConsumptionPramSettings() {}
  void SetupFpga() {}
  void ClearFpgaCommand() {}
  void WriteVrmOutputLog() {}
  void StartDeviceCommunicationForFcr() {}
  void StartDeviceCommunicationForBmc() {}
  void StartDeviceCommunicationForOutputFluctuationSuppressionControlBroadcast() {}
  void StartDeviceCommunicationForOutputControlStep() {}
  void StartDeviceCommunicationForSelfConsumptionControlBroadcast() {}
  void StopTimer();

  std::unique_ptr<LoggingInfoChannel> channel_info_;
  std::vector<std::shared_ptr<RS485DeviceController>> devices_;
  std::unique_ptr<DeviceComProcessAccessData> access_data_;
  std::shared_ptr<SummaryChannel> summary_channel_;
  std::unique_ptr<RS485ChannelState> channel_state_;
  std::atomic<int> repoll_count_{0};
  std::atomic<int> sleep_interval_ms_{0};
  std::mutex request_mutex_;
  int request_no_ = 0;
  std::atomic<int> started_request_no_{0};
  std::atomic<bool> running_{false};
  int func_mode_ = 0;
  // Control-mode state read by the cycle.
  std::atomic<int> active_mode_{0};
  bool one_device_com_ = false;
  bool drop_when_busy_ = false;
  bool check_all_replies_ = false;
  bool has_purchase_meter_ = false;
  int monitor_device_no_ = 0;
  int tick_count_ = 0;
  bool meter_cycle_done_ = false;
  int meter_cycle_start_tick_ = 0;
  int cycle_ticks_ = 1;
  std::mutex timer_mutex_;
  // Declared last among the runners so they go first: nothing they run outlives its data.
  std::unique_ptr<Channel> worker_channel_;
  std::unique_ptr<Poco::Timer> timer_;
  std::unique_ptr<ChannelWorker> worker_;

  // ---- Control puts LoggingManager forwards to (stand-ins until the request queues land) ----
 public:
  using RateMap = std::map<std::string, double>;
  void RequestPvPcsLimitOn(double rate);
  void RequestPvPcsStop();
  void RequestPvPcsRestart();
  bool RequestPvPcsSet(const std::string& name, int value);
  void RequestBatteryLimitOn(const RateMap& rates);
  void RequestBatteryStop();
  void RequestBatteryRestart();
  bool RequestBatterySet(const std::vector<std::string>& keys, const std::string& name,
                         const std::vector<double>& values);
  void RequestBatteryLimitOnForFcr(const RateMap& rates);
  void RequestBatteryLimitOnBat(const RateMap& rates);
  bool RequestFcrBatterySet(const std::vector<std::string>& keys, const std::string& name,
                            const std::vector<double>& values);
  bool RequestBmcBatterySet(const std::vector<std::string>& keys, const std::string& name,
                            const std::vector<double>& values);
  void RequestPcsLimitOn(const RateMap& rates);
  bool RequestPcsSet(const std::string& name, int value);
  bool RequestDeviceControl(int deviceId, const std::string& mode);
  void PvPcsSendRequest();
  void BatterySendRequest();
  void FcrBatterySendRequest();
  void PcsSendRequest();
  void SendOutputRateNow();
  bool GetPcsOutputRate(double& rate);
  bool SetBackwardFlowState(int state);
  // The battery keys of the channel per control.
  std::vector<std::string> GetOfsBatteries() const;
  std::vector<std::string> GetFcrBatteries() const;
  std::vector<std::string> GetBmcBatteries() const;
  // The active function mode the channel acts on, as LoggingManager hands it over.
  void SetActiveMode(int mode) { active_mode_ = mode; }
  // LoggingManager stores or clears the held stop frames for battery mode.
  friend class LoggingManager;
};

}  // namespace velk
