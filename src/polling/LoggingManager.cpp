/*
 * Starts and stops the polling of the configured channels and forwards control requests to their
 * controllers. StartLogging builds the settings, starts a controller per usable channel, publishes
 * the list and then starts the controls that the function mode selects; StopLogging ends the
 * controls first and the channels after them. The forwarders work on a shared pointer to the
 * current list, so a list that is replaced stays alive for a caller still walking it.
 * lifecycle_mutex_ serialises start and stop, list_mutex_ guards the list pointer, and
 * unrecovered_mutex_ guards the open errors and the output-control device manager.
 */
#include "polling/LoggingManager.h"

#include <Poco/Exception.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlRs485DeviceManager.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/EchonetChannelController.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485ChannelState.h"
#include "polling/RS485DeviceController.h"
#include "polling/VelkoLoggerStateManager.h"
#include "server/ErrorManager.h"
#include "server/SummaryChannel.h"
#include "server/SummaryManager.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataChannel.h"
#include "settings/XmlDataChannelList.h"
#include "storage/StatusLogDataBase.h"

namespace velk {

VELK_SINGLETON_DEFINE(LoggingManager)

namespace {

const char* const kTag = LoggingManager::kLogTag;

std::string Flag(bool value) { return value ? "1" : "0"; }

std::string ModeName(int mode) { return FunctionMode::ToString(static_cast<unsigned int>(mode)); }

std::string RateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", rate);
  return text;
}

// The key pairing an error with its recovery: the physical id, then code and detail.
using ErrorKey = std::pair<std::string, std::string>;
// A recovery row cancels an error only if it carries the same physical id, code and detail.
ErrorKey KeyOf(const StatusLogData& row) {
  return {row.physical_id_, row.error_code_ + row.error_detail_};
}

}  // namespace

LoggingManager::LoggingManager() = default;
LoggingManager::~LoggingManager() = default;

// The lock covers only the copy of the pointer; callers walk the list without it. The result is
// null once StopLogging has dropped the list, so callers test it.
LoggingManager::ChannelListPtr LoggingManager::GetRs485ChannelControllers() const {
  std::lock_guard<std::mutex> lock(list_mutex_);
  return channels_;
}

// If the old list has no other owner, its controllers are destroyed here while list_mutex_ is
// held. StopLogging keeps its own copy across the call, so there they outlive the lock.
void LoggingManager::SetChannelList(ChannelListPtr list) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  channels_ = std::move(list);
}

// ---- Life ----

