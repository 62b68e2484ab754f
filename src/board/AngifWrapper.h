#pragma once

#include <Poco/Mutex.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Singleton.h"

namespace velk {

class TimeStamp;

// The analog-input board library (libangif) as the daemon uses it: a 100 ms sampling of the
// analog value, the UPR callback and its flag, and the RS485 stop frames armed with the
// analog trigger. Every library call is made under the wrapper's mutex.
//
// The sample is taken on demand: a reader finds a sample at most 100 ms old, as a 100 ms
// sampling tick would give it, but nothing wakes while nobody reads. The first sample is due
// 100 ms after the start; until then a reader gets the value as it was (0 at first).
class AngifWrapper {
  VELK_SINGLETON_DECLARE(AngifWrapper)

 public:
  static constexpr const char* kLogTag = "AngifW";
  static constexpr long kSamplingPeriodMs = 100;
  static constexpr std::chrono::milliseconds kSamplingPeriod{kSamplingPeriodMs};
  static constexpr int kStopFrameSlots = 5;

  virtual ~AngifWrapper();

  // Starts the library and the sampling; the acquiring flag.
  bool StartGetAnalogValues();
  // Stops the sampling and the library; always true.
  bool StopGetAnalogValues();
  // True while sampling runs.
  bool IsStarted();

  // False while no sampling runs (the out values are left alone); otherwise the last sample,
  // taken anew when it is 100 ms old or older.
  bool GetValue(int32_t* value);
  // As GetValue, also the time of the last sample (null before the first one).
  bool GetValueWithTime(int32_t* value, std::shared_ptr<TimeStamp>* time);
  // False while no sampling runs; otherwise the UPR flag.
  bool GetUprFlag(bool* flag);
  void ClearUprFlag();

  // Arms the stop frames of an RS485 channel: the frame in every slot, the UPR value of the
  // analog self-consumption control as trigger, and the UPR callback. Without a UPR value (no
  // analog control) the channel is only cleared and false returned.
  bool SetFpgaCommand(int channel, const uint8_t* data, int length,
                      std::optional<int32_t> uprValue);
  // Disarms every channel.
  bool ClearFpgaCommand();
  // Disarms one channel; the frames of the other channels stay armed.
  bool ClearFpgaCommand(int channel);

  // The callback handed to the library; runs on a thread of the library.
  static void AngifFuncCallback(int32_t value);

  // Stops sampling and forgets the last sample and the UPR flag, as at process start.
  void ResetForTest();

 private:
  AngifWrapper();
  // Under the mutex, while sampling runs: reads the library when the sample is due.
  void SampleWhenDue();

  bool acquiring_ = false;
  int32_t value_ = 0;
  std::shared_ptr<TimeStamp> value_time_;
  // True while sampling runs (from a successful start until the stop).
  bool sampling_ = false;
  // When the next sample is due; the sampling's own time, like the tick it stands for.
  std::chrono::steady_clock::time_point next_sample_;
  // Recursive: StartGetAnalogValues and SetFpgaCommand clear the UPR flag while holding it.
  Poco::Mutex mutex_;
  // Keeps a start and a stop from interleaving; a reader never takes it.
  std::mutex lifecycle_mutex_;

  // Set by the library's callback, which carries no context.
  static std::atomic<bool> upr_flag_;
};

}  // namespace velk
