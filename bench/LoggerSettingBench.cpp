// Typed LoggerSetting.xml getters read from many threads at once, as the channels, control
// timers and log drains do.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "BenchRoot.h"
#include "core/RootPath.h"
#include "settings/LoggerSettingXmlManager.h"

namespace {

// The manager loads (and creates its file) under a temporary root, never under the real one.
velk::LoggerSettingXmlManager* Manager() {
  static std::once_flag once;
  std::call_once(once, [] {
    velk::bench::MakeTemporaryRoot("bench");
    velk::LoggerSettingXmlManager::GetInstance();
  });
  return velk::LoggerSettingXmlManager::GetInstance();
}

void BM_GetIntSetting(benchmark::State& state) {
  velk::LoggerSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetStepControlSendInterval());
}

void BM_GetRoundedRealSetting(benchmark::State& state) {
  velk::LoggerSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetOutputFluctuationSuppressionKp());
}

void BM_GetTextSetting(benchmark::State& state) {
  velk::LoggerSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetComSocketPath());
}

void BM_GetPathSetting(benchmark::State& state) {
  velk::LoggerSettingXmlManager* manager = Manager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->GetEMSSchedulePath());
}

// A mix of the getters a polling cycle and a control tick read.
void BM_GetMixedSettings(benchmark::State& state) {
  velk::LoggerSettingXmlManager* manager = Manager();
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager->GetLogLevel());
    benchmark::DoNotOptimize(manager->GetRestartInterval());
    benchmark::DoNotOptimize(manager->GetOutputFluctuationSuppressionTimeWaitPcs());
    benchmark::DoNotOptimize(manager->GetSelfConsumptionAnalogMonitoringSendProhibitedTime());
    benchmark::DoNotOptimize(manager->GetEnableLogBufferedIO());
  }
  state.SetItemsProcessed(state.iterations() * 5);
}

BENCHMARK(BM_GetIntSetting)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_GetRoundedRealSetting)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_GetTextSetting)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_GetPathSetting)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_GetMixedSettings)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
