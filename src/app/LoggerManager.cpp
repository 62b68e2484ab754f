#include "app/LoggerManager.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/ThreadPool.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <vector>

#include "app/Watchdog.h"
#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "board/AngifWrapper.h"
#include "board/CtifWrapper.h"
#include "commands/LoggerServer.h"
#include "core/Channel.h"
#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/GuardedRun.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "core/Request.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"
#include "core/SystemErrorManager.h"
#include "core/ThreadName.h"
#include "core/TimeStamp.h"
#include "logs/ErrorRateLog.h"
#include "logs/LoggerAnalogLog.h"
#include "logs/OutputScheduleLog.h"
#include "logs/RawDataLog.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlServer.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/ContactInputReconciler.h"
#include "polling/DiDoController.h"
#include "polling/LayerSeams.h"
#include "polling/LoggingManager.h"
#include "server/CloudSyncController.h"
#include "server/DeviceSettingXmlSyncManager.h"
#include "server/ErrorDataResendingManager.h"
#include "server/ErrorInfoNotificationManager.h"
#include "server/ErrorManager.h"
#include "server/OCHistorySendManager.h"
#include "server/ORHistorySendManager.h"
#include "server/ServerSendManager.h"
#include "server/SummaryDataResendingManager.h"
#include "server/SummaryManager.h"
#include "settings/IgnoreDeviceSettingXmlManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SettingsForCore.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "settings/VrmSettingXmlManager.h"
#include "storage/ContactInputStatusDatabase.h"
#include "storage/InputContactResult.h"
#include "storage/OCHistoryDatabase.h"
#include "storage/ORHistoryDatabase.h"
#include "storage/PowerOnHistoryTask.h"
#include "storage/StatusLogDataBase.h"
#include "storage/SummaryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(LoggerManager)

std::atomic<bool> LoggerManager::outage_requested_{false};
std::atomic<bool> LoggerManager::recovery_requested_{false};
std::atomic<unsigned> LoggerManager::power_pass_{0};
std::atomic<unsigned> LoggerManager::recovery_pass_{0};
std::atomic<bool> LoggerManager::running_{false};
std::atomic<unsigned> LoggerManager::stop_signals_unlogged_{0};
std::atomic<unsigned> LoggerManager::outage_signals_unlogged_{0};
std::atomic<unsigned> LoggerManager::recovery_signals_unlogged_{0};
std::atomic<int> LoggerManager::wake_read_fd_{-1};
std::atomic<int> LoggerManager::wake_write_fd_{-1};

static_assert(std::atomic<bool>::is_always_lock_free, "signal flags must be lock-free");
static_assert(std::atomic<unsigned>::is_always_lock_free, "signal counters must be lock-free");

namespace {

const char kTag[] = "LMgr";
const char kNormalReboot[] = "normalReboot";
const char kUpdate[] = "update";
// The text the self-restart stands for; this process signals only itself.
const char kRestartCommandText[] = "killall -SIGTERM velkd";
constexpr long kMainLoopPassMs = 500;
constexpr long kFlushIntervalMs = 300000;
constexpr long kContactInputIntervalMs = 30000;
constexpr long kFileReadIntervalMs = 1000;
constexpr int kThreadPoolCapacity = 32;
constexpr int kPostCloudScriptAttempts = 3;
// Worker threads get this long to end at stop before they are left to the process exit.
constexpr long kThreadJoinTimeoutMs = 10000;

std::string Shown(const std::string& path) { return RootPath::Strip(path); }

std::string Bit(bool value) { return value ? "1" : "0"; }

// Lines of a marker file as the start-kind check reads them: trimmed as a whole, split at line
// feeds, no empty last line after a trailing line feed.
std::vector<std::string> ReadMarkerLines(const std::string& path) {
  // A marker holds a word or two; anything beyond this is not a marker and reads as empty.
  constexpr std::size_t kMarkerMaxBytes = 64 * 1024;
  return StringUtil::Split(StringUtil::Trim(StringUtil::ReadFile(path, kMarkerMaxBytes)), '\n');
}

std::shared_ptr<InputContactResult> PowerRecord(bool powerOff) {
  return std::make_shared<InputContactResult>(0, powerOff, true);
}

}  // namespace

LoggerManager::LoggerManager()
    : contact_input_check_time_(Poco::DateTime(Poco::Timestamp(Clock::NowWallMicros()))) {
  // The foundation reads the settings files from here on (the log files first of all), and the
  // lower folders reach the upper ones through the interfaces installed here.
  SettingsForCore::Install();
  InstallLayerSeams();
  cloud_sync_controller_ = std::make_unique<CloudSyncController>();
  request_channel_ = std::make_unique<Channel>(1, "app-requests");
  request_channel_->Start();
  LoggerLog::Init();
  LoggerAnalogLog::Init();
  OutputScheduleLog::Init();
  RawDataLog::Init();
  ErrorRateLog::Init();
}

