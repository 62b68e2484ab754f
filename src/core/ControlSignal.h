#pragma once

#include <cstdint>
#include <functional>

namespace velk {

// Tells the channel cycles that a control's output changed (a new self-consumption rate, a mode
// set up again). A cycle with nothing to do sleeps until its next due time or this signal, not
// in short steps looking for a change.
class ControlSignal {
 public:
  using Listener = std::function<void()>;
  // The listener runs on the notifying thread, must be quick and must not call back into the
  // control. Returns the key that removes it.
  static uint64_t Add(Listener listener);
  // Once it has returned the listener is neither running nor called again.
  static void Remove(uint64_t key);
  static void Notify();
};

}  // namespace velk
