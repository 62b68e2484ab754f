/*
 * Polls the output-control daemon for the current and next target power, passes the answers to
 * OutputControlManager and tracks whether the daemon still replies. Setup makes the first queries
 * during construction; after StartLogging a timer thread repeats them when the held state calls
 * for it. ProcOutputControl is the other entry point: it stores the certified capacity if none was
 * found and turns the communication flag into a device error or a recovery. Both paths share the
 * fields under mutex_, which is released around the daemon exchanges, while polling_mutex_ is held
 * for a whole poll and is taken first.
 */
#include "outputcontrol/OutputControlRs485DeviceManager.h"

#include <Poco/Format.h>

#include <cmath>
#include <cstdlib>
#include <exception>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/ThreadName.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputControlRecords.h"
#include "outputcontrol/OutputControlRs485DeviceError.h"
#include "server/ErrorManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/StatusLogData.h"

namespace velk {

namespace {

const char* const kTag = OutputControlRs485DeviceManager::kLogTag;

// Poco's %s expects a std::string argument, so the C string is wrapped before formatting.
std::string Trace(const char* operation) { return Poco::format("%s ", std::string(operation)); }

// Stores the certified capacity in SystemSetting.xml and pushes it to the server. It runs on the
// program-wide channel: the polling thread must not wait for the server's answer.
class StoreCertifiedCapacityRequest : public Request {
 public:
  explicit StoreCertifiedCapacityRequest(std::string capacity) : capacity_(std::move(capacity)) {}
  void Execute() override {
    try {
      // A false return and an exception both end in a log line only; the request does not queue
      // itself again.
      if (!OutputControlManager::GetInstance()->SetCapacityToSystemSetting(capacity_)) {
        LoggerLog::E(kTag, "SetCapacityToSystemSetting fail. capacity:" + capacity_);
      }
    } catch (const std::exception& e) {
      LoggerLog::E(kTag, std::string("SetCapacityToSystemSetting fail. [") + e.what() + "]");
    }
  }

 private:
  std::string capacity_;
};

}  // namespace

OutputControlRs485DeviceManager::OutputControlRs485DeviceManager()
    : errors_(std::make_unique<OutputControlRs485DeviceError>()) {
  Setup();
}

// The timer's callback runs on this object, so the timer has to be stopped before the members go.
OutputControlRs485DeviceManager::~OutputControlRs485DeviceManager() { StopLogging(); }

bool OutputControlRs485DeviceManager::IsOutputControlDevice() {
  const bool enable = OutputControlManager::GetInstance()->IsOutputControlEnable();
  VELK_LOG_V(kTag, Poco::format("%s enable:%b", std::string("IsOutputControlDevice"), enable));
  return enable;
}

void OutputControlRs485DeviceManager::Setup() {
  VELK_LOG_V(kTag, Trace("Setup"));
  // With output control disabled nothing is asked, and the fields keep their initial values.
  if (!IsOutputControlDevice()) return;
  OutputControlManager* manager = OutputControlManager::GetInstance();
  const bool needed = manager->IsPlantIdSet();
  const std::string certified =
      SystemSettingXmlManager::GetInstance()->GetFacilityCertifiedCapacity();
  VELK_LOG_V(kTag, Poco::format("cer_str[%s]", certified));
  {
    // The scope ends before the queries below because UpdateTargetPower locks mutex_ itself and
    // std::mutex is not recursive. The capacity has to be in place by then, as it is sent with
    // each query.
    std::lock_guard<std::mutex> lock(mutex_);
    control_needed_ = needed;
    if (!certified.empty()) {
      const double value = std::strtod(certified.c_str(), nullptr);
      // Infinity and NaN become 0, as does text without a number. Any non-empty setting clears
      // capacity_pending_, so ProcOutputControl will not replace it.
      certified_capacity_ = std::isfinite(value) ? value : 0.0;
      capacity_pending_ = false;
    }
  }
  std::lock_guard<std::mutex> polling(polling_mutex_);
  UpdateCurrentTargetPower();
  UpdateNextTargetPower();
  UpdateVelkocdErrorCount();
  manager->UpdateExtCurrentTarget();
}

void OutputControlRs485DeviceManager::StartLogging() {
  VELK_LOG_V(kTag, Trace("StartLogging"));
  if (!IsOutputControlDevice()) return;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    // A second start keeps the running timer; after StopLogging the pointer is empty and a new one
    // is made.
    if (!timer_) {
      // The first tick comes one full interval after the start, since Setup has already queried
      // once.
      timer_ = std::make_unique<Poco::Timer>(kPollingIntervalMs, kPollingIntervalMs);
      StartNamedTimer(*timer_,
                      Poco::TimerCallback<OutputControlRs485DeviceManager>(
                          *this, &OutputControlRs485DeviceManager::OnTimer),
                      "oc-pseudo");
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
  }
  VELK_LOG_V(kTag, "[" + name_ + "]OCtlDev setup complete");
}

void OutputControlRs485DeviceManager::StopLogging() {
  std::unique_ptr<Poco::Timer> timer;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    // Taking the timer out under the lock means only one caller stops it; a second finds null and
    // returns.
    timer = std::move(timer_);
  }
  if (!timer) return;
  // A poll in progress asks the daemon no more; the stop waits for it outside the lock.
  stopping_ = true;
  timer->stop();
  // Cleared only once stop() has waited for the callback. Left set, it would make each poll of a
  // later timer return at once.
  stopping_ = false;
}