LoggerManager::~LoggerManager() {
  if (&DaemonServices::Get() == this) DaemonServices::Install(nullptr);
  if (flush_timer_) flush_timer_->stop();
}

void LoggerManager::InstallServices() {
  if (services_installed_.exchange(true)) return;
  DaemonServices::Install(this);
  ErrorManager::InstallSystemErrorRaise();
  // The order matters: the function mode first, the controls that read it next, the contact
  // outputs last.
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  settings->AddReloadListener([this] { UpdateFuncMode(); });
  settings->AddReloadListener([] { SelfConsumptionControl::GetInstance()->UdSCSetting(); });
  settings->AddReloadListener(
      [] { OutputControlManager::GetInstance()->UpdateOutputControlSetting(); });
  settings->AddReloadListener(
      [] { OutputFluctuationSuppressionControl::GetInstance()->UdSetting(); });
  settings->AddReloadListener(
      [settings] { VaildTimeManager::GetInstance()->Reload(settings->GetGeneral()); });
  settings->AddReloadListener([this] { UpdateDiDoCtrl(); });
}

// ---- Signals ----

void LoggerManager::OnSignalStop(int) {
  // Counted before the flag is cleared, so Start can tell a stop that came before it set the
  // flag (see Start).
  stop_signals_unlogged_.fetch_add(1);
  running_.store(false);
  WakeMainLoop();
}

void LoggerManager::OnSignalPowerOutage(int) {
  outage_requested_.store(true);
  // An outage clears a recovery left standing from an earlier pass. A recovery of this pass
  // stays, so that the two cancel each other: when both signals are pending at once the kernel
  // delivers the lower-numbered SIGUSR2 first, and clearing it here would lose the recovery of
  // an outage and recovery sent one after the other.
  if (recovery_pass_.load() != power_pass_.load()) recovery_requested_.store(false);
  outage_signals_unlogged_.fetch_add(1);
  WakeMainLoop();
}

void LoggerManager::OnSignalPowerRecovery(int) {
  recovery_pass_.store(power_pass_.load());
  recovery_requested_.store(true);
  recovery_signals_unlogged_.fetch_add(1);
  WakeMainLoop();
}

void LoggerManager::LogPendingSignals() {
  for (unsigned n = stop_signals_unlogged_.exchange(0); n > 0; --n) {
    LoggerLog::I(kTag, "logger kill request");
  }
  for (unsigned n = outage_signals_unlogged_.exchange(0); n > 0; --n) {
    LoggerLog::I(kTag, "NotifyOutage");
  }
  for (unsigned n = recovery_signals_unlogged_.exchange(0); n > 0; --n) {
    LoggerLog::I(kTag, "NotifyOutageRecovery");
  }
}

// ---- Lifecycle ----

