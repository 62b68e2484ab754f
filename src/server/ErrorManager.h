#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Request.h"
#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "storage/StatusLogData.h"

namespace velk {

class InputContactResult;

// The one entry through which errors, recoveries and contact changes of the plant become
// records: each event is written to the status log first; then, when the alert policy of its
// level allows, its upload and its alert mail are queued on the program-wide request channel.
// A row stays unsent until the server has accepted it. Its only state are the open-error flags the
// controls read (analog input, output-control daemon); safe from any thread.
class ErrorManager {
  VELK_SINGLETON_DECLARE(ErrorManager)

 public:
  using ContactList = std::vector<std::shared_ptr<InputContactResult>>;

  // Texts longer than this many characters are cut before they are stored, sent or logged.
  static constexpr std::size_t kMaxTextLength = 255;

  // Uploads one status-log row as a "ReceiveError" command and marks it sent when the server
  // accepts it.
  class SendErrorLogRequest : public Request {
   public:
    SendErrorLogRequest(std::string physicalId, std::string level, std::string code,
                        std::shared_ptr<TimeStamp> time, std::string deviceName,
                        std::string deviceNumber);
    void Execute() override;

   private:
    std::string physical_id_;
    std::string level_;
    std::string code_;
    std::shared_ptr<TimeStamp> time_;
    std::string device_name_;
    std::string device_number_;
  };

  // Sends one alert mail when the link is up and the mail policy of its level allows it.
  class SendSendLoggerAlertMailRequest : public Request {
   public:
    SendSendLoggerAlertMailRequest(std::string level, std::string code, std::string description,
                                   std::string pcsName, std::string deviceName,
                                   std::string contactNumber, std::string contactName, bool force);
    void Execute() override;

   private:
    std::string level_;
    std::string code_;
    std::string description_;
    std::string pcs_name_;
    std::string device_name_;
    std::string contact_number_;
    std::string contact_name_;
    bool force_;
  };

  // Uploads contact changes and power events as one "OutputContactChanged" command; on success
  // exactly the listed rows are marked sent.
  class SendInputContactChangeRequest : public Request {
   public:
    explicit SendInputContactChangeRequest(ContactList list);
    void Execute() override;

   private:
    ContactList list_;
  };

  virtual ~ErrorManager();

  // The kinds of report. Each writes its row to the status log and, when the alert policy of the
  // row's level allows, queues the row's upload and an alert mail:
  // - kDetect, kDetectCommunication, kDetectUnknown: the row has the given level;
  // - kRecover: "2" recovers as "R2", any other level as "R1";
  // - kRecoverCommunication: "R7"; kRecoverR9 (the output-control pseudo device): "R9";
  // - kRecoverUnknown: the given level;
  // - kDetectNotification (read from an error-notification file): uploaded whatever the policy,
  //   never mailed.
  // The communication kinds mail the analog input as "anlg1".
  enum class EventKind {
    kDetect,
    kRecover,
    kDetectCommunication,
    kRecoverCommunication,
    kRecoverR9,
    kDetectUnknown,
    kRecoverUnknown,
    kDetectNotification,
  };
  // One report. The time is UTC; the texts are cleaned (CleanText) before anything is stored,
  // sent or logged. Errors of code "Unknown" carry no device name or number, notification errors
  // no description.
  struct ErrorEvent {
    EventKind kind;
    TimeStamp time;
    std::string level;
    std::string physical_id;
    std::string code;
    std::string detail;
    std::string description;
    std::string device_name;
    std::string device_number;
  };
  void Report(const ErrorEvent& event);

  // With `storeStatusLog`, writes one row of level "3" per record; then queues the upload of the
  // whole list and one alert mail per record (forced for power events).
  void InputContactChange(const ContactList& list, bool storeStatusLog);
  // Error (true) or recovery of the analog input: level "7"/"R7", physical id "0000", code "8",
  // device "anlg1".
  void SetAnalogError(bool error, const std::string& detail);
  // Whether the alert settings ask for the level to be notified; "7", "R7" and unknown levels
  // never are.
  bool IsNotifyTarget(const std::string& level);

  // Raises a system error of the logger itself: level "8", code = the kind, physical id = the
  // logger id of SystemSetting.xml, or the board serial when that is empty.
  void RaiseSystemError(const std::string& kind, const std::string& detail = std::string());
  // Makes the system-error manager raise its first reports through this manager.
  static void InstallSystemErrorRaise();

  // ---- Open errors the controls read ----
  // Whether the analog input's error is open: set by SetAnalogError and by logging's start,
  // which reads the errors the previous run left open.
  bool IsAnalogErrorOpen() const { return analog_error_open_.load(); }
  void SetAnalogErrorOpen(bool open) { analog_error_open_ = open; }
  // Whether an error of the output-control daemon (level "9") is open, and the last of them.
  bool IsVelkocdErrorOpen() const { return velkocd_error_open_.load(); }
  StatusLogData GetLastVelkocdError() const;
  // Stores what logging's start found; without `last` the last error stays as it was.
  void SetVelkocdErrorOpen(bool open, const StatusLogData* last);

  // A text from a device or the notification bridge as it may be stored, sent and logged:
  // control characters dropped, at most kMaxTextLength characters (UTF-8 sequences kept
  // whole).
  static std::string CleanText(const std::string& text);
  // The level a recovery of an error of `level` is reported at: "R2" for "2", "R1" for any
  // other.
  static const std::string& RecoveryLevel(const std::string& level);

 private:
  ErrorManager();

  std::atomic<bool> analog_error_open_{false};
  std::atomic<bool> velkocd_error_open_{false};
  mutable std::mutex velkocd_mutex_;
  StatusLogData last_velkocd_error_;
};

}  // namespace velk