// An exception ends only the poll it occurred in: it is logged here and the next tick tries again.
void OutputControlRs485DeviceManager::OnTimer(Poco::Timer& /*timer*/) {
  try {
    TargetPowerPolling();
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("TargetPowerPolling fail. [") + e.what() + "]");
  } catch (...) {
    LoggerLog::E(kTag, "TargetPowerPolling fail.");
  }
}

void OutputControlRs485DeviceManager::UpdateCurrentTargetPower() { UpdateTargetPower(true); }

void OutputControlRs485DeviceManager::UpdateNextTargetPower() { UpdateTargetPower(false); }

// Copies its inputs under mutex_, talks to the daemon without it, then stores the outcome under it
// again, so the getters and the RS485 cycle do not wait for an exchange.
void OutputControlRs485DeviceManager::UpdateTargetPower(bool current) {
  const std::string name = current ? "UpdateCurrentTargetPower" : "UpdateNextTargetPower";
  VELK_LOG_V(kTag, Trace(name.c_str()));
  OutputControlManager* manager = OutputControlManager::GetInstance();
  double capacity = 0.0;
  int noReplyRate = kNoReplyRate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity = certified_capacity_;
    noReplyRate = no_reply_rate_;
  }
  std::shared_ptr<OutputControlTargetPowerReply> reply;
  // Only a missing reply is retried. Three empty answers followed by a reply on the fourth attempt
  // count as success, and a reply with a nonzero result also ends the loop.
  for (int attempt = 0; attempt < kQueryAttempts && !reply && !stopping_; ++attempt) {
    if (current) {
      reply = manager->SendCurrentTargetPower(capacity);
    } else {
      reply = manager->SendNextTargetPower(capacity);
    }
  }
  // A query cut short by the stop leaves the flags as they were, so stopping does not look like a
  // lost daemon.
  if (!reply && stopping_) return;
  if (!reply) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only this flag changes; the held targets and times stay, and the flag alone makes the next
      // poll query again.
      communication_good_ = false;
    }
    // The manager still receives a power when the daemon is silent, calculated from the no-reply
    // rate and passed with an empty time.
    const double power = manager->CalcOutputControlPower(noReplyRate);
    if (current) {
      manager->UpdateCurrentTargetPower("", 1, true, power);
      VELK_LOG_D(kTag, "ResDat is null. Fatal com err");
    } else {
      manager->UpdateNextTargetPower("", 1, true, power);
      VELK_LOG_D(kTag, "ResData is null. Fatal Com err");
    }
    return;
  }
  bool communication = false;
  bool needed = false;
  bool clock = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // These references point at guarded members, so they are valid to use only inside this locked
    // block.
    double& power = current ? current_target_power_ : next_target_power_;
    std::shared_ptr<TimeStamp>& time = current ? current_target_time_ : next_target_time_;
    if (reply->result_ == 0) {
      power = reply->target_power_;
      clock_error_ = false;
      // Without a time the new power is kept but the old time stays, and communication counts as
      // bad, so the next poll asks again.
      if (!reply->time_.empty()) {
        // A time that does not parse reads as the epoch (the parser reports it).
        time = TimeStamp::CreateFromCompactString(reply->time_);
        communication_good_ = true;
        control_needed_ = true;
      } else {
        communication_good_ = false;
        control_needed_ = false;
      }
    } else {
      VELK_LOG_D(kTag, "Rt:" + std::to_string(reply->result_) + " detail:" + reply->detail_);
      // The listed results count as working communication; any other counts as lost although a
      // reply came. Only 10 takes over the power, and its clock_error_ makes each following poll
      // query until another result clears it. None of these cases touches the held time.
      switch (reply->result_) {
        case 11:
          communication_good_ = true;
          control_needed_ = false;
          clock_error_ = false;
          break;
        case 4:
        case 5:
          communication_good_ = true;
          control_needed_ = true;
          clock_error_ = false;
          break;
        case 10:
          power = reply->target_power_;
          communication_good_ = true;
          control_needed_ = true;
          clock_error_ = true;
          break;
        default:
          communication_good_ = false;
          control_needed_ = false;
          clock_error_ = false;
          break;
      }
    }
    // Copied while locked so that the manager call and the log line below run without mutex_.
    communication = communication_good_;
    needed = control_needed_;
    clock = clock_error_;
  }
  if (current) {
    manager->UpdateCurrentTargetPower(reply->time_, reply->result_, true, reply->target_power_);
  } else {
    manager->UpdateNextTargetPower(reply->time_, reply->result_, true, reply->target_power_);
  }
  VELK_LOG_V(kTag,
             Poco::format("%s com:%b, need:%b, clock:%b", name, communication, needed, clock));
}