void LoggerManager::Start() {
  if (running_.load() || started_) return;
  InstallServices();
  started_ = true;
  running_.store(true);
  // A stop signal that came before the flag was set must not be lost.
  if (stop_signals_unlogged_.load() > 0) running_.store(false);
  LoggerLog::I(kTag, "Start AppVer:" + kAppVersion);
  if (StopRequestedInStart()) return;

  const bool first = LoadFirstSystemSetting();
  if (StopRequestedInStart()) return;

  VELK_LOG_D(kTag, "Load SystemSetting.xml");
  if (!SystemSettingXmlManager::GetInstance()->Load()) {
    LoggerLog::E(kTag, "Start: Load SystemSetting.xml fail.");
    return;
  }
  if (StopRequestedInStart()) return;
  LoggerLog::I(kTag, "Load VrmSetting.xml");
  VrmSettingXmlManager::GetInstance();
  LoggerLog::I(kTag, "Load End VrmSetting.xml");
  LoggerLog::I(kTag, "Load IgnoreDeviceSetting.xml");
  IgnoreDeviceSettingXmlManager::GetInstance();
  LoggerLog::I(kTag, "Load End IgnoreDeviceSetting.xml");
  if (StopRequestedInStart()) return;

  try {
    Poco::ThreadPool& pool = Poco::ThreadPool::defaultPool();
    pool.addCapacity(kThreadPoolCapacity - pool.capacity());
    LoggerLog::I(kTag, "ThreadPool Capacity:" + std::to_string(pool.capacity()));
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "ThreadPool Capacity fail. [" + e.displayText() + "]");
  }

  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  settings->EnsureUseMqtt();
  if (settings->IsCloudRegistrationPending()) {
    LoggerLog::I(kTag, "Snd SystemSetting.xml to MDSR...");
    const bool sent = cloud_sync_controller_->Sync(true, true);
    LoggerLog::I(kTag, "Snd SystemSetting.xml to MDSR   rt [" + Bit(sent) + "]");
  }
  if (StopRequestedInStart()) return;
  FileUtil* fileUtil = FileUtil::GetInstance();
  if (!fileUtil->IsSdcardWritable()) SystemErrorManager::GetInstance()->DetectSDCardError();

  if (!first) CheckStartKind();

  const std::string cloudState = fileUtil->GetCloudCooperationStatePath();
  if (FileUtil::Exists(cloudState)) {
    VELK_LOG_V(kTag, "del file:" + Shown(cloudState));
    FileUtil::DeleteFile(cloudState, false);
    StatusLogDataBase::GetInstance()->MoveOldStatusLogDatabases();
  }
  DeleteExpiredDatabases();
  if (StopRequestedInStart()) return;

  StartDiDoCtrl();
  StartAnalog();
  StartServer();
  StartOCtlSrv();
  if (StopRequestedInStart()) return;

  InitSelfConsumptionControl();
  InitOutputFluctuationSuppression();
  InitBatteryModeControl();
  if (StopRequestedInStart()) return;

  DeviceSettingXmlSyncManager::GetInstance()->SyncDeviceSettingXmlWithCloud(false, true);
  if (StopRequestedInStart()) return;

  if (!power_on_history_) {
    power_on_history_ = std::make_unique<PowerOnHistoryTask>(
        PowerRecord(false)->ToString(), [this] { SendInputContactResult(PowerRecord(false)); });
    power_on_history_->Start();
  }

  StartLogging();
  if (StopRequestedInStart()) return;
  StartFileRead();
  StartErrInfNotify();
  StartWdog();
  first_start_.store(false);

  if (!flush_timer_) {
    flush_timer_ = std::make_unique<Poco::Timer>(kFlushIntervalMs, kFlushIntervalMs);
    StartNamedTimer(*flush_timer_,
                    Poco::TimerCallback<LoggerManager>(*this, &LoggerManager::OnFlushTimer),
                    "app-flush");
  }
  FlushLoggerLog();

  if (wake_read_fd_.load() < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_fd_.store(fds[0]);
      wake_write_fd_.store(fds[1]);
    } else {
      LoggerLog::W(kTag, "Main loop wake-up pipe failed; the loop polls.");
    }
  }
  // The passes keep a 500 ms cadence: what comes within one pass is handled together at its
  // end, as before. Between passes with nothing to do the loop sleeps until work comes.
  using SteadyClock = std::chrono::steady_clock;
  const std::chrono::milliseconds pass(kMainLoopPassMs);
  SteadyClock::time_point next = SteadyClock::now() + pass;
  bool firstPass = true;
  while (running_.load()) {
    // The first pass runs in any case (it takes what came during start-up).
    if (!firstPass) WaitForMainLoopWork();
    firstPass = false;
    const SteadyClock::time_point now = SteadyClock::now();
    if (next <= now) next += ((now - next) / pass + 1) * pass;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    Poco::Thread::sleep(static_cast<long>(wait.count()));
    next += pass;
    GuardedRun(kTag, "Main loop", [this] { RunMainLoopPass(); });
  }
  LogPendingSignals();
}

void LoggerManager::WakeMainLoop() {
  const int fd = wake_write_fd_.load();
  if (fd < 0) return;
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  errno = saved;
}

bool LoggerManager::HasMainLoopWork() const {
  return !running_.load() || stop_signals_unlogged_.load() > 0 ||
         outage_signals_unlogged_.load() > 0 || recovery_signals_unlogged_.load() > 0 ||
         logging_restart_requested_.load();
}

void LoggerManager::WaitForMainLoopWork() {
  const int fd = wake_read_fd_.load();
  if (fd < 0) return;
  // Every signal and request sets its flag before it writes to the pipe: a flag seen clear
  // here is followed by a byte that ends the poll.
  while (!HasMainLoopWork()) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, -1);
    if (ready < 0 && errno != EINTR) return;
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
  }
}

bool LoggerManager::StopRequestedInStart() {
  if (running_.load()) return false;
  LogPendingSignals();
  LoggerLog::I(kTag, "Start-up ended by a stop request.");
  return true;
}

void LoggerManager::RunMainLoopPass() {
  LogPendingSignals();
  // An outage announced again while the power-off work is already done changes nothing; it
  // must not be left standing, or it would cancel the recovery that follows.
  if (power_off_state_.load() && outage_requested_.exchange(false)) {
    VELK_LOG_D(kTag, "Outage request in power-off state dropped.");
  }
  if (outage_requested_.load() && recovery_requested_.load()) {
    outage_requested_.store(false);
    recovery_requested_.store(false);
  } else {
    if (!power_off_state_.load() && outage_requested_.load()) {
      outage_requested_.store(false);
      PowerOffStateWork();
      power_off_state_.store(true);
    }
    if (power_off_state_.load() && recovery_requested_.load()) {
      recovery_requested_.store(false);
      PowerOnStateWork();
      power_off_state_.store(false);
    }
  }
  // Requests from here on belong to the next pass.
  power_pass_.fetch_add(1);
  if (logging_restart_requested_.exchange(false)) {
    std::lock_guard<std::recursive_mutex> lock(logging_mutex_);
    LoggingManager* logging = LoggingManager::GetInstance();
    if (!logging->IsRunning()) logging->StartLogging();
  }
}

