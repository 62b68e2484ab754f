#include "core/CoreSettings.h"

#include <atomic>

namespace velk {

namespace {
CoreSettings& QuietDefault() {
  static CoreSettings settings;
  return settings;
}
std::atomic<CoreSettings*> g_installed{nullptr};
}  // namespace

CoreSettings& CoreSettings::Get() {
  CoreSettings* settings = g_installed.load(std::memory_order_acquire);
  return settings != nullptr ? *settings : QuietDefault();
}

void CoreSettings::Install(CoreSettings* settings) {
  g_installed.store(settings, std::memory_order_release);
}

}  // namespace velk