void LoggingManager::StartLogging() {
  std::lock_guard<std::recursive_mutex> lock(lifecycle_mutex_);
  // This comes before the early return below, so a call made while polling already runs still
  // refreshes the open errors.
  LoadUnrecoveredErrFromDatBase();
  SystemSettingXmlManager* settings = SystemSettingXmlManager::GetInstance();
  const auto channelList = settings->GetChannelList();
  if (!channelList || running_) return;
  DaemonServices& services = DaemonServices::Get();
  if (services.IsFirstStart()) {
    // The first user creates the reverse-power state, which closes the events left open.
    VELK_LOG_D(kTag,
               "IsFirstLogging backward:" +
                   std::to_string(VelkoLoggerStateManager::GetInstance()->GetBackwardFlowState()));
  }
  // Build every channel's settings once: the self-consumption walk and the controllers use them.
  std::vector<std::unique_ptr<LoggingInfoChannel>> infos;
  // Only channels with at least one device get into infos, so each entry there becomes a
  // controller. The ECHONET Lite channel drops out here because its creation gives null.
  for (const auto& channel : channelList->GetChannels()) {
    if (!channel) continue;
    auto info = LoggingInfoChannel::CreateFromXmlChannel(*channel);
    if (!info || info->GetDeviceInfoList().empty()) continue;
    infos.push_back(std::move(info));
  }
  // This walk has to come before the loop that starts the controllers, since that loop moves the
  // settings out of infos.
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  if (selfConsumption->IsEnabled()) {
    // No settings parser fills a device's emergency-stop mode, so the flag stays set unless a
    // device's record says otherwise.
    selfConsumption->SetAllChannelDevicesFlag(true);
    // A break leaves only the inner loop; this flag ends the outer one too. One device with a
    // non-zero emergency-stop mode is enough to clear the control's flag.
    bool cleared = false;
    for (const auto& info : infos) {
      for (const auto& device : info->GetDeviceInfoList()) {
        if (device && device->GetEmergencyStopMode() != 0) {
          selfConsumption->SetAllChannelDevicesFlag(false);
          cleared = true;
          break;
        }
      }
      if (cleared) break;
    }
  }

  // The active mode is the single function the channels run, while funcMode keeps the configured
  // bits. OC_OFS begins as OC here and may be switched once output control has started.
  const int funcMode = services.GetFuncMode();
  const int activeMode = funcMode == FunctionMode::kOcOfs ? FunctionMode::kOc : funcMode;
  active_func_mode_ = activeMode;
  VELK_LOG_V(kTag,
             " output_mode:" + ModeName(funcMode) + " active_func_mode:" + ModeName(activeMode));

  // The channels of a previous run stopped without the final summary (a restart of logging
  // alone): their summaries give way to the new run's, which summarise the same devices.
  SummaryManager* summary = SummaryManager::GetInstance();
  summary->RemoveChannels(run_summary_channels_);
  run_summary_channels_.clear();
  // The list is filled privately and published only when its controllers have been started, so a
  // forwarder on another thread never sees a half-built one.
  auto list = std::make_shared<ChannelList>();
  for (auto& info : infos) {
    auto controller = std::make_shared<RS485ChannelController>(std::move(info));
    // State and active mode are set before Start, so the controller has both when it begins to
    // run.
    controller->SetChannelState(std::make_unique<RS485ChannelStateLogging>());
    list->push_back(controller);
    controller->SetActiveMode(activeMode);
    controller->Start();
    // Remembered so that the next StartLogging can remove this run's summaries before it adds its
    // own.
    if (controller->summary_channel_) run_summary_channels_.push_back(controller->summary_channel_);
  }
  SetChannelList(list);
  // Fluctuation suppression (also driven by battery mode control) takes its battery list from
  // the connected sub-devices among the devices that now poll.
  OutputFluctuationSuppressionControl::GetInstance()->SetConnectedSubDeviceNames(
      GetConnectedSubDeviceNames());

  // Controls by the bits of the function mode.
  if ((funcMode & FunctionMode::kSc) != 0) selfConsumption->StartCycle();
  // When the OFS bit is set but another mode is active, the control is started with its active
  // control off. ChangeOutputControlMode turns it on when it switches to OFS.
  if ((funcMode & FunctionMode::kOfs) != 0) {
    OutputFluctuationSuppressionControl* ofs = OutputFluctuationSuppressionControl::GetInstance();
    ofs->StartLogging();
    if (activeMode != FunctionMode::kOfs) ofs->SetActiveControl(false, 0.0);
  }
  // StartOutputControl ends by letting the control choose the active mode, which can switch the
  // channels. The published list and active_func_mode_ must therefore be in place before this
  // point.
  if ((funcMode & FunctionMode::kOc) != 0) StartOutputControl();
  if ((funcMode & FunctionMode::kFcr) != 0) {
    FrequencyContainmentReserveControl::GetInstance()->StartLogging();
  }
  if ((funcMode & FunctionMode::kBmc) != 0) {
    StartOutputControl();
    BatteryModeControl::GetInstance()->StartLogging();
  }

  // Both flags change only after channels and controls have started. RequestPowerOutage and
  // RequestPowerRestoration return false until running_ is set, and BackwardFlowOperation below
  // needs both values to act.
  interrupted_ = false;
  running_ = true;
  VELK_LOG_V(kTag, "Islogging:" + Flag(running_) + ", Interrupted:" + Flag(interrupted_) +
                       ", IsBackwardFlow:" + Flag(backward_flow_pending_));
  // A reverse-flow request that came in while logging was interrupted was only noted; it is
  // carried out now that the channels exist.
  if (backward_flow_pending_) BackwardFlowOperation();
#ifdef M_ARENA_MAX
  // Building the channels parsed every device's definition file: the pages those parses used
  // go back to the system rather than stay in the heap for the daemon's life.
  malloc_trim(0);
#endif
}

