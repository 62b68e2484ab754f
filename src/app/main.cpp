// velkd: the resident data-logger and power-controller daemon.
#include <signal.h>

#include <atomic>
#include <clocale>
#include <iostream>

#include "core/LoggerLog.h"
#include "core/StdoutLogSink.h"

namespace {
std::atomic<bool> g_running{true};
void OnStopSignal(int) { g_running = false; }
}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  velk::LoggerLog::AddSink(std::make_shared<velk::StdoutLogSink>(velk::kLogLevelD));
  velk::LoggerLog::I("LMgr", "Start AppVer:20260819_qdx");
  sigset_t none;
  sigemptyset(&none);
  while (g_running) sigsuspend(&none);
  velk::LoggerLog::I("LMgr", "Stop AppVer:20260819_qdx");
  return 0;
}
