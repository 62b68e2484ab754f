#pragma once

#include <Poco/LocalDateTime.h>
#include <Poco/Thread.h>
#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/DaemonServices.h"
#include "core/Singleton.h"
#include "settings/FunctionMode.h"

namespace velk {

class Channel;
class CloudSyncController;
class DiDoController;
class ErrorInfoNotificationManager;
class InputContactResult;
class LoggerServer;
class OutputControlServer;
class PowerOnHistoryTask;
class Request;
class Watchdog;

// The spine of the daemon: brings the components up in order, runs the 500 ms main loop that
// carries out the power-outage and power-recovery work, stops everything in order, and keeps
// the start-state file through which one run tells the next how it ended. It is also the
// service point through which the other subsystems switch parts on and off, learn the plant's
// function mode and device group, and queue work on the program-wide request channel; it
// installs itself as the DaemonServices through which the lower folders reach these.
class LoggerManager : public DaemonServices {
  VELK_SINGLETON_DECLARE(LoggerManager)

 public:
  static constexpr const char* kLogTag = "LMgr";

  // Function-mode bits.
  static constexpr int kFuncModeNone = FunctionMode::kNone;
  static constexpr int kFuncModeScd = FunctionMode::kScd;
  static constexpr int kFuncModeSca = FunctionMode::kSca;
  static constexpr int kFuncModeSc = FunctionMode::kSc;
  static constexpr int kFuncModeOc = FunctionMode::kOc;
  static constexpr int kFuncModeOfs = FunctionMode::kOfs;
  static constexpr int kFuncModeOcOfs = FunctionMode::kOcOfs;
  static constexpr int kFuncModeFcr = FunctionMode::kFcr;
  static constexpr int kFuncModeBmc = FunctionMode::kBmc;

  ~LoggerManager() override;
  LoggerManager(const LoggerManager&) = delete;
  LoggerManager& operator=(const LoggerManager&) = delete;

  // ---- Signal handlers: they only touch lock-free atomics ----
  static void OnSignalStop(int signal);
  static void OnSignalPowerOutage(int signal);
  static void OnSignalPowerRecovery(int signal);

  // ---- Lifecycle ----
  // Makes this manager the services of the daemon's top for the lower folders: the
  // DaemonServices, the raise hook of the system-error reports and the settings reload
  // listeners, in the order the controls need them. Start calls it first; a second call does
  // nothing.
  void InstallServices();
  // Start-up sequence, then the main loop until a stop request. A second call does nothing.
  void Start();
  // Orderly stop; ends with the log files closed.
  void Stop();
  // Asks this process to stop (the main loop ends and Stop runs).
  void RestartSelf() override;
  // Logs the start of a reboot sequence and stops logging.
  void StartRebootSequence() override;
  // True from construction until the start-up sequence has finished.
  bool IsFirstStart() const override { return first_start_.load(); }
  // True while the main loop runs (or is about to).
  static bool IsRunning() { return running_.load(); }
  // True while the power-off work has been done and the power-on work is pending.
  bool IsPowerOffState() const override { return power_off_state_.load(); }

  // ---- Function mode and device group ----
  void UpdateFuncMode() override;
  void DisableFuncMode(int mask) override;
  static std::string FuncModeToString(unsigned int mode);
  int GetFuncMode() const override { return function_mode_.Get(); }
  std::string GetDevGroup() const override;

  // ---- Start-up services ----
  bool LoadFirstSystemSetting();
  void CheckStartKind();
  void DeleteExpiredDatabases();
  void RunPostCloudCooperationScript() override;

  // ---- Measurement ----
  void StartLogging() override;
  void StopLogging() override;
  void RequestLoggingRestart() override {
    logging_restart_requested_ = true;
    WakeMainLoop();
  }
  bool IsLoggingStarted() const override { return logging_started_.load(); }

  // ---- Component switches ----
  void StartDiDoCtrl();
  void StopDiDoCtrl();
  void UpdateDiDoCtrl() override;
  void OvgrUprRprContactChanged(bool on, int kind) override;
  // Shared: a stop meanwhile stops the controller but does not free it under the caller.
  std::shared_ptr<DiDoController> GetDiDoController();
  void StartAnalog();
  void StopAnalog();
  void StartServer();
  void KillServer();
  void StartOCtlSrv();
  void KillOCtlSrv();
  void StartErrInfNotify();
  void StopErrInfNotify();
  void StartWdog();
  void StopWdog();
  void StopProhibitedWatchdog() override;
  void InitSelfConsumptionControl();
  void InitOutputFluctuationSuppression();
  void InitBatteryModeControl();