void LoggingManager::StopLogging(bool sendZeroCommands) {
  std::lock_guard<std::recursive_mutex> lock(lifecycle_mutex_);
  std::shared_ptr<OutputControlRs485DeviceManager> ocManager;
  {
    std::lock_guard<std::mutex> guard(unrecovered_mutex_);
    // The manager is moved out under the lock and stopped after the lock is released.
    // GetOutputControlDeviceManager thus gives null at once and does not wait for the stop to
    // finish.
    ocManager = std::move(oc_device_manager_);
  }
  if (ocManager) ocManager->StopLogging();
  ocManager.reset();
  // The controls stop before the channels are touched, so no control timer forwards into a list
  // that is being dropped.
  BatteryModeControl::GetInstance()->StopLogging();
  FrequencyContainmentReserveControl::GetInstance()->StopLogging();
  OutputFluctuationSuppressionControl::GetInstance()->StopLogging();
  SelfConsumptionControl::GetInstance()->StopLogging();

  // This copy keeps the controllers alive to the end of the method, even after the list has been
  // cleared.
  const ChannelListPtr channels = GetRs485ChannelControllers();
  if (channels) {
    if (sendZeroCommands) {
      // The stop goes in separate passes: all channels get the stop request, then the zero
      // commands go out, and only then does each channel stop. The commands travel through the
      // controllers, so they cannot come after StopLogging.
      for (const auto& channel : *channels) channel->StopLoggingRequest();
      VELK_LOG_V(kTag, "StopLogging mode:" + ModeName(DaemonServices::Get().GetFuncMode()) +
                           ", active:" + ModeName(active_func_mode_));
      SendZeroCommands(*channels);
    }
    for (const auto& channel : *channels) channel->StopLogging();
    SetChannelList(nullptr);
  }
  StopEchonetChannel();
  running_ = false;
}

