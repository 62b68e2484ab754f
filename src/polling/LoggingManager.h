#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"

namespace velk {

class ByteDataHolder;
class OutputControlRs485DeviceManager;
class RS485ChannelController;
struct StatusLogData;

// Starts and stops measurement for the whole plant and is the single door through which the
// controls reach the channels. Channel controllers and the controls of the function mode join
// it with the polling subsystem; until then a start with channels configured only marks
// measurement as running.
class LoggingManager {
  VELK_SINGLETON_DECLARE(LoggingManager)

 public:
  static constexpr const char* kLogTag = "LgMgr";

  virtual ~LoggingManager();

  // Starts measurement; returns at once while it runs or when SystemSetting.xml has no channel
  // list. During the first start-up it brings the reverse-power state up.
  void StartLogging();
  // Stops measurement (callers outside polling pass true: send the zero commands).
  void StopLogging(bool sendZeroCommands);
  bool IsRunning() const { return running_.load(); }

  // The function mode the channels act on: the function mode, but 4 while it is 12.
  int GetActiveFuncMode() const { return active_func_mode_.load(); }
  // Stores a different active mode and hands it to the channels; an equal mode does nothing.
  void ChangeActiveMode(int mode);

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

  // The output-control pseudo device while output control runs, else empty.
  std::shared_ptr<OutputControlRs485DeviceManager> GetOutputControlDeviceManager() const;

  bool GetAnalogError() const { return analog_error_.load(); }
  void SetAnalogError(bool error) { analog_error_ = error; }

  // ---- Plant-control forwarders used by fluctuation suppression (stand-ins until the channel
  // requests join: each only logs what it would ask of the channels) ----
  void SetPvPcsLimitOn(double rate);
  void SetBatteryLimitOn(const std::map<std::string, double>& values);
  void StopPvPcs();
  void StopBattery();
  void RestartPvPcs();
  void RestartBattery();

 private:
  LoggingManager();

  // Serialises start, stop and the walks over the channel list.
  std::recursive_mutex mutex_;
  // Whether a channel-controller list exists (it does from a start to the following stop).
  bool has_channel_list_ = false;
  std::atomic<bool> running_{false};
  std::atomic<int> active_func_mode_{0};
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> backward_flow_pending_{false};
  std::atomic<bool> analog_error_{false};
  mutable std::mutex unrecovered_mutex_;
  std::vector<std::shared_ptr<StatusLogData>> unrecovered_errors_;
  std::shared_ptr<OutputControlRs485DeviceManager> oc_device_manager_;

 public:
  // ---- Stand-ins for the output-control pseudo device and the device schedule read-out, until
  // logging's own versions of these operations replace them (LoggingManagerOcStandIns.cpp) ----
  // Whether the open errors loaded at the start hold one of the output-control daemon (1) or not.
  int HasUnrecoveredVelkocdError() const;
  // A copy of that error's status-log row (empty fields when there is none).
  StatusLogData GetUnrecoveredVelkocdError() const;
  // The channel controllers; none while logging has no channel controllers.
  std::shared_ptr<std::vector<std::shared_ptr<RS485ChannelController>>>
  GetRs485ChannelControllers();
  // One exchange of a frame with one device of a running channel; empty without a reply.
  std::shared_ptr<ByteDataHolder> SendCommand(int channelNumber, int address, const uint8_t* data,
                                              int length, int deviceNumber);
};

}  // namespace velk
