#pragma once

#include <Poco/Timer.h>

#include <memory>
#include <string>

namespace velk {

// Gives the supervision outside this process a sign of life: the watchdog file's modification
// time is refreshed on a timer. Also creates and deletes the watchdog stop file, which tells
// that supervision that settings editing has ended.
class Watchdog {
 public:
  // The stop file lies in a world-writable directory.
  static constexpr const char* kLogTag = "Wdog";

  Watchdog();
  virtual ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts the refresh timer (first touch after 100 ms); a second call does nothing.
  void Start();
  // Does nothing: the refreshes end when the object is released.
  void Stop();
  void DeleteStopFile();
  // (Re)creates the stop file empty, owner-only, never through a symbolic link; true on success.
  bool CreateStopFile();

 private:
  void OnTimer(Poco::Timer& timer);

  std::unique_ptr<Poco::Timer> timer_;
};

}  // namespace velk