// Runs at most one branch. BMC is recognised by the configured mode; the others go by the active
// mode, because under OC_OFS that is what tells which function is running. Where a retry count is
// used, it is set before the request is sent. A mode that matches no branch only writes a trace
// line.
void LoggingManager::SendZeroCommands(const ChannelList& channels) {
  const int funcMode = DaemonServices::Get().GetFuncMode();
  const int active = active_func_mode_;
  if (funcMode == FunctionMode::kBmc) {
    BatteryModeControl* battery = BatteryModeControl::GetInstance();
    // Zero commands need both the setting at 1 and a battery mode that is not uncontrolled;
    // otherwise the devices are left without a zero command.
    const bool zero =
        LoggerSettingXmlManager::GetInstance()->GetBatteryModeSendZeroCommandWhenEndLogging() ==
            1 &&
        !battery->IsBatteryModeUncontrolled();
    if (!zero) {
      VELK_LOG_V(kTag, "StopLogging mode:BMC not 0 ctl");
      return;
    }
    VELK_LOG_V(kTag, "StopLogging mode:BMC 0 ctl");
    for (const auto& channel : channels) {
      // Serial channels get the PCS command, TCP channels the battery command.
      if (channel->GetCommunicationType() == LoggingInfoChannel::kCommunicationTypeSerial) {
        VELK_LOG_V(kTag, "PCS output control 0.0.");
        battery->SetSendRetryCount(false, 3);
        channel->RequestPcsSet("limit on", 0);
        channel->PcsSendRequest();
      } else {
        const std::vector<std::string> batteries = channel->GetBmcBatteries();
        VELK_LOG_V(kTag, "Battery output control 0.0. dev:" + std::to_string(batteries.size()));
        battery->SetSendRetryCount(true, 3);
        // Names and rates are passed as parallel lists, so the second gets one 0.0 per battery:
        // three batteries give three zeros.
        channel->RequestBmcBatterySet(batteries, "limit on_Bat",
                                      std::vector<double>(batteries.size(), 0.0));
        channel->FcrBatterySendRequest();
      }
    }
    return;
  }
  if ((active & FunctionMode::kSc) != 0) {
    VELK_LOG_V(kTag, "StopLogging mode:SC 0 ctl");
    SelfConsumptionControl* control = SelfConsumptionControl::GetInstance();
    // The rate is saved, replaced by zero for the sending and then put back, so the control ends
    // with the rate it had. The restore has to stay after the loop.
    const float rate = control->GetCurrentOutputRate();
    control->SetOutputZeroRate();
    for (const auto& channel : channels) channel->SendOutputRateNow();
    control->SetOutputRate(rate);
    return;
  }
  // From here on the active mode is compared as a whole, whereas the SC test above looks at a
  // single bit.
  if (active == FunctionMode::kOfs) {
    VELK_LOG_V(kTag, "StopLogging mode:OFS 0 ctl");
    for (const auto& channel : channels) {
      if (channel->GetCommunicationType() == LoggingInfoChannel::kCommunicationTypeSerial) {
        VELK_LOG_V(kTag, "PV-PCS output control 0.0.");
        OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(false, 3);
        channel->RequestPvPcsSet("limit on", 0);
        channel->PvPcsSendRequest();
      } else {
        const std::vector<std::string> batteries = channel->GetOfsBatteries();
        VELK_LOG_V(kTag, "Battery output control 0.0. dev:" + std::to_string(batteries.size()));
        OutputFluctuationSuppressionControl::GetInstance()->SetSendRetryCount(true, 3);
        channel->RequestBatterySet(batteries, "limit on_Bat",
                                   std::vector<double>(batteries.size(), 0.0));
        channel->BatterySendRequest();
      }
    }
    return;
  }
  if (active == FunctionMode::kFcr) {
    VELK_LOG_V(kTag, "StopLogging mode:FCR 0 ctl");
    for (const auto& channel : channels) {
      // This mode addresses only batteries on TCP channels, so serial ones get no command.
      if (channel->GetCommunicationType() == LoggingInfoChannel::kCommunicationTypeSerial) continue;
      const std::vector<std::string> batteries = channel->GetFcrBatteries();
      VELK_LOG_V(kTag, "Battery output control 0.0. dev:" + std::to_string(batteries.size()));
      FrequencyContainmentReserveControl::GetInstance()->SetSendRetryCount(3);
      channel->RequestFcrBatterySet(batteries, "limit on_Bat",
                                    std::vector<double>(batteries.size(), 0.0));
      channel->FcrBatterySendRequest();
    }
    return;
  }
  VELK_LOG_V(kTag, "StopLogging mode:not 0 ctl");
}

void LoggingManager::StartOutputControl() {
  VELK_LOG_D(kTag, "OCCtl StartLogging");
  {
    // The lock is held just for the test. An existing manager ends the call, so the active mode is
    // not evaluated a second time either.
    std::lock_guard<std::mutex> guard(unrecovered_mutex_);
    if (oc_device_manager_) return;
  }
  OutputControlManager* control = OutputControlManager::GetInstance();
  if (control->IsOutputControlEnabled()) {
    VELK_LOG_D(kTag, "use OCCtl");
    auto manager = std::make_shared<OutputControlRs485DeviceManager>();
    {
      // The manager is published before it starts, so code that asks for it during the start finds
      // it. The lock is released first: std::mutex is not recursive, and a call to
      // GetOutputControlDeviceManager on this thread would otherwise deadlock.
      std::lock_guard<std::mutex> guard(unrecovered_mutex_);
      oc_device_manager_ = manager;
    }
    manager->StartLogging();
  }
  // In OC_OFS this switches the logging to the function it chooses.
  control->UpdateActiveMode();
}

// Only passes the new mode on to the channels. ChangeOutputControlMode is the variant that also
// stops the old function and starts the new one.
void LoggingManager::ChangeActiveMode(int mode) {
  if (mode == active_func_mode_) return;
  VELK_LOG_V(kTag, "Disable mode. active mode:" + ModeName(mode));
  active_func_mode_ = mode;
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->SetActiveMode(mode);
  }
}

