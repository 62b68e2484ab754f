#pragma once

#include <string>

namespace velk {

class Request;

// The services of the daemon's top (the start-up and stop sequence in app/) that lower folders
// call: queue work on the program-wide request channel, the function mode, measurement start and
// stop, restart. app/ installs its implementation at start; until then, and in unit tests that
// install nothing, a quiet default answers (requests are dropped, the mode is 0, nothing starts).
class DaemonServices {
 public:
  virtual ~DaemonServices() = default;

  // Queues the request on the one-worker program-wide channel; ownership passes.
  virtual void EnqueueRequest(Request* request);
  // Function-mode bits of the plant.
  virtual int GetFuncMode() const { return 0; }
  virtual void UpdateFuncMode() {}
  virtual void DisableFuncMode(int /*mask*/) {}
  virtual std::string GetDevGroup() const { return ""; }
  // True from the process start until the start-up sequence has finished.
  virtual bool IsFirstStart() const { return false; }
  // True while the power-off work has been done and the power-on work is pending.
  virtual bool IsPowerOffState() const { return false; }
  // Asks this process to stop; the supervisor starts it again.
  virtual void RestartSelf() {}
  virtual void StartRebootSequence() {}
  // Measurement.
  virtual void StartLogging() {}
  virtual void StopLogging() {}
  virtual void RequestLoggingRestart() {}
  virtual bool IsLoggingStarted() const { return false; }
  // Settings editing in progress (commands that edit SystemSetting.xml).
  virtual void SetEditing(bool /*value*/) {}
  virtual bool GetEditing() const { return false; }
  virtual void SetArControl(bool /*value*/) {}
  virtual bool IsArControl() const { return false; }
  // Contact outputs follow the settings again.
  virtual void UpdateDiDoCtrl() {}
  // A protective relay switch (kind 1 OVGR, 2 RPR, 3 UPR) that the analog self-consumption
  // control saw reaches the contact-input controller.
  virtual void OvgrUprRprContactChanged(bool /*on*/, int /*kind*/) {}
  virtual void FlushLoggerLog() {}
  // The settings commands' cloud steps. A restored SystemSetting.xml makes every later settings
  // edit with a tree run them (the flag is never cleared while the process runs).
  virtual void SetSystemSettingRestored() {}
  virtual bool IsForceCloudCooperationState() const { return false; }
  // Reports the application versions to the server; true when sent (or nothing to send).
  virtual bool NotifyCloudSync(const std::string& /*status*/, const std::string& /*id*/,
                               const std::string& /*detail*/) {
    return true;
  }
  // Creates the watchdog stop file, which tells the supervision that a settings edit ended.
  virtual void StopProhibitedWatchdog() {}
  // Runs the post-cloud-cooperation script of LoggerSetting.xml (up to three tries).
  virtual void RunPostCloudCooperationScript() {}

  // The installed services, or the quiet default. The pointer is not owned.
  static DaemonServices& Get();
  static void Install(DaemonServices* services);
};

}  // namespace velk
