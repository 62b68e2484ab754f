#include "core/DaemonServices.h"

#include <atomic>

#include "core/Request.h"

namespace velk {

namespace {
DaemonServices& QuietDefault() {
  static DaemonServices services;
  return services;
}
std::atomic<DaemonServices*> g_installed{nullptr};
}  // namespace

void DaemonServices::EnqueueRequest(Request* request) {
  if (request != nullptr) request->release();
}

DaemonServices& DaemonServices::Get() {
  DaemonServices* services = g_installed.load(std::memory_order_acquire);
  return services != nullptr ? *services : QuietDefault();
}

void DaemonServices::Install(DaemonServices* services) {
  g_installed.store(services, std::memory_order_release);
}

}  // namespace velk
