#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimedRecursiveMutex.h"
#include "devicedef/ChannelDoor.h"
#include "polling/EchonetDeviceCommunicationState.h"
#include "storage/StatusLogData.h"

namespace velk {

class SummaryChannel;

class ByteDataHolder;
class DeviceComProcessAccessData;
class EchonetChannelController;
class OutputControlRs485DeviceManager;
class RS485ChannelController;
class RS485DeviceConnectionResult;
class RS485DeviceController;
class RS485DeviceScanInfo;
class RS485DeviceSerialResult;
class TimeStamp;

// Starts and stops measurement for the whole plant: one RS485ChannelController per usable
// channel of SystemSetting.xml, the controls of the function mode, the zero commands at stop and
// the errors left open by the previous run. It is also the single door through which the controls
// (as their ChannelDoor) and the maintenance commands reach the channels.
//
// The channel list is replaced whole under one lock; every walker takes a snapshot (a shared
// pointer to the list) so a stop or restart never frees a controller that a timer, a summary or
// a command still uses.
class LoggingManager : public ChannelDoor {
  VELK_SINGLETON_DECLARE(LoggingManager)

 public:
  static constexpr const char* kLogTag = "LgMgr";
  using ChannelList = std::vector<std::shared_ptr<RS485ChannelController>>;
  using ChannelListPtr = std::shared_ptr<const ChannelList>;
  using KeyTable = std::map<std::string, std::string>;
  using FrameList = std::vector<std::vector<uint8_t>>;
  // The longest a command waits for one exchange: the daemon link's send and receive time-outs
  // plus a margin.
  static constexpr std::chrono::seconds kExchangeWait{25};
  // ControlPcsCollectively's result when another exchange kept it waiting past its bound.
  static constexpr const char* kExchangeBusy = "velkd busy error.";

  ~LoggingManager() override;

  // ---- Life ----
  // Loads the errors left open, then (unless running or without a channel list) builds and
  // starts every channel and the controls of the function mode.
  void StartLogging();
  // Stops the controls, sends the zero commands of the mode when asked (callers outside polling
  // pass true), then stops and drops every channel.
  void StopLogging(bool sendZeroCommands);
  bool IsRunning() const { return running_.load(); }
  // The running channel controllers, or null while logging is stopped.
  ChannelListPtr GetRs485ChannelControllers() const;

  // The function mode the channels act on: the function mode, but 4 while it is 12 (output
  // control switches it between 4 and 8).
  int GetActiveFuncMode() const { return active_func_mode_.load(); }
  // Stores a different active mode and hands it to the channels; an equal mode does nothing.
  void ChangeActiveMode(int mode);
  // Switches between output control (4) and fluctuation suppression (8).
  void ChangeOutputControlMode(int mode) override;
  void StartOutputControl();

  // Reaction to a reverse power flow; while measurement is interrupted it is only remembered
  // and carried out by the next start. True when it acted.
  bool BackwardFlowOperation();
  void SetInterrupted() { interrupted_ = true; }
  bool IsInterrupted() const { return interrupted_.load(); }
  bool IsBackwardFlow() const { return backward_flow_pending_.load(); }

  // The device errors the status log held open when logging started (a copy); the device
  // controllers register them again.
  std::vector<std::shared_ptr<StatusLogData>> GetUnrecoveredErrors() const;
  void SetUnrecoveredErrors(std::vector<std::shared_ptr<StatusLogData>> rows);
  // Reads the status log of the last fourteen days and keeps the errors still open.
  void LoadUnrecoveredErrFromDatBase();
  // Forwarders of the open-error flags ErrorManager keeps.
  bool GetVelkocdErrorState() const;
  StatusLogData GetLastVelkocdError() const;

  // The output-control pseudo device while output control runs, else empty.
  std::shared_ptr<OutputControlRs485DeviceManager> GetOutputControlDeviceManager() const;

  bool GetAnalogError() const;
  void SetAnalogError(bool error);

  // ---- Forwarders of the controls ----
  void SetPvPcsLimitOn(double rate) override;
  void StopPvPcs() override;
  void RestartPvPcs() override;
  void SetBatteryLimitOn(const RateMap& rates) override;
  void StopBattery() override;
  void RestartBattery() override;
  void SetBatteryLimitOnForFcr(const RateMap& rates) override;
  void SetPcsLimitOn(const RateMap& rates) override;
  void SetBatteryLimitOnBat(const RateMap& rates) override;
  // Offers the request to the channels in order until one accepts.
  void RequestDeviceControl(int deviceId, const std::string& mode) override;
  bool RequestPowerOutage() override;
  bool RequestPowerRestoration() override;
  void SetFpgaCommand(int batteryMode) override;
  // Wakes every channel so the analog self-consumption rate goes out at once.
  void RequestExecute() override;

  // Every device writes its communication error rate to ErrorRate.log and resets it.
  void OutputErrorRateLog(const std::shared_ptr<TimeStamp>& time);
  std::vector<std::string> GetPhysicalIdList();
  std::vector<std::string> GetConnectedSubDeviceNames();

  // ---- The ECHONET Lite channel (the start-up leaves the slot empty) ----
  // The controller in the slot, or empty.
  std::shared_ptr<EchonetChannelController> GetEchonetChannelController() const;
  // Puts a controller (or nothing) in the slot; the one it held is stopped and released.
  void SetEchonetChannelController(std::shared_ptr<EchonetChannelController> controller);
  // The write of the slot's controller: 1 when the property was written; 0 without one.
  int ExecuteEchonetRequest(const KeyTable& keys);
  // The read of the slot's controller ("0x" and hex digits); "" without one.
  std::string GetEchonetValueText(const KeyTable& keys);
  // Every device of the slot's controller with its communication state; empty without one.
  std::vector<EchonetDeviceCommunicationState> GetEchonetDeviceCommunicationStates() const;