void LoggingManager::ChangeOutputControlMode(int mode) {
  const int active = active_func_mode_;
  // Battery mode control is never switched away from by this method.
  if (active == FunctionMode::kBmc) return;
  VELK_LOG_V(kTag, "change mode " + ModeName(active) + " -> " + ModeName(mode));
  if (mode == active) return;
  const ChannelListPtr channels = GetRs485ChannelControllers();
  OutputFluctuationSuppressionControl* ofs = OutputFluctuationSuppressionControl::GetInstance();
  // The rate handed to OFS when it takes over. It stays at 100.0 unless OC was active and a
  // channel reports a rate; the first one to do so wins. If the first channel has none and the
  // second reports 40, OFS starts with 40.
  double carried = 100.0;
  if (active == FunctionMode::kOc) {
    VELK_LOG_V(kTag, "change mode " + ModeName(active) + " stop");
    if (channels) {
      for (const auto& channel : *channels) {
        double rate = 0.0;
        if (channel->GetPcsOutputRate(rate)) {
          carried = rate;
          break;
        }
      }
    }
    VELK_LOG_V(kTag, "save rate:" + RateText(carried));
  } else if (active == FunctionMode::kOfs) {
    VELK_LOG_V(kTag, "change mode " + ModeName(active) + " stop");
    // The control is switched off before the channels are, so its own output does not compete with
    // the zero commands sent below.
    ofs->SetActiveControl(false, 0.0);
  }
  if (channels) {
    for (const auto& channel : *channels) {
      // Each channel ends the old function before the new one starts anywhere. On leaving OFS, the
      // batteries on TCP channels are also set to 0.0, here with a retry count of 4 instead of the
      // 3 used at the end of logging.
      channel->ChangeStopLogging(mode);
      if (active == FunctionMode::kOfs &&
          channel->GetCommunicationType() != LoggingInfoChannel::kCommunicationTypeSerial) {
        const std::vector<std::string> batteries = channel->GetOfsBatteries();
        VELK_LOG_V(kTag, "Battery output control 0.0. dev:" + std::to_string(batteries.size()));
        ofs->SetSendRetryCount(true, 4);
        channel->RequestBatterySet(batteries, "limit on_Bat",
                                   std::vector<double>(batteries.size(), 0.0));
        channel->BatterySendRequest();
        VELK_LOG_V(kTag, "Battery output control end");
      }
    }
  }
  // The mode changes between the stop loop and the start loop, so whatever reads it while the
  // channels start finds the new one. OFS also becomes active before the channels begin to work
  // for it.
  active_func_mode_ = mode;
  VELK_LOG_D(kTag, "change mode " + ModeName(active) + " -> " + ModeName(mode));
  if (mode == FunctionMode::kOfs) ofs->SetActiveControl(true, carried);
  if (channels) {
    for (const auto& channel : *channels) channel->ChangeStartLogging(mode);
  }
  VELK_LOG_V(kTag, "change mode end");
}

// Returns true only when a recorded reverse flow was acted on. During an interruption it just sets
// the pending flag and returns false; StartLogging then repeats the call.
bool LoggingManager::BackwardFlowOperation() {
  VELK_LOG_V(kTag, "BackwardFlowOperation inter:" + Flag(interrupted_));
  if (interrupted_) {
    VELK_LOG_V(kTag, "BackwardFlowOperation IsInterrupted");
    backward_flow_pending_ = true;
    return false;
  }
  const ChannelListPtr channels = GetRs485ChannelControllers();
  if (!channels) {
    LoggerLog::E(kTag, "BackwardFlowOperation no ch list");
    return false;
  }
  VelkoLoggerStateManager* state = VelkoLoggerStateManager::GetInstance();
  SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
  const int32_t backward = state->GetBackwardFlowState();
  // Nothing is done unless logging runs, a reverse flow is recorded and self-consumption is
  // enabled.
  if (!running_ || backward == 0 || !selfConsumption->IsEnabled()) return false;
  // With state 1 the recorded reverse flow is cleared here; otherwise its value is handed to each
  // channel.
  if (selfConsumption->GetUprState() == 1) {
    VELK_LOG_D(kTag, "BackWardFlow Output 0% Set");
    state->ClearBackwardFlow();
    backward_flow_pending_ = false;
  } else {
    VELK_LOG_D(kTag, "BackWardFlow Stop Cmd Set");
    for (const auto& channel : *channels) channel->SetBackwardFlowState(backward);
  }
  return true;
}

