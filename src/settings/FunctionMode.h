#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace velk {

// The plant's function mode (which control drives the PCS) and the device group that goes with
// it, worked out from the general block of SystemSetting.xml. A control that finds its settings
// unusable switches its bit off again.
class FunctionMode {
 public:
  static constexpr int kNone = 0;
  static constexpr int kScd = 1;
  static constexpr int kSca = 2;
  static constexpr int kSc = 3;
  static constexpr int kOc = 4;
  static constexpr int kOfs = 8;
  static constexpr int kOcOfs = 12;
  static constexpr int kFcr = 16;
  static constexpr int kBmc = 32;

  FunctionMode();

  // The name every log line gives a mode: "SCD", "SCA", "SC", "OC", "OFS", "OC_OFS", "FCR",
  // "BMC", and "NONE" for any other value.
  static std::string ToString(int mode);

  // Works the mode out of the loaded SystemSetting.xml; nothing changes while none is loaded.
  // Self-consumption takes the PCS over: it clears output control and fluctuation suppression in
  // the loaded settings (the file keeps them).
  void Update();
  // Clears the bits of `mask`; returns the new mode.
  int Disable(int mask);
  int Get() const { return mode_.load(); }
  std::string GetDevGroup() const;

 private:
  // Called with mutex_ held.
  void UpdateDevGroup();

  std::atomic<int> mode_{kNone};
  std::string dev_group_;
  // Guards dev_group_ and the read-modify-write of mode_.
  mutable std::mutex mutex_;
};

}  // namespace velk
