#pragma once

#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/TimeStamp.h"
#include "polling/ChannelWorkerInterface.h"
#include "polling/ControlRequestQueues.h"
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
  bool IsIdleSleep() override { return idle_sleep_.load(); }

  // ---- RS485AccessRequestCallback ----
  void OnResponse(int result, const uint8_t* reply) override;
  void OnRequestStarted(int requestNumber) override { started_request_no_ = requestNumber; }

  void OnTimer(Poco::Timer& timer);
  void SendPollingRequest();
  // Takes over the request (null is ignored). False when it was not queued (dropped while the
  // worker is busy); a waiting exchange of that request is then answered with status 1.
  bool EnqueueRequest(RS485AccessRequest* request);
  // Runs the cycle's polling exchange on the cycle thread when the request worker is idle (two
  // thread wake-ups fewer per exchange); false when it must be queued.
  bool ExchangeOnCycleThread(RS485AccessRequest& request);
  // Brings the following cycle forward.
  void WakeUp();

  // ---- Queries and fan-outs ----
  int GetChannelNumber() const;
  int GetCommunicationType() const;
  const LoggingInfoChannel* GetLoggingInfoChannel() const { return channel_info_.get(); }
  // A copy of the request block as the last exchange's preparation left it, never a half-written
  // one.
  std::shared_ptr<DeviceComProcessAccessData> CloneRequestBlock() const;
  bool IsAddressRequested(int address) const;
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
  // The installed Clock's monotonic time; every interval of the cycles and ticks reads it.
  static int64_t MonotonicMilliseconds();
  static bool IsPcsInitializeMode(int funcMode);

 private:
  void SetupDeviceControllers();
  void CloseCycle();
  // Unaddresses every device's record and entry; block_mutex_ held.
  void ClearRequestSlots();
  // Writes the VRM values that changed since the last file, when VrmSetting.xml enables it.
  void WriteVrmOutputLog();
  void StopTimer();

  std::unique_ptr<LoggingInfoChannel> channel_info_;
  std::vector<std::shared_ptr<RS485DeviceController>> devices_;
  std::unique_ptr<DeviceComProcessAccessData> access_data_;
  // Guards the bytes of access_data_. The cycle thread, the request worker's re-polls and the
  // control senders prepare the block under it and send a copy taken under the same hold; the
  // commands copy it under it. Never held while an exchange is awaited: the reply handling takes
  // it too.
  mutable std::mutex block_mutex_;
  std::shared_ptr<SummaryChannel> summary_channel_;
  std::unique_ptr<RS485ChannelState> channel_state_;
  std::atomic<int> repoll_count_{0};
  std::atomic<int> sleep_interval_ms_{0};
  // Set by a control cycle's pass that had nothing to do: its sleep lasts until the following
  // due time, and a control's change ends it.
  std::atomic<bool> idle_sleep_{false};
  // Guards request_no_ and the reply fields of the waiting exchange.
  std::mutex request_mutex_;
  int request_no_ = 0;
  std::atomic<int> started_request_no_{0};
  std::atomic<bool> running_{false};
  int func_mode_ = 0;
  // Control-mode state read by the cycle.
  std::atomic<int> active_mode_{0};
  std::atomic<bool> one_device_com_{false};
  std::atomic<bool> drop_when_busy_{false};
  std::atomic<bool> check_all_replies_{false};
  bool has_purchase_meter_ = false;
  int monitor_device_no_ = 0;
  int tick_count_ = 0;
  bool meter_cycle_done_ = false;
  int meter_cycle_start_tick_ = 0;
  int cycle_ticks_ = 1;
  std::mutex timer_mutex_;

  // ---- Channel control modes and control request queues ----
 public:
  using RequestTable = ControlRequestQueues::RequestTable;
  using RequestBatch = ControlRequestQueues::RequestBatch;
  using SendRequestData = ControlRequestQueues::SendRequestData;
  static constexpr const char* kEveryDevice = "0000";
  // Device key -> rate %.
  using RateMap = std::map<std::string, double>;

  // Sets the mode the channel runs now; LoggingManager calls it before Start.
  void SetActiveMode(int mode) { active_mode_ = mode; }
  int GetActiveMode() const { return active_mode_.load(); }
  bool IsOneDeviceCom() const { return one_device_com_.load(); }

  // One device's frame (its current operation, or the named one) in one exchange; waits for the
  // reply. 0 success, 1 not sent or no reply, otherwise the reply's status.
  int SendOneDevice(const std::shared_ptr<RS485DeviceController>& device,
                    const std::string& operationName);

  // ---- Request builders ----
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

  // ---- Send requests: the newest queued item goes out, older ones are dropped ----
  void PvPcsSendRequest();
  void BatterySendRequest();
  void FcrBatterySendRequest();
  void PcsSendRequest();
  void DeviceControlSendRequest();

  // The channel's batteries per control, from the control set-up.
  std::vector<std::string> GetOfsBatteries() const;
  std::vector<std::string> GetFcrBatteries() const;
  std::vector<std::string> GetBmcBatteries() const;
  bool HasPvPcs() const { return has_pv_pcs_.load(); }
  bool HasOfsMeters() const { return has_ofs_meters_.load(); }
  bool HasOCtlPcs() const { return has_octl_pcs_.load(); }

 private:
  void SetupControlMode(bool classify = true);
  void SetupCommunicationType();
  void SetupBroadcastSettings();
  void SetupOfsSettings(bool classify = true);
  void SetupFcrSettings();
  void SetupBmcSettings();
  void ClassifyOfsDevices();
  void CollectFcrBatteries(bool forBatteryMode);
  // The timer modes' ticks: one tick, run by its mode's row of the tick table.
  static bool IsTimerMode(int mode);
  void ControlTick(int funcMode);
  void StartDeviceCommunicationForOutputFluctuationSuppressionControlBroadcast();
  void StartDeviceCommunicationForFcr();
  void StartDeviceCommunicationForBmc();
  // Sends the newest request of a ControlRequestQueues queue.
  void SendQueued(int queue);
  // Takes the newest batches of a batch queue and puts their tables in turn; logs batchText
  // before each batch, tableText and the table's size before each table (either may be null).
  void SendNewest(int queue, const char* batchText, const char* tableText,
                  const std::function<void(const RequestTable&)>& put);
  void FixedCycleReading(bool batteryMode);
  void MonitoringStep(const char* procedure, bool ofsForm, bool checkStopState, bool skipMeters,
                      int monitorCnt, int bcElapsed, int min, int max);
  // Places one device's frame entry; null when its address has no place in the block. This and
  // the following one with block_mutex_ held.
  uint8_t* PlaceDevice(const std::shared_ptr<RS485DeviceController>& device);
  void FillDeviceRecordAgain(const std::shared_ptr<RS485DeviceController>& device);
  // A copy of the request block to send; block_mutex_ held.
  std::shared_ptr<DeviceComProcessAccessData> CopyPreparedBlock() const;
  // Clears the slots and runs `place` (true: something to send) over the request block with
  // block_mutex_ held; a copy of what it left to send, or null.
  template <class Place>
  std::shared_ptr<DeviceComProcessAccessData> PrepareBlock(Place&& place) {
    std::lock_guard<std::mutex> lock(block_mutex_);
    ClearRequestSlots();
    return place() ? CopyPreparedBlock() : nullptr;
  }
  // The put of one request table of the fluctuation suppression (pv-pcs or battery) or of the
  // battery mode's and commands' PCS queue; `sender` names it in the log lines. The two differ
  // only in `broadcastAlways` (every frame carries the broadcast address, or only an
  // every-device table's frame does and the other devices' own answers are awaited) and in
  // `limitSetsRates` (a limit sets and, when the put fails, restores the set rate as well as the
  // output-control rate, or the output-control rate alone).
  void PutRequestTable(const char* sender, const RequestTable& table, int attempts,
                       bool broadcastAlways, bool limitSetsRates);
  void OfsPutRequest(const RequestTable& table);
  void FcrPutRequest(const RequestTable& table);
  void CommandPutRequest(const RequestTable& table);
  // The waiting put of a prepared block (a copy, read only); true when an attempt succeeded.
  bool WaitingPut(const char* sender, const std::shared_ptr<DeviceComProcessAccessData>& block,
                  int attempts, int timeoutMs, const std::map<int, int>& operationIds,
                  const std::set<int>& addressed);
  // Starts one waiting exchange of a prepared block and waits at most `timeoutMs`. The exchange
  // keeps the block, so a late reply never meets a block that the following exchange fills.
  int RunWaitingExchange(const char* sender,
                         const std::shared_ptr<DeviceComProcessAccessData>& block, int timeoutMs,
                         const std::map<int, int>& operationIds,
                         const std::shared_ptr<RS485DeviceController>& target,
                         const std::set<int>& addressed, bool logTimeout);
  // Answers a waiting exchange that will get no reply (dropped or discarded).
  void AbandonWaitingExchange();
  bool IsControlRunning() const { return running_.load(); }
  static std::string RatesText(const RequestTable& table, bool withKeys);

  std::atomic<bool> has_pv_pcs_{false};
  std::atomic<bool> has_ofs_meters_{false};
  std::atomic<bool> has_octl_pcs_{false};
  int monitor_interval_ms_ = 0;
  std::atomic<int> broadcast_interval_ms_{0};
  int purchase_meter_interval_ms_ = 0;
  int prohibited_time_ = 0;
  int64_t monitor_start_ms_ = 0;
  int64_t purchase_meter_poll_ms_ = 0;
  int64_t broadcast_ms_ = 0;
  // An idle pass of a control cycle: sleeps until the earliest time a rule of the cycle can
  // become due (at least the 10 ms idle wait, at most a second). A digital broadcast of
  // `retryRate` that found no PCS comes first of every rule: it is retried at the idle wait for
  // a second after that rate came, then once a second or at a new rate.
  void SleepUntilDue(int64_t t0, float retryRate = std::numeric_limits<float>::quiet_NaN());
  // The rate the failed digital broadcasts retry, and since when (worker thread only).
  float retry_rate_ = std::numeric_limits<float>::quiet_NaN();
  int64_t retry_since_ms_ = 0;
  std::atomic<float> last_broadcast_rate_{-1.0F};
  // Also reset by the stop thread's broadcast.
  std::atomic<int> monitor_sweeps_{0};
  std::shared_ptr<RS485DeviceController> target_device_;
  int monitor_ticks_ = 0;
  int monitor_start_tick_ = 0;
  int meter_index_ = 0;
  std::vector<std::shared_ptr<RS485DeviceController>> fixed_cycle_meters_;
  // Guards the three battery lists (read by LoggingManager's thread).
  mutable std::mutex battery_list_mutex_;
  std::vector<std::string> ofs_batteries_;
  std::vector<std::string> fcr_batteries_;
  std::vector<std::string> bmc_batteries_;
  bool stop_state_seen_ = false;
  // The waiting exchange under way: its promise, number, device and addressed entries.
  std::shared_ptr<std::promise<int>> reply_promise_;
  int reply_request_no_ = 0;
  std::shared_ptr<RS485DeviceController> reply_target_;
  std::set<int> reply_addressed_;
  // Held for each whole waiting exchange (block, request, wait): a tick and the zero commands of
  // a stop never share one.
  std::mutex exchange_mutex_;
  // Held while a reply is analysed, so a waiter that gave up does not reuse the block meanwhile.
  std::mutex analysis_mutex_;
  // The five control request queues, under their one lock.
  ControlRequestQueues requests_;
  // Declared last among the runners so they go first: nothing they run outlives its data.
  std::unique_ptr<Channel> worker_channel_;
  std::unique_ptr<Poco::Timer> timer_;
  std::unique_ptr<ChannelWorker> worker_;

  // ---- Output-controlled PCS, purchase meter, measurement valid time, reverse power flow ----
 public:
  // has_octl_pcs_: the first PCS with an "O-control" sequence, or in output control a device
  // with connected devices of kind "2".
  void DetectOutputControlPcs();
  // has_purchase_meter_ and purchase_meter_index_: the first device that is a purchase meter.
  void DetectPurchaseMeter();
  bool HasOutputControlPcs() const { return has_octl_pcs_.load(); }
  bool HasPurchaseMeter() const { return has_purchase_meter_; }
  int GetPurchaseMeterIndex() const { return purchase_meter_index_; }
  // Every device applies the reverse-power-flow state at its next reply.
  bool SetBackwardFlowState(int value);

 private:
  int purchase_meter_index_ = 0;
  std::atomic<bool> measurement_valid_time_{false};

  // ---- Self-consumption and output-control broadcast cycles, FPGA-held stop frames ----
 public:
  // LoggingManager stores or clears the held stop frames for battery mode.
  friend class LoggingManager;
  // Sends the output rate to the channel's PCS in one broadcast frame: when it changed, or
  // always with force.
  void SendDeviceBroadcast(bool force);
  // The self-consumption rate to the PCS at once (logging stops).
  void SendOutputRateNow();
  // The output rate of the channel's first PCS; false without a PCS.
  bool GetPcsOutputRate(double& rate);
  // Stores the stop frame of the first suitable PCS (by slave address) in the board, or clears
  // the channel's frames when none may be held now.
  void SetupFpga();
  bool SetupFpgaCommand(const std::shared_ptr<RS485DeviceController>& device);
  // all: the frames of every port; otherwise only this channel's port.
  void ClearFpgaCommand(bool all);
  float GetLastBroadcastRate() const { return last_broadcast_rate_.load(); }
  int64_t GetBroadcastMs() const { return broadcast_ms_at_.load(); }
  int GetBroadcastIntervalMs() const { return broadcast_interval_ms_.load(); }

 private:
  void SetupSelfConsumptionPramSettings();
  void SetupOutputControlPramSettings();
  void StartDeviceCommunicationForSelfConsumptionControlBroadcast();
  void StartDeviceCommunicationForOutputControlStep();
  // The put's time-out of a broadcast: the given monitoring step, unless the mode sets its own.
  int BroadcastTimeoutMs(int monitorIntervalMs);
  // The broadcast with the put's time-out; true when a PCS took the frame.
  bool SendDeviceBroadcastWithin(bool force, int timeoutMs);
  // Polls the purchase meter on its own interval.
  void PollPurchaseMeter(int64_t t0, const char* step);
  // Monitors the device at monitor_device_no_ and moves the cursor; true when a sweep ended.
  bool MonitorNextDevice(int64_t t0, bool skipPurchaseMeter);
  void SendMonitoring(const std::shared_ptr<RS485DeviceController>& device);
  std::string PassText(const char* step, int64_t t0, int64_t allowElapsed) const;
  // "<C" channel "> ", the head of the cycle's log lines.
  std::string ChannelPrefix() const;

  std::mutex broadcast_mutex_;
  // Serialises storing and clearing the board's frames (worker, stop and battery-mode threads).
  std::recursive_mutex fpga_mutex_;
  // broadcast_ms_ as the test and the stop thread may read it.
  std::atomic<int64_t> broadcast_ms_at_{0};
};

}  // namespace velk
