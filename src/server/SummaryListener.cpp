#include "server/SummaryListener.h"

#include <atomic>

namespace velk {

namespace {
SummaryListener& QuietDefault() {
  static SummaryListener listener;
  return listener;
}
std::atomic<SummaryListener*> g_installed{nullptr};
}  // namespace

SummaryListener& SummaryListener::Get() {
  SummaryListener* listener = g_installed.load(std::memory_order_acquire);
  return listener != nullptr ? *listener : QuietDefault();
}

void SummaryListener::Install(SummaryListener* listener) {
  g_installed.store(listener, std::memory_order_release);
}

}  // namespace velk
