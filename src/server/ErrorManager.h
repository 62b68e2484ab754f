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

  // Time arguments are UTC; `kind` is the error record's number, which is not used here.
  void DetectError(const TimeStamp& time, const std::string& level, const std::string& physicalId,
                   const std::string& code, const std::string& detail,
                   const std::string& description, int kind, const std::string& deviceName,
                   const std::string& deviceNumber);
  // `level` is the detected level: "2" recovers as "R2", any other as "R1".
  void RecoverError(const TimeStamp& time, const std::string& level, const std::string& physicalId,
                    const std::string& code, const std::string& detail,
                    const std::string& description, int kind, const std::string& deviceName,
                    const std::string& deviceNumber);
  void DetectCommunicationError(const TimeStamp& time, const std::string& level,
                                const std::string& physicalId, const std::string& code,
                                const std::string& detail, const std::string& description, int kind,
                                const std::string& deviceName, const std::string& deviceNumber);
  // Recovers as "R7".
  void RecoverCommunicationError(const TimeStamp& time, const std::string& level,
                                 const std::string& physicalId, const std::string& code,
                                 const std::string& detail, const std::string& description,
                                 int kind, const std::string& deviceName,
                                 const std::string& deviceNumber);
  // Recovery of the output-control pseudo device: "R9".
  void RecoverErrorR9(const TimeStamp& time, const std::string& level,
                      const std::string& physicalId, const std::string& code,
                      const std::string& detail, const std::string& description, int kind,
                      const std::string& deviceName, const std::string& deviceNumber);
  // Errors of code "Unknown": their rows carry no device name or number.
  void DetectUnknownError(const TimeStamp& time, const std::string& level,
                          const std::string& physicalId, const std::string& code,
                          const std::string& detail, const std::string& description);
  void RecoverUnknownError(const TimeStamp& time, const std::string& level,
                           const std::string& physicalId, const std::string& code,
                           const std::string& detail, const std::string& description);
  // An error read from an error-notification file: uploaded whatever the policy, never mailed.
  void DetectNotificationError(const TimeStamp& time, const std::string& level,
                               const std::string& physicalId, const std::string& code,
                               const std::string& detail, const std::string& deviceName,
                               const std::string& deviceNumber);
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

 private:
  ErrorManager();

  // What one report writes and queues.
  struct Event {
    std::string line;
    std::string row_level;
    std::string mail_level;
    std::string row_device_name;
    std::string row_device_number;
    // The mail's device name when the settings do not give one ("anlg1").
    std::string mail_device_name;
    bool ask_policy = true;
    bool mail = true;
  };
  void Report(const Event& event, const TimeStamp& time, const std::string& physicalId,
              const std::string& code, const std::string& detail, const std::string& description);

  std::atomic<bool> analog_error_open_{false};
  std::atomic<bool> velkocd_error_open_{false};
  mutable std::mutex velkocd_mutex_;
  StatusLogData last_velkocd_error_;
};

}  // namespace velk