// ---- Errors left open ----

void LoggingManager::LoadUnrecoveredErrFromDatBase() {
  const auto now = TimeStamp::Now();
  // The search starts at the beginning of the day 14 days back, so an error older than that is not
  // loaded as open.
  const auto from = now->DayStartPlusDays(-14);
  static const std::vector<std::string> kLevels = {kErrorLevel1,  kErrorLevel2,  kErrorLevelR,
                                                   kErrorLevelR1, kErrorLevelR2, kErrorLevel7,
                                                   kErrorLevelR7, kErrorLevel9,  kErrorLevelR9};
  StatusLogDataBase::RowList rows;
  try {
    rows = StatusLogDataBase::GetInstance()->GetDatFromDateAndLogLevel(*from, *now, kLevels);
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "LoadUnrecoveredErrFromDatBase err. [" + e.displayText() + "]");
    // A failed read is treated like an empty result: the method returns below and leaves the
    // previously loaded errors and the ErrorManager flags as they were.
    rows.clear();
  }
  if (rows.empty()) {
    LoggerLog::I(kTag, "LoadUnrecoveredErrFromDatBase : dev no err.");
    return;
  }
  // The rows are replayed in the order they arrive, errors adding an entry and recoveries removing
  // it, so what remains at the end is open. This depends on the rows coming oldest first: error,
  // recovery, error leaves the error open, while the reverse order could lose it.
  std::map<ErrorKey, std::shared_ptr<StatusLogData>> devices;
  std::map<ErrorKey, std::shared_ptr<StatusLogData>> daemon;
  ErrorManager* errors = ErrorManager::GetInstance();
  // Starts from the present flag, so a period without analog rows leaves it unchanged.
  bool analog = errors->IsAnalogErrorOpen();
  std::shared_ptr<StatusLogData> lastDaemon;
  for (const auto& row : rows) {
    if (!row) continue;
    const std::string& level = row->error_level_;
    if (level == kErrorLevel1 || level == kErrorLevel2) {
      // A repeated error replaces the earlier row under the same key, so the newest one is kept.
      devices[KeyOf(*row)] = row;
    } else if (level == kErrorLevel7) {
      if (row->device_name_ == kErrorLevelAnalog1) analog = true;
    } else if (level == kErrorLevel9) {
      daemon[KeyOf(*row)] = row;
      // This row is kept even when a later recovery closes the error, so the last error can be
      // reported with the open flag false. It is null if the period has no such row.
      lastDaemon = row;
    } else if (level == kErrorLevelR || level == kErrorLevelR1 || level == kErrorLevelR2 ||
               level == kErrorLevelR7 || level == kErrorLevelR9) {
      // A recovery is applied to both maps whatever its level; erasing a key that is absent does
      // nothing.
      devices.erase(KeyOf(*row));
      if (row->device_name_ == kErrorLevelAnalog1) analog = false;
      daemon.erase(KeyOf(*row));
    }
  }
  std::vector<std::shared_ptr<StatusLogData>> open;
  open.reserve(devices.size());
  // The map order carries over, so the list is sorted by physical id and then by code and detail,
  // not by time.
  for (const auto& entry : devices) open.push_back(entry.second);
  errors->SetAnalogErrorOpen(analog);
  errors->SetVelkocdErrorOpen(!daemon.empty(), lastDaemon.get());
  {
    std::lock_guard<std::mutex> guard(unrecovered_mutex_);
    unrecovered_errors_ = open;
  }
  LoggerLog::I(
      kTag, "LoadUnrecoveredErrFromDatBase : dev err loaded. 1,2:" + std::to_string(open.size()) +
                " analog:" + Flag(analog) + " velkocd:" + Flag(!daemon.empty()));
}

