#pragma once

#include <Poco/Mutex.h>
#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velk {

class InputContactController;
class InputContactResult;

// Drives the board's contact-input library: registers for its change notices, reads the change
// words on a 100 ms check timer, queues them with their time and hands them on a 100 ms data
// timer to the contact logic.
class DiDoController {
 public:
  // The contacts and edges the library is started for: contacts 1 to 4, both edges.
  static constexpr int kCtifStartMask = 0xF000F;

  // Registers the callback and starts the library; creates the contact logic when it started.
  DiDoController();
  // Stops the library and the timers.
  virtual ~DiDoController();
  DiDoController(const DiDoController&) = delete;
  DiDoController& operator=(const DiDoController&) = delete;

  // Starts the check timer (after 100 ms, every 100 ms) and the data timer (after 150 ms,
  // every 100 ms); each only when it does not exist yet.
  void StartTimers();
  // Removes the callback, stops the library, stops and releases the timers.
  void Stop();
  // Reads the input-contact settings of SystemSetting.xml again.
  void UdInCt();

  // Passes the changes of one queue entry to the error manager.
  void ReportContactChanges(const std::vector<std::shared_ptr<InputContactResult>>& results);

  bool IsLibraryStarted() const { return library_state_.load() == 0; }
  bool HasContactController() const { return contact_controller_ != nullptr; }

  // The library's notice that change words are waiting.
  static void OnCtifNotify(int value);

 private:
  void OnCheckTimer(Poco::Timer& timer);
  void OnDataTimer(Poco::Timer& timer);
  bool ChkCurrentDISt();
  void SetCiData(int time, const std::vector<uint32_t>& words);
  bool GetCiData(std::vector<uint32_t>* words);
  void StopLibrary();

  std::atomic<int> library_state_{-1};
  std::atomic<bool> library_stopped_{false};
  // Guards the timers.
  std::mutex timer_mutex_;
  std::unique_ptr<Poco::Timer> check_timer_;
  std::unique_ptr<Poco::Timer> data_timer_;
  // Guards the queue.
  Poco::Mutex mutex_;
  std::deque<std::pair<int, std::vector<uint32_t>>> queue_;
  std::atomic<int> data_time_{-1};
  std::unique_ptr<InputContactController> contact_controller_;

  static std::atomic<int> notified_value_;
};

}  // namespace velk