void LoggerManager::PowerOffStateWork() {
  std::lock_guard<std::recursive_mutex> lock(logging_mutex_);
  LoggerLog::I(kTag, "PowerOffStateWork");
  SendInputContactResult(PowerRecord(true));
  logging_running_at_power_off_ = logging_started_.load();
  LoggingManager::GetInstance()->StopLogging(true);
  FileUtil* fileUtil = FileUtil::GetInstance();
  fileUtil->SetLogWriteEnable(false);
  FlushLoggerLog();
  fileUtil->SetDbWriteEnable(false);
  if (SummaryDatabase::GetInstance()->BackupDatabase()) {
    LoggerLog::I(kTag, "summary database backup success.");
  } else {
    LoggerLog::I(kTag, "summary database backup failed.");
  }
  SummaryManager::GetInstance()->StopSummary(true);
  for (int i = 0; i < 3; ++i) {
    ::sync();
    VELK_LOG_V(kTag, "exec sync");
  }
  LoggerLog::I(kTag, "PowerOffStateWork end");
}

void LoggerManager::PowerOnStateWork() {
  std::lock_guard<std::recursive_mutex> lock(logging_mutex_);
  FileUtil* fileUtil = FileUtil::GetInstance();
  fileUtil->SetLogWriteEnable(true);
  LoggerLog::I(kTag, "PowerOnStateWork");
  fileUtil->SetDbWriteEnable(true);
  SendInputContactResult(PowerRecord(false));
  // Measurement stopped before the outage (by command or a reboot sequence) stays stopped.
  if (logging_running_at_power_off_ && logging_started_.load()) {
    const int minutes = SystemSettingXmlManager::GetInstance()->GetSummaryIntervalMinutes();
    VELK_LOG_D(kTag, "StartLogging. Summ interval [" + std::to_string(minutes) + "]");
    SummaryManager::GetInstance()->StartSummary(minutes);
    LoggingManager::GetInstance()->StartLogging();
  } else {
    VELK_LOG_D(kTag, "PowerOnStateWork: logging was stopped before the outage.");
  }
  logging_running_at_power_off_ = false;
  LoggerLog::I(kTag, "PowerOnStateWork end");
  FlushLoggerLog();
}

void LoggerManager::Stop() {
  LoggerLog::I(kTag, "Stop AppVer:" + kAppVersion);
  {
    // Under the lock of the measurement switches, so that a start under way ends first and any
    // later one sees the flag.
    std::lock_guard<std::recursive_mutex> lock(logging_mutex_);
    stopping_.store(true);
  }
  StopLogging();
  StopErrInfNotify();
  StopWdog();
  StopFileRead();
  KillServer();
  KillOCtlSrv();
  StopAnalog();
  StopDiDoCtrl();
  // The server link's resend and upload threads: asked to end and joined before the process
  // exits (the relay-history upload runs on the request channel that StopWorkerThreads joins).
  SummaryDataResendingManager::GetInstance()->Stop();
  OCHistorySendManager::GetInstance()->Stop();
  ORHistorySendManager::GetInstance()->Stop();
  // The device-file synchronisation may still wait its random minutes.
  DeviceSettingXmlSyncManager::GetInstance()->Stop();
  // The server link after its users: a message under way ends its wait, the channel's worker
  // is joined, and a request-channel job that still sends fails at once.
  if (auto* link = ServerSendManager::GetExistingInstance()) link->Stop();
  StopWorkerThreads();
  WriteStartState();
  Kill();
  // Last, with the logs closed: the shared pool's threads, which ran the timers and the HTTP
  // connections (each has ended its work by now), are joined before main returns.
  Poco::ThreadPool::defaultPool().stopAll();
}

// In the reverse order of their start: the flush timer, the power-on history thread, the
// request channel the constructor started.
void LoggerManager::StopWorkerThreads() {
  if (flush_timer_) flush_timer_->stop();
  if (power_on_history_ && !power_on_history_->Stop(kThreadJoinTimeoutMs)) {
    LoggerLog::E(kTag, "POH thread did not end.");
    // The thread still runs the task; it may not be freed under it.
    (void)power_on_history_.release();
  }
  if (request_channel_) request_channel_->Stop();
}

void LoggerManager::Kill() {
  ErrorRateLog::Flush();
  RawDataLog::Flush();
  OutputScheduleLog::Flush();
  LoggerAnalogLog::Flush();
  ErrorRateLog::Close();
  RawDataLog::Close();
  OutputScheduleLog::Close();
  LoggerAnalogLog::Close();
  LoggerLog::I(kTag, "Kill");
  LoggerLog::Flush();
  LoggerLog::Close();
}