// Returns a copy of the list, so the caller can walk it without the lock; the rows themselves are
// shared.
std::vector<std::shared_ptr<StatusLogData>> LoggingManager::GetUnrecoveredErrors() const {
  std::lock_guard<std::mutex> lock(unrecovered_mutex_);
  return unrecovered_errors_;
}

void LoggingManager::SetUnrecoveredErrors(std::vector<std::shared_ptr<StatusLogData>> rows) {
  std::lock_guard<std::mutex> lock(unrecovered_mutex_);
  unrecovered_errors_ = std::move(rows);
}

bool LoggingManager::GetVelkocdErrorState() const {
  return ErrorManager::GetInstance()->IsVelkocdErrorOpen();
}

StatusLogData LoggingManager::GetLastVelkocdError() const {
  return ErrorManager::GetInstance()->GetLastVelkocdError();
}

bool LoggingManager::GetAnalogError() const {
  return ErrorManager::GetInstance()->IsAnalogErrorOpen();
}

void LoggingManager::SetAnalogError(bool error) {
  ErrorManager::GetInstance()->SetAnalogErrorOpen(error);
}

// Null before output control has started, when it is not enabled, and after StopLogging.
std::shared_ptr<OutputControlRs485DeviceManager> LoggingManager::GetOutputControlDeviceManager()
    const {
  std::lock_guard<std::mutex> lock(unrecovered_mutex_);
  return oc_device_manager_;
}

// ---- Forwarders ----

namespace {

// "[key:rate,key:rate,]" for the trace lines of the forwarders.
std::string RatesText(const LoggingManager::RateMap& rates) {
  std::string text = "[";
  for (const auto& [key, rate] : rates) text += key + ":" + std::to_string(rate) + ",";
  return text + "]";
}

}  // namespace

void LoggingManager::SetPvPcsLimitOn(double rate) {
  VELK_LOG_V(kTag, "SetPvPcsLimitOn rate:" + std::to_string(rate));
  // The rate is recorded before the channel list is looked up, so battery mode control learns of
  // it even when nothing is polling. The other rate forwarders keep the same order.
  BatteryModeControl::GetInstance()->UpdatePvPcsControlRate(rate);
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->RequestPvPcsLimitOn(rate);
  }
}

void LoggingManager::StopPvPcs() {
  VELK_LOG_V(kTag, "StopPvPcs ");
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->RequestPvPcsStop();
  }
}

void LoggingManager::RestartPvPcs() {
  VELK_LOG_V(kTag, "RestartPvPcs ");
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->RequestPvPcsRestart();
  }
}

void LoggingManager::SetBatteryLimitOn(const RateMap& rates) {
  VELK_LOG_V(kTag, "SetBatteryLimitOn " + RatesText(rates));
  BatteryModeControl::GetInstance()->UpdateBatteryControlRate(rates);
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->RequestBatteryLimitOn(rates);
  }
}

void LoggingManager::StopBattery() {
  VELK_LOG_V(kTag, "StopBattery ");
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->RequestBatteryStop();
  }
}

void LoggingManager::RestartBattery() {
  VELK_LOG_V(kTag, "RestartBattery ");
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->RequestBatteryRestart();
  }
}

void LoggingManager::SetBatteryLimitOnForFcr(const RateMap& rates) {
  BatteryModeControl::GetInstance()->UpdateBatteryControlRate(rates);
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->RequestBatteryLimitOnForFcr(rates);
  }
}

// The map is recorded through the averaging update, whereas SetPvPcsLimitOn has a single rate to
// record; the channels still get the whole map.
void LoggingManager::SetPcsLimitOn(const RateMap& rates) {
  BatteryModeControl::GetInstance()->UpdatePvPcsControlRateAverage(rates);
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->RequestPcsLimitOn(rates);
  }
}

void LoggingManager::SetBatteryLimitOnBat(const RateMap& rates) {
  BatteryModeControl::GetInstance()->UpdateBatteryControlRate(rates);
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->RequestBatteryLimitOnBat(rates);
  }
}

void LoggingManager::RequestDeviceControl(int deviceId, const std::string& mode) {
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) {
      // The first channel that accepts the request ends the search. If none does, the request is
      // dropped and the caller is not told.
      if (channel->RequestDeviceControl(deviceId, mode)) return;
    }
  }
}

