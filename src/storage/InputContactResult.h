#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

class PVXMLElement;

// One contact-input change or power event, held by shared pointer. Its text form is "ON" or
// "OFF", followed by "-DOWN" for a power event; a power-off record is contact 0, on, power
// event, a power-on record contact 0, off, power event.
class InputContactResult {
 public:
  // Takes the time of its construction; the given time is not kept.
  InputContactResult(int contactNumber, bool on, const TimeStamp& time, bool powerEvent);
  InputContactResult(int contactNumber, bool on, const std::shared_ptr<TimeStamp>& time,
                     bool powerEvent);
  // A power event or a plain change, stamped now, without code.
  InputContactResult(int contactNumber, bool on, bool powerEvent);
  // A contact change with its relay code ("" for a plain contact), stamped now.
  InputContactResult(int contactNumber, bool on, const std::string& code);
  InputContactResult(int contactNumber, bool on, const char* code)
      : InputContactResult(contactNumber, on, std::string(code ? code : "")) {}
  // Rebuilds a stored record: the state text is "ON" or "OFF", optionally followed by "-DOWN"
  // for a power event (anything else gives off, and an empty text off without power event);
  // the time is copied (an empty one gives now).
  InputContactResult(int contactNumber, const std::string& stateText, const TimeStamp& time,
                     const std::string& code);
  InputContactResult(int contactNumber, const std::string& stateText,
                     const std::shared_ptr<TimeStamp>& time, const std::string& code);
  // Without these, two text literals would convert to bool and pick the power-event form.
  InputContactResult(int contactNumber, const char* stateText, const TimeStamp& time,
                     const char* code)
      : InputContactResult(contactNumber, std::string(stateText ? stateText : ""), time,
                           std::string(code ? code : "")) {}
  InputContactResult(int contactNumber, const char* stateText,
                     const std::shared_ptr<TimeStamp>& time, const char* code)
      : InputContactResult(contactNumber, std::string(stateText ? stateText : ""), time,
                           std::string(code ? code : "")) {}
  virtual ~InputContactResult();

  // "ON" or "OFF", then "-DOWN" for a power event.
  std::string ToString() const;
  // The text of a power event in the given state.
  static std::string GetStateText(bool on);
  // The connection record of a contact-change message.
  std::shared_ptr<PVXMLElement> ToConnectionRecordElements() const;

  int GetNo() const { return no_; }
  bool GetState() const { return on_; }
  const TimeStamp& GetTime() const { return time_; }
  bool IsPowerOutage() const { return power_outage_; }
  const std::string& GetName() const { return code_; }

 private:
  int no_;
  bool on_;
  TimeStamp time_;
  bool power_outage_;
  std::string code_;
};

}  // namespace velk