void LoggerManager::WriteStartState() {
  const std::string path =
      RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetLoggerBootStatusFilePath());
  const std::string content = std::string(kNormalReboot) + "\n";
  if (FileUtil::Exists(path) && FileUtil::GetFileSize(path) != 0) {
    VELK_LOG_V(kTag, "[" + Shown(path) + "] not write " + content + ".");
    return;
  }
  std::string error;
  bool openFailed = false;
  if (FileUtil::ReplaceFileContent(path, content, &error, &openFailed)) {
    VELK_LOG_V(kTag, "[" + Shown(path) + "] write " + content + ".");
  } else if (openFailed) {
    LoggerLog::E(kTag, "[" + Shown(path) + "] fail opena failed. not write " + content + ".");
  } else {
    LoggerLog::E(kTag, "[" + Shown(path) + "] fail null. not write " + content + ".");
  }
}

void LoggerManager::RestartSelf() {
  const int status = ::kill(::getpid(), SIGTERM);
  LoggerLog::I(kTag,
               std::string("Cmd[") + kRestartCommandText + "] rt [" + std::to_string(status) + "]");
}

void LoggerManager::StartRebootSequence() {
  LoggerLog::I(kTag, "Reb sequence start.");
  StopLogging();
}

// ---- Function mode and device group ----

std::string LoggerManager::FuncModeToString(unsigned int mode) {
  return FunctionMode::ToString(static_cast<int>(mode));
}

std::string LoggerManager::GetDevGroup() const { return function_mode_.GetDevGroup(); }

void LoggerManager::UpdateFuncMode() { function_mode_.Update(); }

void LoggerManager::DisableFuncMode(int mask) {
  const int mode = function_mode_.Disable(mask);
  LoggingManager::GetInstance()->ChangeActiveMode(mode);
}

// ---- Start-up services ----

bool LoggerManager::LoadFirstSystemSetting() {
  const std::string path =
      RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetFirstLoadSystemSettingXmlPath());
  if (!FileUtil::Exists(path)) return false;
  LoggerLog::I(kTag, "Load first SystemSetting.xml start.");
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  auto node = settings->LoadSystemSettingXmlNode(path, true);
  if (!node) {
    LoggerLog::W(kTag,
                 "Fail to read the file to be read at the initial startup. [" + Shown(path) + "]");
    return false;
  }
  LoggerLog::I(kTag, "Load first SystemSetting.xml Success.");
  if (!settings->ApplyXmlText(std::move(node), true, true)) {
    LoggerLog::W(kTag, "Fail to read the file to be read at the initial startup. Format err. [" +
                           Shown(path) + "]");
    return false;
  }
  LoggerLog::I(kTag, "Ud SystemSetting.xml Succes.");
  if (settings->IsCloudRegistrationPending()) {
    LoggerLog::I(kTag, "Snd SystemSetting.xml to cloud.");
    if (cloud_sync_controller_->Sync(true, true)) {
      LoggerLog::I(kTag, "Snd SystemSetting.xml to cloud Success.");
      RunPostCloudCooperationScript();
    } else {
      LoggerLog::W(kTag, "Could not send SystemSetting.xml to the cloud.");
    }
  }
  if (FileUtil::DeleteFile(path, false)) {
    LoggerLog::I(kTag, "Del first load SystemSetting.xml Success.");
  } else {
    LoggerLog::W(kTag, "Del first load SystemSetting.xml fail. [" + Shown(path) + "]");
  }
  return true;
}

void LoggerManager::RunPostCloudCooperationScript() {
  const std::string script =
      LoggerSettingXmlManager::GetInstance()->GetPostCloudCooperationScriptPath();
  if (script.empty()) {
    LoggerLog::I(kTag, "Post cloud cooperation script is not set.");
    return;
  }
  for (int attempt = 0; attempt < kPostCloudScriptAttempts; ++attempt) {
    // Run as a program by path, without a shell, so nothing in the setting is interpreted.
    const ProcessResult result = ProcessRunner::Execute({script});
    LoggerLog::I(kTag, "Post cloud cooperation script [" + script + "] rt[" +
                           std::to_string(result.status) + "]");
    if (result.status == 0) break;
  }
}

void LoggerManager::CheckStartKind() {
  VELK_LOG_D(kTag, "Chk is N start.");
  LoggerSettingXmlManager* loggerSettings = LoggerSettingXmlManager::GetInstance();
  const std::string bootPath = RootPath::Apply(loggerSettings->GetLoggerBootStatusFilePath());
  if (!FileUtil::Exists(bootPath)) {
    SystemErrorManager::GetInstance()->DetectAbnormalRestart();
    return;
  }
  const std::vector<std::string> lines = ReadMarkerLines(bootPath);
  const std::string first = lines.empty() ? std::string() : lines[0];
  if (lines.size() >= 2 && first == kUpdate) {
    LoggerLog::I(kTag, "Detect rstart after ud.");
    cloud_sync_controller_->SendAppVersion("2", lines[1], "");
    FileUtil::DeleteFile(bootPath, false);
    return;
  }
  if (first == kNormalReboot) {
    VELK_LOG_D(kTag, "Normal st.");
    FileUtil::DeleteFile(bootPath, false);
    return;
  }
  // Any other content (also two lines that do not start with "update") is no form this
  // process or the updater writes: the previous run did not end in order.
  const std::string failedPath = RootPath::Apply(loggerSettings->GetIsUpdateFailedFilePath());
  if (!FileUtil::Exists(failedPath)) {
    LoggerLog::F(kTag, "Fatal: ud_fail file not exist.");
    FileUtil::DeleteFile(bootPath, false);
    SystemErrorManager::GetInstance()->DetectAbnormalRestart();
    return;
  }
  LoggerLog::I(kTag, "Detect logger ud fail.");
  const std::vector<std::string> failed = ReadMarkerLines(failedPath);
  if (failed.empty()) {
    LoggerLog::F(kTag, "Fatal: Invalid format fail_status");
    FileUtil::DeleteFile(bootPath, false);
    SystemErrorManager::GetInstance()->DetectAbnormalRestart();
    return;
  }
  cloud_sync_controller_->SendAppVersion("3", failed[0],
                                         failed.size() > 1 ? failed[1] : std::string());
  FileUtil::DeleteFile(failedPath, false);
  FileUtil::DeleteFile(bootPath, false);
}