// Runs once after both queries, which write the same communication flag, so a poll changes the
// count at most once.
void OutputControlRs485DeviceManager::UpdateVelkocdErrorCount() {
  bool communication = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    communication = communication_good_;
  }
  if (communication) {
    OutputControlManager::GetInstance()->ClearVelkocdErrorCount();
  } else {
    OutputControlManager::GetInstance()->SetVelkocdErrorCount();
  }
}

void OutputControlRs485DeviceManager::TargetPowerPolling() {
  const char name[] = "TargetPowerPolling";
  VELK_LOG_V(kTag, Trace(name));
  std::lock_guard<std::mutex> polling(polling_mutex_);
  if (stopping_) return;
  OutputControlManager* manager = OutputControlManager::GetInstance();
  bool query = false;
  bool logUpdate = false;
  // Asked first, so a pending request leads to a query even when the held times are still valid.
  if (manager->TakeTargetUpdateRequest()) {
    query = true;
    logUpdate = true;
  } else {
    // This lock covers the decision only and is gone before the queries, which lock mutex_
    // themselves.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = TimeStamp::Now();
    if (!communication_good_) {
      VELK_LOG_D(kTag, Poco::format("%s is_velkocd_com_err", std::string(name)));
      query = true;
    } else if (clock_error_) {
      VELK_LOG_D(kTag, Poco::format("%s is_clock_err", std::string(name)));
      query = true;
    } else if (!current_target_time_ || !next_target_time_) {
      VELK_LOG_D(kTag, Poco::format("%s time null", std::string(name)));
      // The start is inclusive and the end exclusive: with targets at 10:30 and 11:00, a poll at
      // 10:45 sends nothing, while one at exactly 11:00 queries and logs the update.
      query = true;
    } else if (*current_target_time_ <= *now && *now < *next_target_time_) {
      VELK_LOG_V(kTag, Poco::format("%s Target power no ud current[%s]now[%s]next[%s]",
                                    std::string(name), current_target_time_->ToCompactString(),
                                    now->ToCompactString(), next_target_time_->ToCompactString()));
    } else if (*now >= *next_target_time_) {
      query = true;
      logUpdate = true;
    }
  }
  if (query) {
    UpdateCurrentTargetPower();
    UpdateNextTargetPower();
    UpdateVelkocdErrorCount();
    if (logUpdate) {
      std::lock_guard<std::mutex> lock(mutex_);
      std::string line = "Target power update:current[";
      if (current_target_time_) line += current_target_time_->ToCompactString();
      line += "][" + Poco::format("%f", current_target_power_) + "] next[";
      if (next_target_time_) line += next_target_time_->ToCompactString();
      line += "]";
      VELK_LOG_V(kTag, line);
    }
  }
  // Both calls run on each completed poll, including those that sent no query.
  manager->UpdateExtCurrentTarget();
  manager->UpdateActiveMode();
}