bool LoggingManager::RequestPowerOutage() {
  const ChannelListPtr channels = GetRs485ChannelControllers();
  if (!channels || !running_) return false;
  bool any = false;
  // The call stands to the left of the || on purpose: with any first, the channels after the first
  // success would be skipped. The result is true if at least one channel accepted.
  for (const auto& channel : *channels) any = channel->RequestPowerOutage() || any;
  return any;
}

bool LoggingManager::RequestPowerRestoration() {
  const ChannelListPtr channels = GetRs485ChannelControllers();
  if (!channels || !running_) return false;
  bool any = false;
  for (const auto& channel : *channels) any = channel->RequestPowerRestoration() || any;
  return any;
}

void LoggingManager::SetFpgaCommand(int batteryMode) {
  const ChannelListPtr channels = GetRs485ChannelControllers();
  if (!channels) return;
  for (const auto& channel : *channels) {
    // Only mode 2 sets the channels up; each other value clears the command.
    if (batteryMode == 2) {
      channel->SetupFpga();
    } else {
      channel->ClearFpgaCommand(false);
    }
  }
}

void LoggingManager::RequestExecute() {
  VELK_LOG_D(kTag, "RequestExecute call");
  // Waking the channels early is reserved for the analog mode; in other modes the request is
  // logged and ignored.
  if (!SelfConsumptionControl::GetInstance()->IsAnalogMode()) {
    LoggerLog::E(kTag, "RequestExecute return not ana setting");
    return;
  }
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) channel->WakeUp();
  }
}

void LoggingManager::OutputErrorRateLog(const std::shared_ptr<TimeStamp>& time) {
  if (const ChannelListPtr channels = GetRs485ChannelControllers()) {
    for (const auto& channel : *channels) {
      if (channel) channel->OutputErrorRateLog(time);
    }
  }
  // The ECHONET Lite controller is not in the channel list, so it is served separately, even when
  // that list is null.
  if (const auto echonet = GetEchonetChannelController()) echonet->OutputErrorRateLog(time);
}

// Works from the stored settings and not from the running controllers, so it also gives a result
// while polling is stopped. Each call loads the device definitions again, and a device whose
// definition does not load is left out.
std::vector<std::string> LoggingManager::GetPhysicalIdList() {
  std::vector<std::string> ids;
  const auto channelList = SystemSettingXmlManager::GetInstance()->GetChannelList();
  if (!channelList) {
    LoggerLog::E(kTag, "GetPhysicalIdList SystemSetting.xml read fail");
    return ids;
  }
  for (const auto& channel : channelList->GetChannels()) {
    if (!channel) continue;
    const auto info = LoggingInfoChannel::CreateFromXmlChannel(*channel);
    if (!info) continue;
    for (const auto& device : info->GetDeviceInfoList()) {
      if (!device) continue;
      char key[16];
      // Channel 2 and address 5 give "0205"; the remainders keep each half to two digits.
      std::snprintf(key, sizeof key, "%02d%02d", info->GetChannelNumber() % 100,
                    device->GetAddress() % 100);
      ids.push_back(key);
    }
  }
  return ids;
}

// Matches the configured names against device ids written as decimal text and returns the device
// keys. It reads the published list, so StartLogging calls it after SetChannelList; without a list
// the result is empty.
std::vector<std::string> LoggingManager::GetConnectedSubDeviceNames() {
  std::vector<std::string> result;
  const std::vector<std::string> names =
      SystemSettingXmlManager::GetInstance()->GetConnectedDeviceNames();
  const std::set<std::string> wanted(names.begin(), names.end());
  const ChannelListPtr channels = GetRs485ChannelControllers();
  if (!channels) return result;
  for (const auto& channel : *channels) {
    for (const auto& device : channel->GetDevices()) {
      if (device && wanted.count(std::to_string(device->GetDeviceId())) != 0) {
        result.push_back(device->GetDeviceKey());
      }
    }
  }
  return result;
}

}  // namespace velk
