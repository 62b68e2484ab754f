// Log lines per second through the log facade from 1, 4 and 16 threads, with Logger.log and
// InfoLogger.log draining and rotating on their timers, and the caller's p99 latency.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "BenchRoot.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SettingsForCore.h"

namespace {

// A private root for the run, set up once before the first measurement.
void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    velk::bench::MakeTemporaryRoot("logbench");
    velk::SettingsForCore::Install();
    auto* settings = velk::LoggerSettingXmlManager::GetInstance();
    // Small files, so the drains rotate often while the callers log.
    settings->SetValue("LoggerLogMaxFileSize", "256KB");
    settings->SetValue("InfoLogMaxFileSize", "256KB");
    settings->SetValue("LoggerLogMaxRollIndex", "4");
    settings->SetValue("InfoLogMaxRollIndex", "4");
    // Standard output would measure the terminal, not the log path.
    velk::LogFileOutput::SetStdoutEcho(false);
    velk::LoggerLog::Init();
    // The logs close before the root goes: exit handlers run in reverse order.
    std::atexit([] { velk::LoggerLog::Close(); });
  });
}

void BM_LogLine(benchmark::State& state) {
  SetUpOnce();
  const std::string tag = "Bench";
  const std::string message =
      "ReceiveValue dev:0105 branch:1 valueId:1001 value:123.456 scale:-3 status:0";
  std::vector<uint32_t> latencies;
  latencies.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    velk::LoggerLog::I(tag, message);
    const auto end = std::chrono::steady_clock::now();
    if (latencies.size() < latencies.capacity()) {
      latencies.push_back(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (!latencies.empty()) {
    const size_t index = latencies.size() * 99 / 100;
    std::nth_element(latencies.begin(), latencies.begin() + index, latencies.end());
    state.counters["p99_ns"] =
        benchmark::Counter(latencies[index], benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->MinTime(1.0);

// A line below the threshold: the cost of a call that nobody takes.
void BM_RejectedLine(benchmark::State& state) {
  SetUpOnce();
  const std::string tag = "Bench";
  const std::string message = "never formatted";
  for (auto _ : state) {
    VELK_LOG_V(tag, message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RejectedLine)->Threads(1)->Threads(16)->UseRealTime();

// The pieces of a typical per-value D line; put together they make a 200-character message.
struct DebugLineParts {
  std::string device = "PCS-0105-NORTH-ARRAY";
  int branch = 12;
  int valueId = 100123;
  double value = 123456.789;
  std::string unit = "kWh";
  std::string note =
      "received from the communication daemon in block 42 of the polling cycle; status normal, "
      "scale -3, unit checked ok";
};

std::string DebugLineText(const DebugLineParts& p) {
  return "ReceiveValue dev:" + p.device + " branch:" + std::to_string(p.branch) +
         " valueId:" + std::to_string(p.valueId) + " value:" + std::to_string(p.value) + " " +
         p.unit + " " + p.note;
}

// A D line while D is off, in the lazy form every D call uses: the message is never built.
// The goal is under 20 ns a call.
void BM_DisabledDebugLineLazy(benchmark::State& state) {
  SetUpOnce();
  velk::LoggerLog::SetLogLevel(velk::kLogLevelI);
  const std::string tag = "Bench";
  DebugLineParts parts;
  for (auto _ : state) {
    VELK_LOG_D(tag, DebugLineText(parts));
    benchmark::DoNotOptimize(parts);
  }
  state.counters["message_chars"] = static_cast<double>(DebugLineText(parts).size());
  state.SetItemsProcessed(state.iterations());
  velk::LoggerLog::SetLogLevel(velk::kLogLevelD);  // as LoggerSetting.xml sets it by default
}
BENCHMARK(BM_DisabledDebugLineLazy);

// The same line through the eager call, for comparison: the message is built and dropped.
void BM_DisabledDebugLineEager(benchmark::State& state) {
  SetUpOnce();
  velk::LoggerLog::SetLogLevel(velk::kLogLevelI);
  const std::string tag = "Bench";
  DebugLineParts parts;
  for (auto _ : state) {
    velk::LoggerLog::Log(velk::kLogLevelD, tag, DebugLineText(parts));
    benchmark::DoNotOptimize(parts);
  }
  state.counters["message_chars"] = static_cast<double>(DebugLineText(parts).size());
  state.SetItemsProcessed(state.iterations());
  velk::LoggerLog::SetLogLevel(velk::kLogLevelD);  // as LoggerSetting.xml sets it by default
}
BENCHMARK(BM_DisabledDebugLineEager);

}  // namespace