  // ---- Timers ----
  void StartFileRead();
  void StopFileRead();
  void StartContactInputTimer();
  void StopContactInputTimer();
  // True when the contact library can be loaded and has ctif_get_current_contact (an older
  // library lacks it). `library` names the file to load; the daemon uses the default.
  bool CheckCtifLibrary(const char* library = nullptr);

  // ---- Request channel, logs, cloud ----
  // Queues the request on the one-worker program-wide channel; ownership passes.
  void EnqueueRequest(Request* request) override;
  void FlushLoggerLog() override;
  bool NotifyCloudSync(const std::string& status, const std::string& id,
                       const std::string& detail) override;
  bool SendSystemSettingToCloud();
  bool IsClockValid();
  void SendInputContactResult(const std::shared_ptr<InputContactResult>& result);

  // ---- Accessors and flags ----
  void SetEditing(bool value) override;
  bool GetEditing() const override;
  void SetArControl(bool value) override { ar_control_ = value; }
  bool IsArControl() const override { return ar_control_.load(); }
  void SetSystemSettingRestored() override { force_cloud_cooperation_state_ = true; }
  bool IsForceCloudCooperationState() const override {
    return force_cloud_cooperation_state_.load();
  }

  // ---- Pieces of the lifecycle, public so that tests can drive them one by one ----
  // One pass of the main loop without its sleep.
  void RunMainLoopPass();
  void PowerOffStateWork();
  void PowerOnStateWork();
  void WriteStartState();
  // Writes the pending log lines of the signal handlers.
  static void LogPendingSignals();
  // Wakes the main loop from its wait for work; safe in a signal handler.
  static void WakeMainLoop();
  // Blocks until a signal or a request has come since the last pass (a stop included).
  void WaitForMainLoopWork();
  bool HasMainLoopWork() const;
  // True once a stop has been asked for during start-up, which then ends after the step that
  // was running (Stop follows, as after the main loop).
  bool StopRequestedInStart();

 private:
  LoggerManager();

  void Kill();
  void OnFileReadTimer(Poco::Timer& timer);
  void OnContactInputTimer(Poco::Timer& timer);
  void OnFlushTimer(Poco::Timer& timer);
  void StopWorkerThreads();

  std::shared_ptr<DiDoController> dido_controller_;
  std::unique_ptr<LoggerServer> logger_server_;
  std::unique_ptr<Watchdog> watchdog_;
  std::unique_ptr<CloudSyncController> cloud_sync_controller_;
  std::unique_ptr<Channel> request_channel_;
  std::unique_ptr<Poco::Timer> flush_timer_;
  std::unique_ptr<PowerOnHistoryTask> power_on_history_;
  std::unique_ptr<Poco::Thread> output_control_server_thread_;
  std::unique_ptr<OutputControlServer> output_control_server_;
  std::unique_ptr<Poco::Timer> contact_input_timer_;
  Poco::LocalDateTime contact_input_check_time_;
  static std::atomic<bool> outage_requested_;
  static std::atomic<bool> recovery_requested_;
  // Counts the main loop's passes over the power flags; a recovery request remembers the count
  // it arrived under, so an outage clears only a recovery of an earlier pass.
  static std::atomic<unsigned> power_pass_;
  static std::atomic<unsigned> recovery_pass_;
  std::atomic<bool> ar_control_{false};
  std::unique_ptr<ErrorInfoNotificationManager> error_info_notification_manager_;
  static std::atomic<bool> running_;
  std::atomic<bool> editing_{false};
  std::atomic<bool> power_off_state_{false};
  std::atomic<bool> first_start_{true};
  std::atomic<bool> logging_started_{false};
  // Set when Stop begins: measurement is not started again from then on.
  std::atomic<bool> stopping_{false};
  FunctionMode function_mode_;
  std::atomic<bool> force_cloud_cooperation_state_{false};
  std::atomic<bool> logging_restart_requested_{false};
  std::unique_ptr<Poco::Timer> file_read_timer_;

  static std::atomic<unsigned> stop_signals_unlogged_;
  static std::atomic<unsigned> outage_signals_unlogged_;
  static std::atomic<unsigned> recovery_signals_unlogged_;
  // The main loop's wake-up pipe (read end, write end); -1 until Start makes it.
  static std::atomic<int> wake_read_fd_;
  static std::atomic<int> wake_write_fd_;

  // Serialises the start and stop of measurement from the main loop and other threads.
  std::recursive_mutex logging_mutex_;
  // Guards the component members that commands may switch while the main thread runs.
  std::recursive_mutex component_mutex_;
  // Whether measurement ran when the power-off work stopped it.
  bool logging_running_at_power_off_ = false;
  bool started_ = false;
  std::atomic<bool> services_installed_{false};
};

}  // namespace velk
