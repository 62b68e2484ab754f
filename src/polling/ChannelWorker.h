#pragma once

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace velk {

class ChannelWorkerInterface;

// The cycle thread of a channel: runs a pass, sleeps one interval, then waits until the pass's
// reply handling woke it (and while it is on standby) before the following pass.
class ChannelWorker : public Poco::Runnable {
 public:
  // The interface is not owned and must outlive the thread, which is named `name`.
  explicit ChannelWorker(ChannelWorkerInterface* target, std::string name = "ChWorker");
  // Stops the thread and waits for it: nothing the thread uses is freed under it.
  ~ChannelWorker() override;
  ChannelWorker(const ChannelWorker&) = delete;
  ChannelWorker& operator=(const ChannelWorker&) = delete;

  void run() override;

  void Start();
  // Marks the pass as done; wakes the thread only while it waits for it, so a wake-up during
  // the first sleep is remembered but does not shorten it.
  void WakeUp();
  // Ends the current sleep at once.
  void Interrupt();
  void Stop();
  // Waits for the thread at most one sleep interval; true when it has ended.
  bool Join();
  // Stops the thread and waits for it, however long its pass in hand takes.
  void StopAndJoin();
  void SetStandby(bool standby);
  // Waits until the pass in hand, if any, has ended. With standby set, no pass begins after it
  // returned, so the caller may set the target's next job up. Returns at once on the thread
  // itself.
  void WaitForPassEnd();
  bool IsWaiting() const { return waiting_.load(); }
  bool IsStandby() const { return standby_.load(); }
  bool IsStarted() const { return thread_ != nullptr; }
  // True on the cycle thread itself.
  bool IsOwnThread() const;

 private:
  void RunLoop();
  int SleepInterval() const;
  // One wait while on standby, ended by the standby's end.
  void WaitStandby();

  // Plain flags in the loop's design, atomic here since other threads write them.
  std::atomic<bool> woken_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> standby_{false};
  // In a standby wait, so the standby's end wakes the thread.
  std::atomic<bool> standby_wait_{false};
  // In the first sleep of a pass that had nothing to do, so a control's change wakes it.
  std::atomic<bool> idle_sleep_{false};
  uint64_t signal_key_ = 0;
  // Held for each pass; standby_ is looked at under it before a pass begins.
  std::mutex pass_mutex_;
  std::unique_ptr<Poco::Thread> thread_;
  // A Poco thread may be joined once only.
  bool joined_ = false;
  ChannelWorkerInterface* target_;
  std::string name_;
};

}  // namespace velk
