/*
 * Puts a C board library behind one recursive mutex and keeps the latest analog sample for its
 * readers. A start sets the time of the first sample, each value read then refreshes the sample if
 * it is due, and a stop makes the readers return false. Arming a channel is a separate path that
 * does not depend on sampling: it loads the stop frames, sets the trigger and registers the
 * callback. That callback reports back only through a static atomic flag, which it sets without
 * taking the mutex.
 */
#include "board/AngifWrapper.h"

#include <Poco/Exception.h>

#include <exception>
#include <string>

#include "angif.h"
#include "core/GuardedRun.h"
#include "core/LoggerLog.h"
#include "core/TimeStamp.h"

namespace velk {

VELK_SINGLETON_DEFINE(AngifWrapper)

std::atomic<bool> AngifWrapper::upr_flag_{false};

namespace {

const char* const kTag = AngifWrapper::kLogTag;

std::string ChannelText(int channel) { return "[C" + std::to_string(channel) + "]"; }

}  // namespace

AngifWrapper::AngifWrapper() = default;

AngifWrapper::~AngifWrapper() = default;

bool AngifWrapper::StartGetAnalogValues() {
  // The lifecycle mutex is taken before the other one, here and in the stop; the opposite order in
  // one of them could deadlock.
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  Poco::Mutex::ScopedLock lock(mutex_);
  ClearUprFlag();
  const int ret = angif_start();
  if (ret != 0) {
    LoggerLog::E(kTag, "StartGetAnalogValues angif_start err:" + std::to_string(ret));
    // A failed start changes no state, so the result is true if an earlier start is still in
    // force.
    return acquiring_;
  }
  // A repeated start calls the library again but leaves the running sample schedule alone.
  if (!sampling_) {
    sampling_ = true;
    next_sample_ = std::chrono::steady_clock::now() + kSamplingPeriod;
    acquiring_ = true;
    VELK_LOG_V(kTag, "100ms timer thread start.");
  }
  return acquiring_;
}

bool AngifWrapper::StopGetAnalogValues() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  {
    // Readers are turned away before the library is stopped. The mutex is then released for the
    // logging, while the lifecycle mutex still keeps a start from slipping in before angif_stop.
    Poco::Mutex::ScopedLock lock(mutex_);
    acquiring_ = false;
    if (!sampling_) return true;
    sampling_ = false;
  }
  VELK_LOG_D(kTag, "StopGetAnalogValues");
  VELK_LOG_V(kTag, "100ms timer thread stop.");
  int ret = 0;
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    ret = angif_stop();
  }
  if (ret != 0) {
    // A failed stop is only logged, since sampling has already ended for the readers.
    LoggerLog::E(kTag, "StopGetAnalogValues angif_stop err:" + std::to_string(ret));
  }
  VELK_LOG_V(kTag, "angif_stop.");
  return true;
}

bool AngifWrapper::IsStarted() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return acquiring_ && sampling_;
}

void AngifWrapper::SampleWhenDue() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_sample_) return;
  // An exception ends here, so a reader still gets the value held so far instead of an error.
  GuardedCall(
      [this] {
        value_ = angif_get_value();
        value_time_ = TimeStamp::Now();
      },
      [](const std::string* text) {
        LoggerLog::E(kTag,
                     text != nullptr ? "OnSamplingTimer err:" + *text : "OnSamplingTimer err.");
      });
  // Counted from now and not from the missed due time, so a long pause is not made up: due at 100
  // ms but read at 350, the next sample is due at 450. It also moves on after a failure, which
  // spaces out the retries.
  next_sample_ = now + kSamplingPeriod;
}

bool AngifWrapper::GetValue(int32_t* value) {
  Poco::Mutex::ScopedLock lock(mutex_);
  if (!sampling_) return false;
  SampleWhenDue();
  if (value) *value = value_;
  return true;
}

bool AngifWrapper::GetValueWithTime(int32_t* value, std::shared_ptr<TimeStamp>* time) {
  Poco::Mutex::ScopedLock lock(mutex_);
  if (!sampling_) return false;
  SampleWhenDue();
  if (value) *value = value_;
  if (time) *time = value_time_;
  return true;
}

