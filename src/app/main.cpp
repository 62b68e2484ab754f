// velkd: the resident data-logger and power-controller daemon.
#include <Poco/Exception.h>
#include <malloc.h>
#include <signal.h>

#include <clocale>
#include <exception>
#include <string>

#include "app/LoggerManager.h"
#include "core/LoggerLog.h"

namespace {
// Signal 35 must never be delivered to a thread of this process; every thread inherits the
// block from the main thread.
constexpr int kBlockedSignal = 35;
}  // namespace

int main() {
#ifdef M_ARENA_MAX
  // One malloc arena for every thread. Each channel's threads would otherwise get an arena of
  // their own, and an arena keeps every page its short-lived reply work once touched: most of
  // the daemon's memory on a large plant. The threads allocate little, so sharing costs nothing.
  mallopt(M_ARENA_MAX, 1);
#endif
#ifdef M_MMAP_THRESHOLD
  // Blocks of 64 KB and more (upload documents, result sets) get pages of their own that go
  // back to the system when freed. glibc would otherwise raise this bound after the first such
  // block was freed and serve the next ones from the heap, which then stays as large as the
  // largest of them.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif
  // Until the handlers are in place a stop or power signal would end the process at once (or be
  // lost); blocked, it waits and is delivered when the mask below is set.
  sigset_t early;
  sigemptyset(&early);
  for (int signal : {SIGUSR1, SIGTERM, SIGPWR, SIGUSR2, kBlockedSignal}) sigaddset(&early, signal);
  sigprocmask(SIG_BLOCK, &early, nullptr);
  velk::LoggerLog::KeepEarlyLines();

  std::setlocale(LC_CTYPE, "");

  ::signal(SIGUSR1, velk::LoggerManager::OnSignalStop);
  ::signal(SIGTERM, velk::LoggerManager::OnSignalStop);
  ::signal(SIGPWR, velk::LoggerManager::OnSignalPowerOutage);
  ::signal(SIGUSR2, velk::LoggerManager::OnSignalPowerRecovery);
  // A peer that closes its socket early (an HTTP client, the output-control daemon) must give a
  // write error, not end the daemon.
  ::signal(SIGPIPE, SIG_IGN);

  // Before any other thread exists, so that every thread created later inherits the block.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, kBlockedSignal);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);

  velk::LoggerManager* manager = velk::LoggerManager::GetInstance();
  // A failure that escapes start-up or the main loop still ends in the orderly stop.
  try {
    manager->Start();
  } catch (const Poco::Exception& e) {
    velk::LoggerLog::F(velk::LoggerManager::kLogTag, "Start err. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    velk::LoggerLog::F(velk::LoggerManager::kLogTag, std::string("Start err. [") + e.what() + "]");
  }
  manager->Stop();
  return 0;
}
