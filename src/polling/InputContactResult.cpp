/*
 * Holds the state of one input contact and renders it as text or as a connection-record element.
 * The two constructors that take a time delegate to the one without it, so number, state and
 * outage flag are set in one place. The constructor that takes a code leaves the outage flag
 * false.
 */
#include "polling/InputContactResult.h"

#include "messages/ConnectionRecordElement.h"

namespace velk {

namespace {
const char kOn[] = "ON";
const char kOff[] = "OFF";
const char kDown[] = "DOWN";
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

InputContactResult::~InputContactResult() = default;

// An "on" result gives "ON", or "ON-DOWN" when the outage flag is set.
std::string InputContactResult::ToString() const {
  std::string text = on_ ? kOn : kOff;
  if (power_outage_) text += std::string("-") + kDown;
  return text;
}

// Unlike ToString, the suffix here is unconditional: false gives "OFF-DOWN".
std::string InputContactResult::GetStateText(bool on) {
  return std::string(on ? kOn : kOff) + "-" + kDown;
}

std::shared_ptr<PVXMLElement> InputContactResult::ToConnectionRecordElements() const {
  return std::make_shared<ConnectionRecordElement>(
      on_ ? 1 : 0, no_, std::make_shared<TimeStamp>(time_), power_outage_);
}

}  // namespace velk
