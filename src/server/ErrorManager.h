#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

class InputContactResult;

// The one entry through which errors, recoveries and contact changes of the plant become
// records: each event is written to the status log, and contact changes are queued for the
// server on the program-wide request channel. It also raises the logger's own system errors.
class ErrorManager {
  VELK_SINGLETON_DECLARE(ErrorManager)

 public:
  using ContactList = std::vector<std::shared_ptr<InputContactResult>>;

  virtual ~ErrorManager();

  // Logs the detection and writes its status-log row.
  void DetectError(const TimeStamp& time, const std::string& level, const std::string& physicalId,
                   const std::string& code, const std::string& detail,
                   const std::string& description, int kind, const std::string& deviceName,
                   const std::string& deviceNumber);
  // Logs the recovery and writes its row of level "R2" (detected "2") or "R1".
  void RecoverError(const TimeStamp& time, const std::string& level, const std::string& physicalId,
                    const std::string& code, const std::string& detail,
                    const std::string& description, int kind, const std::string& deviceName,
                    const std::string& deviceNumber);
  // Communication error of a device and its recovery (row level "R7").
  void DetectCommunicationError(const TimeStamp& time, const std::string& level,
                                const std::string& physicalId, const std::string& code,
                                const std::string& detail, const std::string& description, int kind,
                                const std::string& deviceName, const std::string& deviceNumber);
  void RecoverCommunicationError(const TimeStamp& time, const std::string& level,
                                 const std::string& physicalId, const std::string& code,
                                 const std::string& detail, const std::string& description,
                                 int kind, const std::string& deviceName,
                                 const std::string& deviceNumber);
  // The unknown error of an operation and its recovery; the rows carry no device fields.
  void DetectUnknownError(const TimeStamp& time, const std::string& level,
                          const std::string& physicalId, const std::string& code,
                          const std::string& detail, const std::string& description);
  void RecoverUnknownError(const TimeStamp& time, const std::string& level,
                           const std::string& physicalId, const std::string& code,
                           const std::string& detail, const std::string& description);
  // Whether errors of the level are notified: the device error, contact, status, system and
  // output-control levels are; communication errors ("7", "R7") and unknown levels are not.
  bool IsNotifyTarget(const std::string& level);
  // With `storeStatusLog`, writes one row of level "3" per record; then queues the report of
  // the whole list to the server.
  void InputContactChange(const ContactList& list, bool storeStatusLog);

  // Raises a system error of the logger itself: level "8", code = the kind, physical id = the
  // logger id of SystemSetting.xml, or the board serial when that is empty.
  void RaiseSystemError(const std::string& kind, const std::string& detail = std::string());
  // Makes the system-error manager raise its first reports through this manager.
  static void InstallSystemErrorRaise();

 private:
  ErrorManager();
};

}  // namespace velk