void LoggerManager::DeleteExpiredDatabases() {
  VELK_LOG_D(kTag, "Del DB after specified period.");
  SummaryDatabase::GetInstance()->TermElapsedDBDelete();
  StatusLogDataBase::GetInstance()->TermElapsedDBDelete();
  ORHistoryDatabase::GetInstance()->TermElapsedDBDelete();
  OCHistoryDatabase::GetInstance()->TermElapsedDBDelete();
}

// ---- Measurement ----

void LoggerManager::StartLogging() {
  std::lock_guard<std::recursive_mutex> lock(logging_mutex_);
  // A command that restarts measurement (after it wrote a definition file, say) may end while
  // the process stops. Started again then, measurement would outlive the stop, and its threads
  // would hold up the end of the process.
  if (stopping_.load()) {
    LoggerLog::I(kTag, "StartLogging refused: the logger stops.");
    return;
  }
  logging_started_.store(true);
  StartContactInputTimer();
  const int minutes = SystemSettingXmlManager::GetInstance()->GetSummaryIntervalMinutes();
  VELK_LOG_D(kTag, "StartLogging. Summ interval [" + std::to_string(minutes) + "]");
  SummaryManager::GetInstance()->StartSummary(minutes);
  LoggingManager::GetInstance()->StartLogging();
  ErrorDataResendingManager::GetInstance()->Start();
}

void LoggerManager::StopLogging() {
  std::lock_guard<std::recursive_mutex> lock(logging_mutex_);
  LoggerLog::I(kTag, "StopLogging");
  if (!logging_started_.load()) {
    VELK_LOG_D(kTag, "already StopLogging");
    return;
  }
  logging_started_.store(false);
  ErrorDataResendingManager::GetInstance()->Stop();
  SummaryManager::GetInstance()->StopSummary(false);
  LoggingManager::GetInstance()->StopLogging(true);
  StopContactInputTimer();
}

// ---- Component switches ----

void LoggerManager::StartDiDoCtrl() {
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  if (dido_controller_) return;
  LoggerLog::I(kTag, "Start DiDoCtrl");
  dido_controller_ = std::make_shared<DiDoController>();
  dido_controller_->StartTimers();
}

// The stops take the object out under the lock and stop it outside: stopping waits for the
// object's own threads, which may call back into this manager.
void LoggerManager::StopDiDoCtrl() {
  std::shared_ptr<DiDoController> controller;
  {
    std::lock_guard<std::recursive_mutex> lock(component_mutex_);
    controller = std::move(dido_controller_);
  }
  if (!controller) return;
  LoggerLog::I(kTag, "Stop DiDoCtrl");
  controller->Stop();
}

void LoggerManager::UpdateDiDoCtrl() {
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  if (!dido_controller_) return;
  LoggerLog::I(kTag, "update DiDoCtrl");
  dido_controller_->UdInCt();
}

// Called from the analog control's timer: the controller is used outside the lock, as a stop
// meanwhile only stops it.
void LoggerManager::OvgrUprRprContactChanged(bool on, int kind) {
  if (const auto controller = GetDiDoController()) controller->OvgrUprRprContactChanged(on, kind);
}

std::shared_ptr<DiDoController> LoggerManager::GetDiDoController() {
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  return dido_controller_;
}

void LoggerManager::StartAnalog() {
  LoggerLog::I(kTag, "Start get analog value");
  if (!AngifWrapper::GetInstance()->StartGetAnalogValues()) {
    LoggerLog::E(kTag, "Failed start angif");
  }
}

void LoggerManager::StopAnalog() {
  if (!AngifWrapper::GetInstance()->StopGetAnalogValues()) {
    LoggerLog::E(kTag, "Failed stop angif");
  }
}

void LoggerManager::StartServer() {
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  if (logger_server_) return;
  LoggerLog::I(kTag, "StartServer");
  logger_server_ = std::make_unique<LoggerServer>();
  logger_server_->Start();
}

