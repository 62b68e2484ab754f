#pragma once

#include <atomic>

namespace velk {

// The slot of an interface that a lower folder calls and a higher one installs at start
// (CoreSettings, DaemonServices, ChannelDoor, SummaryListener, SettingsPublisher): Get answers
// the installed object, or a default-constructed quiet one while none is. The object is not
// owned; installing null restores the default. Safe from any thread.
template <class Interface>
class InstalledSeam {
 public:
  static Interface& Get() {
    Interface* installed = slot_.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : QuietDefault();
  }
  static void Install(Interface* object) { slot_.store(object, std::memory_order_release); }

 private:
  static Interface& QuietDefault() {
    static Interface quiet;
    return quiet;
  }
  static inline std::atomic<Interface*> slot_{nullptr};
};

}  // namespace velk