  // ---- Operation-sequence frames (the schedule read-out) ----
  Lookup FindSequenceDevice(int channel, int address, const std::string& sequence,
                            std::shared_ptr<SequenceDevice>* device) override;
  // SendCommand without a sub-device.
  std::shared_ptr<ByteDataHolder> ExchangeFrame(int channel, int address, const uint8_t* data,
                                                int length) override;
  // FindSequenceDevice over a list of channels (null: none).
  static Lookup LookUpSequenceDevice(const ChannelListPtr& channels, int channel, int address,
                                     const std::string& sequence,
                                     std::shared_ptr<SequenceDevice>* device);

  // ---- Maintenance entry points (one-shot channel jobs, raw and setting commands) ----
  void ConfirmDeviceConnection(std::vector<std::shared_ptr<RS485DeviceConnectionResult>>& results);
  std::shared_ptr<RS485DeviceSerialResult> GetSrlFromDev(const KeyTable& keys);
  std::shared_ptr<RS485DeviceScanInfo> ScanDevice(const KeyTable& keys);
  // One raw frame (16-bit count, then the frame) to one device of a running channel; the reply
  // record, or empty (refused, dropped, unanswered, no such channel or address).
  std::shared_ptr<ByteDataHolder> SendCommand(int channelNumber, int address, const uint8_t* frame,
                                              int length, int subDeviceNumber);
  // Places the frame as SendCommand does and hands it to the channel's worker without waiting
  // for the answer, which is dropped; true when the worker took it.
  bool QueueCommand(int channelNumber, int address, const uint8_t* frame, int length);
  std::shared_ptr<ByteDataHolder> SendCommandDeviceSettingConnection(int channelNumber, int address,
                                                                     uint8_t baudRateIndex,
                                                                     const uint8_t* frame,
                                                                     int length);
  bool DeviceSettingConnection(int channelNumber, int address, const FrameList& frames,
                               const std::vector<int>& lengths);
  bool SendDeviceSettingCommand(int channelNumber, int address, const FrameList& frames,
                                const std::vector<int>& lengths);
  std::string ControlPcsCollectively(const std::string& mode);
  std::string ControlPcsCollectivelyForOM(const std::string& mode, double value);
  std::vector<std::string> SendPcsCommandToChannel(
      const std::map<std::string, std::shared_ptr<ByteDataHolder>>& step);
  bool IsControlTarget(const std::string& mode, RS485DeviceController& device, std::string& name);

  // The wait bound of the command entry points (tests shorten it).
  void SetExchangeWaitForTest(std::chrono::milliseconds wait) { exchange_wait_ms_ = wait.count(); }

 private:
  LoggingManager();

  void SetChannelList(ChannelListPtr list);
  // Stops the ECHONET channel controller of the slot, if any, and releases it.
  void StopEchonetChannel();
  void SendZeroCommands(const ChannelList& channels);
  // Queues a raw exchange over `block` on `controller` and waits (bounded) for the address's
  // reply record; a refused or dropped exchange gives empty at once.
  std::shared_ptr<ByteDataHolder> ExchangeOne(
      RS485ChannelController& controller, const std::shared_ptr<DeviceComProcessAccessData>& block,
      int address);
  // The request block of a raw command: a copy of the channel's block with the frame in the
  // entry of `address` (and, on a network channel, the device's record); null when there is no
  // such device or the entry cannot hold the frame.
  std::shared_ptr<DeviceComProcessAccessData> PrepareCommand(
      int channelNumber, int address, const uint8_t* frame, int length, int subDeviceNumber,
      std::shared_ptr<RS485ChannelController>* channel);
  // The running controller of the channel holding a device at `address`, and that device.
  bool FindDevice(int channelNumber, int address, std::shared_ptr<RS485ChannelController>* channel,
                  std::shared_ptr<RS485DeviceController>* device) const;

  // Takes exchange_mutex_ within twice the exchange wait; false (logged with `caller`) when
  // another setting exchange or collective control holds it longer.
  bool LockExchange(std::unique_lock<TimedRecursiveMutex>& lock, const char* caller);

  // Serialises start, stop and the jobs that replace the channel list.
  std::recursive_mutex lifecycle_mutex_;
  // Lets one device-setting exchange or collective control run at a time; taken before
  // lifecycle_mutex_, and with a bound, so that a second command gives up instead of blocking
  // its HTTP worker behind a long exchange.
  TimedRecursiveMutex exchange_mutex_;
  // The one lock of the channel list; held only to read or swap the pointer.
  mutable std::mutex list_mutex_;
  ChannelListPtr channels_;
  std::atomic<bool> running_{false};
  std::atomic<int> active_func_mode_{0};
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> backward_flow_pending_{false};
  mutable std::mutex unrecovered_mutex_;
  // Guards only the ECHONET slot: the channel's own discovery reads through it while a stop
  // waits for that discovery.
  mutable std::mutex echonet_mutex_;
  std::shared_ptr<EchonetChannelController> echonet_channel_;
  std::vector<std::shared_ptr<StatusLogData>> unrecovered_errors_;
  std::shared_ptr<OutputControlRs485DeviceManager> oc_device_manager_;
  std::atomic<int64_t> exchange_wait_ms_{
      std::chrono::duration_cast<std::chrono::milliseconds>(kExchangeWait).count()};

  // ---- Summary channels of the current logging run ----
  // The summary manager keeps channels until its final summary; a restart of logging alone
  // drops the previous run's channels when the next run starts (the outage summary, which runs
  // after the channels have stopped, still finds them). Guarded by lifecycle_mutex_.
  std::vector<std::shared_ptr<SummaryChannel>> run_summary_channels_;
};

}  // namespace velk