void OutputControlRs485DeviceManager::ProcOutputControl() {
  const char name[] = "ProcOutputControl";
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started = started_;
  }
  if (!IsOutputControlDevice() || !started) {
    LoggerLog::W(kTag, Poco::format("%s Not OCtl disable or Not setup", std::string(name)));
    return;
  }
  bool pending = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending = capacity_pending_;
  }
  // Still set only if Setup read no stored capacity. The equipment capacity then takes its place,
  // and clearing the flag keeps later cycles from queuing it again.
  if (pending) {
    const double capacity = OutputControlManager::GetInstance()->GetEquipmentCapacity();
    StoreCapacity(capacity);
    VELK_LOG_V(kTag, Poco::format("%s set capacity:%f", std::string(name), capacity));
    std::lock_guard<std::mutex> lock(mutex_);
    certified_capacity_ = capacity;
    capacity_pending_ = false;
  }
  CheckError();
}

void OutputControlRs485DeviceManager::StoreCapacity(double capacity) {
  DaemonServices::Get().EnqueueRequest(
      new StoreCertifiedCapacityRequest(Poco::format("%f", capacity)));
}

void OutputControlRs485DeviceManager::CheckError() {
  VELK_LOG_V(kTag, Trace("CheckError"));
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = first_check_;
    first_check_ = false;
  }
  // The first call only takes over a daemon error still open in ErrorManager, with its recorded
  // time; detection and recovery start with the second call.
  if (first) {
    ErrorManager* errors = ErrorManager::GetInstance();
    if (errors->IsVelkocdErrorOpen()) {
      const StatusLogData row = errors->GetLastVelkocdError();
      std::lock_guard<std::mutex> lock(mutex_);
      errors_->RegistError(this, row.time_);
    }
    return;
  }
  // errors_ receives this object while mutex_ is held. The ErrorInformationInterface overrides
  // therefore must not lock mutex_: a call back into one that did would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (communication_good_) {
    errors_->RecoverError(this);
  } else {
    errors_->DetectError(this);
  }
}

bool OutputControlRs485DeviceManager::IsErrorNotifyTime() {
  return VaildTimeManager::GetInstance()->IsErrorValidTime(*TimeStamp::Now());
}

bool OutputControlRs485DeviceManager::IsStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

bool OutputControlRs485DeviceManager::IsCommunicationGood() {
  std::lock_guard<std::mutex> lock(mutex_);
  return communication_good_;
}

bool OutputControlRs485DeviceManager::IsControlNeeded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return control_needed_;
}

bool OutputControlRs485DeviceManager::IsClockError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_error_;
}

bool OutputControlRs485DeviceManager::IsCapacityPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_pending_;
}

// Reads 0 until Setup finds a stored capacity or ProcOutputControl adopts the equipment's.
double OutputControlRs485DeviceManager::GetCertifiedCapacity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return certified_capacity_;
}

bool OutputControlRs485DeviceManager::HasOpenError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_->HasError();
}

}  // namespace velk