void LoggerManager::KillServer() {
  std::unique_ptr<LoggerServer> server;
  {
    std::lock_guard<std::recursive_mutex> lock(component_mutex_);
    server = std::move(logger_server_);
  }
  if (!server) return;
  LoggerLog::I(kTag, "KillServer");
  server->Stop();
}

void LoggerManager::StartOCtlSrv() {
  OutputControlManager::GetInstance()->UpdateOutputControlSetting();
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  if (output_control_server_ || output_control_server_thread_) return;
  output_control_server_ = std::make_unique<OutputControlServer>();
  output_control_server_thread_ = std::make_unique<Poco::Thread>("ocs-accept");
  VELK_LOG_D(kTag, "Start OCtl Srv");
  StartNamedThread(*output_control_server_thread_, *output_control_server_);
}

void LoggerManager::KillOCtlSrv() {
  std::unique_ptr<OutputControlServer> server;
  std::unique_ptr<Poco::Thread> thread;
  {
    std::lock_guard<std::recursive_mutex> lock(component_mutex_);
    server = std::move(output_control_server_);
    thread = std::move(output_control_server_thread_);
  }
  if (server && thread) {
    VELK_LOG_D(kTag, "Kill OCtl Srv");
    server->RequestStop();
    if (!thread->tryJoin(kThreadJoinTimeoutMs)) {
      // The accept loop still runs the server object; both are left to the process exit.
      LoggerLog::E(kTag, "OCtl Srv thread did not end.");
      (void)server.release();
      (void)thread.release();
    }
  }
  // The exchanges with the output-control daemon. The manager exists also without the server
  // (a settings load creates it), and its worker is joined either way.
  if (auto* manager = OutputControlManager::GetExistingInstance()) manager->Stop();
}

void LoggerManager::StartErrInfNotify() {
  LoggerSettingXmlManager* loggerSettings = LoggerSettingXmlManager::GetInstance();
  const int enabled = loggerSettings->GetErrorNotificationModbusPlc();
  const std::string folder = loggerSettings->GetErrorNotificationModbusPlcFilePath();
  VELK_LOG_V(kTag,
             std::string("start ErrInfNotify. enable:") + (enabled == 1 ? "enable" : "disable"));
  VELK_LOG_V(kTag, "start ErrInfNotify. file:" + folder);
  if (enabled != 1) return;
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  if (error_info_notification_manager_) {
    LoggerLog::E(kTag, "start ErrInfNotify. exist object.");
    return;
  }
  error_info_notification_manager_ = std::make_unique<ErrorInfoNotificationManager>(folder);
  error_info_notification_manager_->Start();
}

void LoggerManager::StopErrInfNotify() {
  VELK_LOG_V(kTag, "stop ErrInfNotify");
  std::unique_ptr<ErrorInfoNotificationManager> manager;
  {
    std::lock_guard<std::recursive_mutex> lock(component_mutex_);
    manager = std::move(error_info_notification_manager_);
  }
  if (manager) manager->Stop();
}

void LoggerManager::StartWdog() {
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  if (watchdog_) return;
  watchdog_ = std::make_unique<Watchdog>();
  const std::string editEnd = FileUtil::GetInstance()->GetEditEndCheckPath();
  if (FileUtil::Exists(editEnd)) {
    VELK_LOG_V(kTag, "del file:" + Shown(editEnd));
    FileUtil::DeleteFile(editEnd, false);
    watchdog_->DeleteStopFile();
  }
  VELK_LOG_D(kTag, "StartWdog");
  watchdog_->Start();
}

void LoggerManager::StopWdog() {
  std::unique_ptr<Watchdog> watchdog;
  {
    std::lock_guard<std::recursive_mutex> lock(component_mutex_);
    watchdog = std::move(watchdog_);
  }
  if (!watchdog) return;
  VELK_LOG_D(kTag, "StopWdog");
  watchdog->Stop();
}

void LoggerManager::StopProhibitedWatchdog() {
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  if (!watchdog_ || !watchdog_->CreateStopFile()) {
    LoggerLog::E(kTag, "watchdog StopProhibitedWatchdog failed");
  }
}

void LoggerManager::InitSelfConsumptionControl() {
  VELK_LOG_V(kTag, "GetUseParticularThreshold don't care.");
  SelfConsumptionControl::GetInstance()->UdSCSetting();
}

void LoggerManager::InitOutputFluctuationSuppression() {
  OutputFluctuationSuppressionControl* ofs = OutputFluctuationSuppressionControl::GetInstance();
  ofs->SetBootSetting();
  ofs->UdSetting();
}

void LoggerManager::InitBatteryModeControl() { BatteryModeControl::GetInstance()->Initialize(); }

// ---- Timers ----

void LoggerManager::StartFileRead() {
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  if (file_read_timer_) return;
  file_read_timer_ = std::make_unique<Poco::Timer>(0, kFileReadIntervalMs);
  StartNamedTimer(*file_read_timer_,
                  Poco::TimerCallback<LoggerManager>(*this, &LoggerManager::OnFileReadTimer),
                  "app-files");
  VELK_LOG_V(kTag, Poco::format("%s 1s thread start.", std::string("StartFileRead")));
}