bool AngifWrapper::GetUprFlag(bool* flag) {
  Poco::Mutex::ScopedLock lock(mutex_);
  if (!sampling_) return false;
  if (flag) *flag = upr_flag_.load();
  return true;
}

void AngifWrapper::ClearUprFlag() {
  Poco::Mutex::ScopedLock lock(mutex_);
  upr_flag_.store(false);
}

bool AngifWrapper::SetFpgaCommand(int channel, const uint8_t* data, int length,
                                  std::optional<int32_t> upr) {
  const std::string prefix = ChannelText(channel);
  Poco::Mutex::ScopedLock lock(mutex_);
  // The old frames go first, before the arguments are checked, so a call refused for a missing UPR
  // value or a bad frame still leaves the channel cleared.
  int ret = angif_485_port_reset_stop_cmd(channel);
  if (ret != 0) {
    LoggerLog::E(kTag, prefix + " angif_485_port_reset_stop_cmd NG. ret:" + std::to_string(ret));
    return false;
  }
  if (!upr) {
    LoggerLog::E(kTag, prefix + " sc ang no object.");
    return false;
  }
  const int32_t uprValue = *upr;
  // The board reads `length` bytes from the frame; an empty or missing frame never reaches it.
  if (data == nullptr || length <= 0) {
    LoggerLog::E(kTag, prefix + " SetFpgaCommand frame invalid. len:" + std::to_string(length));
    return false;
  }
  for (int slot = 1; slot <= kStopFrameSlots; ++slot) {
    ret = angif_485_set_unicast(channel, slot, length, data);
    if (ret != 0) {
      LoggerLog::E(kTag, prefix + " angif_485_set_unicast NG. cnt:" + std::to_string(slot) +
                             " ret:" + std::to_string(ret));
      return false;
    }
  }
  // The trigger is set only once every slot has accepted the frame; the call takes no channel
  // number.
  ret = angif_485_set_trigger(uprValue);
  if (ret != 0) {
    LoggerLog::E(kTag, prefix + " angif_485_set_trigger NG. no:" + std::to_string(uprValue) +
                           " ret:" + std::to_string(ret));
    return false;
  }
  VELK_LOG_V(kTag, prefix + " SetFpgaCommand OK.");
  // Cleared before the callback is registered, as the other order could wipe out an event reported
  // right after registration.
  ClearUprFlag();
  angif_set_callback(&AngifWrapper::AngifFuncCallback);
  return true;
}

bool AngifWrapper::ClearFpgaCommand(int channel) {
  const std::string prefix = ChannelText(channel);
  Poco::Mutex::ScopedLock lock(mutex_);
  const int ret = angif_485_port_reset_stop_cmd(channel);
  if (ret != 0) {
    LoggerLog::E(kTag, prefix + " angif_485_port_reset_stop_cmd NG. ret:" + std::to_string(ret));
    return false;
  }
  VELK_LOG_V(kTag, prefix + " ClearFpgaCommand OK.");
  return true;
}

bool AngifWrapper::ClearFpgaCommand() {
  Poco::Mutex::ScopedLock lock(mutex_);
  const int ret = angif_485_all_reset_stop_cmd();
  if (ret != 0) {
    LoggerLog::E(kTag, "angif_485_all_reset_stop_cmd NG. no:" + std::to_string(ret));
    return false;
  }
  VELK_LOG_V(kTag, "ClearFpgaCommand OK.");
  return true;
}

void AngifWrapper::AngifFuncCallback(int32_t value) {
  // Runs on the library's thread: nothing may escape into C code.
  try {
    LoggerLog::I(kTag, "AngifFuncCallbackUPR Occur Current Value:" + std::to_string(value) + " %");
  } catch (...) {
  }
  // Stands outside the try block so that the event is recorded even if building or writing the log
  // text throws.
  upr_flag_.store(true);
}

void AngifWrapper::ResetForTest() {
  // Must run before the mutex is taken here, because the stop locks the lifecycle mutex first.
  StopGetAnalogValues();
  Poco::Mutex::ScopedLock lock(mutex_);
  value_ = 0;
  value_time_.reset();
  upr_flag_.store(false);
}

}  // namespace velk
