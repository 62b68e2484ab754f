#pragma once

#include <Poco/Mutex.h>
#include <Poco/Timer.h>

#include <atomic>
#include <memory>

#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

class InputContactResult;
struct StatusLogData;

// Every ten minutes while logging runs, sends the status-log rows of the last two to three days
// that did not reach the server again: error rows as one ReceiveError list followed by their
// alert mails, contact rows through the error manager's contact-change upload.
class ErrorDataResendingManager {
  VELK_SINGLETON_DECLARE(ErrorDataResendingManager)

 public:
  // What a run does with one unsent row.
  enum class RowKind { kError, kContact, kSkipped };

  virtual ~ErrorDataResendingManager();

  // Starts the ten-minute resend timer (first run ten minutes after the start).
  void Start();
  // Stops and releases the timer; a running resend abandons its wait for the server and ends.
  void Stop();
  bool IsRunning();

  // One run: reads the unsent rows from 00:00:00 UTC two days back to five minutes ago, sends
  // the error rows that the alert policy lets through as one list, marks exactly those rows sent
  // once it is accepted and mails them, then hands the contact rows to the contact-change path.
  void ResendUnsentData();

  // Sorts a stored row: a row whose time is not "%Y-%m-%d %H:%M:%S" is skipped, a contact row
  // (level "3") gives its contact result (`contact`) unless its physical id is no contact
  // number 0 to 9, any other row is an error row. `time` receives the parsed time of a row not
  // skipped. Logs nothing.
  static RowKind ClassifyRow(const StatusLogData& row, std::shared_ptr<TimeStamp>* time,
                             std::shared_ptr<InputContactResult>* contact);

 private:
  ErrorDataResendingManager();
  void TimerCallback(Poco::Timer& timer);

  Poco::Mutex mutex_;
  std::unique_ptr<Poco::Timer> timer_;
  // Set by Stop so a run blocked on the server ends at once.
  std::atomic<bool> stop_{false};
};

}  // namespace velk
