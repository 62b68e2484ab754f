#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velk {

class TimeStamp;

// One decoded value of a device as the controls take it; the references hold for the call.
struct ControlValue {
  // When the reply that carried it came.
  const std::shared_ptr<TimeStamp>& time;
  // The device's physical id ("0101").
  const std::string& device_key;
  const std::string& branch;
  double value;
  const std::string& measurement_id;
  int32_t scale;
  int32_t device_id;
  const std::string& unit;
  const std::string& name;
  // The plant's function-mode bits when the value came.
  int func_mode;
};

// A control that takes the values of the device controllers.
class ControlValueSink {
 public:
  virtual ~ControlValueSink() = default;
  // True when the control took the value.
  virtual bool TakeValue(const ControlValue& value) = 0;
};

// A sink made of a plain function, so a control's sink reaches the control only when a value
// comes.
class FunctionValueSink final : public ControlValueSink {
 public:
  using Take = bool (*)(const ControlValue& value);
  explicit FunctionValueSink(Take take) : take_(take) {}
  bool TakeValue(const ControlValue& value) override { return take_(value); }

 private:
  Take take_;
};

// The sink of a control that takes the values while the function mode has `kBit`: it hands each
// to `kTake` of the control's singleton.
template <class Control, int kBit, void (Control::*kTake)(const ControlValue&)>
ControlValueSink& FunctionModeSink() {
  static FunctionValueSink sink([](const ControlValue& value) {
    if ((value.func_mode & kBit) == 0) return false;
    (Control::GetInstance()->*kTake)(value);
    return true;
  });
  return sink;
}

// The sinks registered at start (InstallLayerSeams). A device controller hands every decoded value
// to all sinks of the measured stage, with the branch as the device gave it; a value that went
// into the summary then goes to the sinks of the summarised stage in their order until one takes
// it (branch "00" read as "01"). Registration happens before polling starts; delivery takes no
// lock.
class ControlValueSinks {
 public:
  enum class Stage { kMeasured, kSummarised };
  static constexpr int kMaxSinks = 8;

  // Adds the sink at the end of the stage; a sink already there, or one past kMaxSinks, is not
  // added. The sink is not owned and must live until the process ends.
  static void Register(Stage stage, ControlValueSink* sink);
  static void Deliver(Stage stage, const ControlValue& value);
};

}  // namespace velk
