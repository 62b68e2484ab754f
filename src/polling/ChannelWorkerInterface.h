#pragma once

namespace velk {

// What a ChannelWorker runs: one pass of a channel's cycle, the pause after it and whether the
// thread goes on.
class ChannelWorkerInterface {
 public:
  virtual ~ChannelWorkerInterface() = default;
  // One pass of the cycle.
  virtual void Execute() {}
  // False ends the thread after the current pass.
  virtual bool IsContinue() { return false; }
  // Called on the thread once its loop has ended.
  virtual void OnWorkerEnd() {}
  // The pause after a pass, in milliseconds.
  virtual int GetSleepInterval() { return 0; }
  // True when the pass had nothing to do and its pause lasts until its next due time: a
  // control's change (ControlSignal) then ends the pause early.
  virtual bool IsIdleSleep() { return false; }
};

}  // namespace velk
