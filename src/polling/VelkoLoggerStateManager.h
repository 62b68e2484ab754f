#pragma once

#include <Poco/Mutex.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Singleton.h"

namespace velk {

// The reverse-power-flow state record. Other subsystems read it directly: `stop_output_` tells a
// device controller whether its PCS output is stopped in a state, `state_flag_` (read through
// IsStateFlagSet) whether output control may go on in it. States run 0..3; 0 is none, 3 is a
// detection by a protection-relay contact input.
class BackwardFlowState {
 public:
  static constexpr int kStateCount = 4;
  static constexpr int32_t kStateNone = 0;
  static constexpr int32_t kStateContactInput = 3;

  BackwardFlowState() = default;
  virtual ~BackwardFlowState() = default;

  // True when `state` is a valid state index.
  static bool IsValidState(int32_t state) { return state >= 0 && state < kStateCount; }

  bool stop_output_[kStateCount] = {true, false, false, true};
  bool state_flag_[kStateCount] = {true, true, true, false};
  std::atomic<int32_t> state_{kStateNone};
};

// Holds the process-wide reverse-power-flow state: the digital I/O controller reports a tripped
// protection relay (OVGR, UPR, RPR) here, the measurement side and the controls read it, and the
// recovery path clears it. Created during the first start of measurement.
class VelkoLoggerStateManager {
  VELK_SINGLETON_DECLARE(VelkoLoggerStateManager)

 public:
  static constexpr const char* kLogTag = "VelkLStMgr";

  virtual ~VelkoLoggerStateManager();
  VelkoLoggerStateManager(const VelkoLoggerStateManager&) = delete;
  VelkoLoggerStateManager& operator=(const VelkoLoggerStateManager&) = delete;

  int32_t GetBackwardFlowState() const;
  // Stores a new state; a value outside 0..3 is refused and logged.
  void SetBackwardFlowState(int32_t value);
  // Handles a detection (value 3 from the contact inputs); 0 and invalid values change nothing.
  void DetectBackwardFlow(int32_t value);
  // Undoes the self-consumption side of a detection and resets the state to 0.
  void ClearBackwardFlow();
  // The state flag of `state`; false for a state outside 0..3.
  bool IsStateFlagSet(int32_t state) const;
  // Whether the PCS output is stopped in `state`; false for a state outside 0..3.
  bool IsStopOutput(int32_t state) const;
  // The state record, for readers of its tables.
  const BackwardFlowState& GetStateRecord() const { return *state_record_; }

 private:
  VelkoLoggerStateManager();
  // Closes the reverse-power events left open by the previous run and queues their upload.
  void ClearStateAtStart();

  std::unique_ptr<BackwardFlowState> state_record_;
  Poco::Mutex mutex_;
};

}  // namespace velk
