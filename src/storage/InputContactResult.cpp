/*
 * Holds one contact change or power event and converts it to and from its stored text.
 * Constructors taking a bool state leave the time at its default, while those taking a state text
 * parse it and keep the given time. ToString writes the form that parsing reads back, and
 * ToConnectionRecordElements passes everything but the code to a message element.
 */
#include "storage/InputContactResult.h"

#include "messages/ConnectionRecordElement.h"

namespace velk {

namespace {
const char kOn[] = "ON";
const char kOff[] = "OFF";
const char kDown[] = "DOWN";
const char kSeparator = '-';
}  // namespace

InputContactResult::InputContactResult(int contactNumber, bool on, const TimeStamp& /*time*/,
                                       bool powerEvent)
    : InputContactResult(contactNumber, on, powerEvent) {}

InputContactResult::InputContactResult(int contactNumber, bool on,
                                       const std::shared_ptr<TimeStamp>& /*time*/, bool powerEvent)
    : InputContactResult(contactNumber, on, powerEvent) {}

InputContactResult::InputContactResult(int contactNumber, bool on, bool powerEvent)
    : no_(contactNumber), on_(on), power_outage_(powerEvent) {}

InputContactResult::InputContactResult(int contactNumber, bool on, const std::string& code)
    : no_(contactNumber), on_(on), power_outage_(false), code_(code) {}

InputContactResult::InputContactResult(int contactNumber, const std::string& stateText,
                                       const TimeStamp& time, const std::string& code)
    : no_(contactNumber), on_(false), time_(time), power_outage_(false), code_(code) {
  // The text splits at '-' into the state word and, for a power event, "DOWN".
  const std::string::size_type separator = stateText.find(kSeparator);
  // Without a separator, substr takes the whole text. The match is exact, so "on" gives off.
  on_ = stateText.substr(0, separator) == kOn;
  if (separator != std::string::npos) {
    // In "ON-DOWN" the separator is at 2 and the second word starts at 3. A further '-' ends that
    // word, so "ON-DOWN-X" is a power event too.
    const std::string::size_type next = stateText.find(kSeparator, separator + 1);
    const std::string second = stateText.substr(
        separator + 1, next == std::string::npos ? std::string::npos : next - separator - 1);
    power_outage_ = second == kDown;
  }
}

InputContactResult::InputContactResult(int contactNumber, const std::string& stateText,
                                       const std::shared_ptr<TimeStamp>& time,
                                       const std::string& code)
    : InputContactResult(contactNumber, stateText, time ? *time : TimeStamp(), code) {}

InputContactResult::~InputContactResult() = default;

std::string InputContactResult::ToString() const {
  std::string text = on_ ? kOn : kOff;
  // The separator becomes a string first, because adding a char to kDown would move a pointer
  // instead of joining text.
  if (power_outage_) text += std::string(1, kSeparator) + kDown;
  return text;
}

std::string InputContactResult::GetStateText(bool on) {
  return std::string(on ? kOn : kOff) + kSeparator + kDown;
}

std::shared_ptr<PVXMLElement> InputContactResult::ToConnectionRecordElements() const {
  // The element gets its own copy of the time, independent of this record's lifetime.
  return std::make_shared<ConnectionRecordElement>(
      on_ ? 1 : 0, no_, std::make_shared<TimeStamp>(time_), power_outage_);
}

}  // namespace velk
