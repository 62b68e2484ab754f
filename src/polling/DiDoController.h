#pragma once

#include <Poco/Mutex.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velk {

class InputContactController;
class InputContactResult;

// Drives the board's contact-input library: registers for its change notices, reads the change
// words on a check thread, queues them with their time and hands them on a data thread to the
// contact logic. Both threads sleep until they have work: the check thread until the library
// gives notice (or, while the library is not started, until its next start try, every 100 ms),
// the data thread until an entry is queued or the history send falls due. Records the
// protective-relay events (OVGR, RPR, UPR) in the relay-event history, sends that history to the
// server and starts the reaction to a reverse power flow.
class DiDoController {
 public:
  // The contacts and edges the library is started for: contacts 1 to 4, both edges.
  static constexpr int kCtifStartMask = 0xF000F;
  // Data ticks (about a minute) after which unsent relay events are sent again.
  static constexpr int kHistorySendTicks = 600;
  // The length of one data tick and of the pause between two start tries of the library.
  static constexpr std::chrono::milliseconds kTickPeriod{100};
  // A relay detection older than this many seconds than the last event of its kind is dropped.
  static constexpr int kRelayEventToleranceSeconds = 10;
  // The reverse-power-flow state of a detection on the contact inputs.
  static constexpr int kBackwardFlowContactInput = 3;

  // Registers the callback and starts the library; creates the contact logic when it started.
  DiDoController();
  // Stops the library and both threads.
  virtual ~DiDoController();
  DiDoController(const DiDoController&) = delete;
  DiDoController& operator=(const DiDoController&) = delete;

  // Starts the check thread and the data thread (whose first pass comes after 150 ms); each
  // only when it does not exist yet.
  void StartTimers();
  // Removes the callback, stops the library, ends and joins both threads.
  void Stop();
  // Reads the input-contact settings of SystemSetting.xml again.
  void UdInCt();

  // Passes the changes of one queue entry to the error manager.
  void ReportContactChanges(const std::vector<std::shared_ptr<InputContactResult>>& results);
  // A relay (kind 1 OVGR, 2 RPR, 3 UPR) switched on the contacts: records it at the time of the
  // queue entry being processed and sends the history; an UPR reaches self-consumption control.
  void OvgrUprRprContactInputChanged(bool on, int kind);
  // A relay switch reported by the analog self-consumption control: recorded at the current
  // time; an UPR that opens starts the reverse-power-flow reaction.
  void OvgrUprRprContactChanged(bool on, int kind);
  // Zero output and the reverse-power-flow state of the contact inputs.
  void DetectBackwardProc();
  // An on switch inserts an open event, an off switch closes the open events of the kind.
  void RecordRelayEvent(int kind, bool on);
  void RecordRelayEventAtDataTime(int kind, bool on);
  // Asks the server link to send every unsent relay event.
  void SendRelayHistory();

  // One pass of each thread. The check tick answers false when it had to stop the library (its
  // own thread must then end too). A data tick counts one tick towards the history send.
  bool RunCheckTick();
  void RunDataTick() { RunDataPass(1); }

  bool IsLibraryStarted() const { return library_state_.load() == 0; }
  bool HasContactController() const { return GetContactController() != nullptr; }
  std::shared_ptr<InputContactController> GetContactController() const;
  int GetBackwardFlowState() const { return backward_flow_state_.load(); }
  // Epoch seconds of the queue entry being processed; -1 between entries.
  int GetDataTime() const { return data_time_.load(); }
  // Epoch seconds of the last event recorded at a data time for the kind (0 before any).
  int GetLastRelayEventTime(int kind);

  // The library's notice that change words are waiting.
  static void OnCtifNotify(int value);

 private:
  void CheckLoop();
  void DataLoop();
  // Due times are monotonic microseconds of the installed Clock, so a test's clock drives the
  // start tries and the history send as it drives the rest of polling.
  // Sleeps until the check thread has work; false when it is to end.
  bool WaitForCheckWork(int64_t retryAt);
  // Sleeps until `until` or, with `forEntry`, until an entry is queued; false when the data
  // thread is to end.
  bool WaitForData(int64_t until, bool forEntry);
  // Drains the queue, then counts `ticks` data ticks towards the history send.
  void RunDataPass(int ticks);
  // Ends and joins the data thread (the check thread's stop).
  void StopDataThread();
  // Creates the contact logic, starting from the contacts as the board has them now.
  void CreateContactController();
  bool ChkCurrentDISt();
  void SetCiData(int time, const std::vector<uint32_t>& words);
  bool GetCiData(std::vector<uint32_t>* words);
  void StopLibrary();
  void InsertRelayEvent(int kind, const std::string& date);
  void CloseRelayEvents(int kind, std::time_t time);

  std::atomic<int> library_state_{-1};
  std::atomic<bool> library_stopped_{false};
  std::atomic<int> backward_flow_state_{0};
  // Guards the thread objects.
  std::mutex thread_mutex_;
  std::thread check_thread_;
  std::thread data_thread_;
  // Guarded by notice_mutex_.
  bool check_stop_ = false;
  // Guards the queue and the data thread's stop request.
  Poco::Mutex mutex_;
  std::condition_variable_any data_wake_;
  bool data_stop_ = false;
  std::deque<std::pair<int, std::vector<uint32_t>>> queue_;
  std::atomic<int> data_time_{-1};
  // Guards the contact logic's pointer: it may be created on the check thread when the
  // library starts late.
  mutable std::mutex controller_mutex_;
  std::shared_ptr<InputContactController> contact_controller_;
  std::atomic<int> tick_counter_{0};
  // Guards the last relay-event times; the data tick and the analog control both record.
  std::mutex relay_mutex_;
  std::map<int, int> last_relay_event_times_;

  static std::atomic<int> notified_value_;
  // Wake the check threads on a notice; the library's callback carries no context.
  static std::mutex notice_mutex_;
  static std::condition_variable notice_wake_;
};

}  // namespace velk