void LoggerManager::StopFileRead() {
  std::unique_ptr<Poco::Timer> timer;
  {
    std::lock_guard<std::recursive_mutex> lock(component_mutex_);
    timer = std::move(file_read_timer_);
  }
  if (!timer) return;
  timer->stop();
  timer.reset();
  VELK_LOG_V(kTag, Poco::format("%s file read thread stoped.", std::string("StopFileRead")));
}

void LoggerManager::OnFileReadTimer(Poco::Timer& timer) {
  GuardedRun(kTag, "OnFileReadTimer", [&] {
    switch (function_mode_.Get()) {
      case kFuncModeOfs:
      case kFuncModeOcOfs:
        OutputFluctuationSuppressionControl::GetInstance()->OnTimer1000ms(timer);
        break;
      case kFuncModeFcr:
        FrequencyContainmentReserveControl::GetInstance()->FileAccess(timer);
        break;
      case kFuncModeBmc:
        BatteryModeControl::GetInstance()->CheckScheduleFileUpdate(timer);
        break;
      default:
        break;
    }
  });
}

bool LoggerManager::CheckCtifLibrary(const char* library) {
  return CtifWrapper::CheckLibrary(library);
}

void LoggerManager::StartContactInputTimer() {
  std::lock_guard<std::recursive_mutex> lock(component_mutex_);
  if (contact_input_timer_) return;
  GuardedRun(kTag, "StartContactInputTimer", [this] {
    contact_input_check_time_ =
        Poco::LocalDateTime(Poco::DateTime(Poco::Timestamp(Clock::NowWallMicros())));
    ContactInputReconciler::Reconcile();
  });
  VELK_LOG_V(kTag, "start ContactInputTimer.");
  contact_input_timer_ =
      std::make_unique<Poco::Timer>(kContactInputIntervalMs, kContactInputIntervalMs);
  StartNamedTimer(*contact_input_timer_,
                  Poco::TimerCallback<LoggerManager>(*this, &LoggerManager::OnContactInputTimer),
                  "app-contacts");
}

void LoggerManager::StopContactInputTimer() {
  VELK_LOG_V(kTag, "stop ContactInputTimer.");
  std::unique_ptr<Poco::Timer> timer;
  {
    std::lock_guard<std::recursive_mutex> lock(component_mutex_);
    timer = std::move(contact_input_timer_);
  }
  // Outside the lock: stop() waits for a running tick.
  if (timer) timer->stop();
}

void LoggerManager::OnContactInputTimer(Poco::Timer&) {
  GuardedRun(kTag, "OnContactInputTimer", [&] {
    const Poco::LocalDateTime now{Poco::DateTime(Poco::Timestamp(Clock::NowWallMicros()))};
    ContactInputStatusDatabase* database = ContactInputStatusDatabase::GetInstance();
    if (contact_input_check_time_.day() == now.day()) {
      database->UpdateStatusData();
    } else {
      VELK_LOG_V(kTag, "exec ContactInputTimer. old day:" +
                           std::to_string(contact_input_check_time_.day()) +
                           " now day:" + std::to_string(now.day()));
      database->ClearAllData();
    }
    contact_input_check_time_ = now;
  });
}

void LoggerManager::OnFlushTimer(Poco::Timer&) {
  GuardedRun(kTag, "OnFlushTimer", [this] { FlushLoggerLog(); });
}

// ---- Request channel, logs, cloud ----

void LoggerManager::EnqueueRequest(Request* request) { request_channel_->Enqueue(request); }

void LoggerManager::FlushLoggerLog() {
  VELK_LOG_V(kTag, "FlushLoggerLog");
  ErrorRateLog::Flush();
  RawDataLog::Flush();
  OutputScheduleLog::Flush();
  LoggerAnalogLog::Flush();
  LoggerLog::Flush();
}

bool LoggerManager::NotifyCloudSync(const std::string& status, const std::string& id,
                                    const std::string& detail) {
  return cloud_sync_controller_->SendAppVersion(status, id, detail);
}

bool LoggerManager::SendSystemSettingToCloud() {
  return cloud_sync_controller_->Sync(false, false);
}

bool LoggerManager::IsClockValid() { return PowerOnHistoryTask::IsClockValid(); }

void LoggerManager::SendInputContactResult(const std::shared_ptr<InputContactResult>& result) {
  std::vector<std::shared_ptr<InputContactResult>> list{result};
  ErrorManager::GetInstance()->InputContactChange(list, true);
}

// ---- Accessors and flags ----

void LoggerManager::SetEditing(bool value) {
  const bool old = editing_.exchange(value);
  VELK_LOG_V(kTag, "SetEditing " + Bit(old) + "->" + Bit(value));
}

bool LoggerManager::GetEditing() const {
  const bool value = editing_.load();
  VELK_LOG_V(kTag, "GetEditing " + Bit(value));
  return value;
}

}  // namespace velk
