// The 100 ms control tick of fluctuation suppression, measured while another thread flushes the
// output-control history into its store and writes the battery file every round, as the write
// timer and the summary do beside the control timer; the tick with its battery step beside a
// full NOD window judged by every combined-output meter reception; and the per-second insert of
// one combined power sample. Counters: p50, p99 and max in microseconds. Files go under
// VELK_ROOT when it is set, else under a fresh temporary root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchRoot.h"
#include "angif_sim.h"
#include "board/AngifWrapper.h"
#include "core/Clock.h"
#include "core/LogFileOutput.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/LayerSeams.h"
#include "storage/CombinedPowerHistoryDatabase.h"
#include "storage/OCHistoryDatabase.h"

namespace {

using velk::OutputFluctuationSuppressionControl;

void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    velk::bench::UseRootOrTemporary("ofsbench");
    velk::LogFileOutput::SetStdoutEcho(false);
  });
}

void BM_OfsTickWhileFilesAreWritten(benchmark::State& state) {
  // The controls, summaries and channels wired as the daemon wires them.
  velk::InstallLayerSeams();
  SetUpOnce();
  auto* ofs = OutputFluctuationSuppressionControl::GetInstance();
  auto block = std::make_shared<velk::XmlDataGeneralOutputFluctuationSuppression>(
      velk::XmlNode("outputFluctuationSuppression"));
  block->enabled_ = true;
  ofs->SetConnectedSubDeviceNames({"0101", "0102", "0103", "0104"});
  ofs->ApplySystemSetting(block);
  ofs->ReadLoggerSetting();
  ofs->InitCalculation();
  ofs->SetActiveControl(true, 100.0);
  angif_sim_set_value(2400);
  auto* angif = velk::AngifWrapper::GetInstance();
  if (!angif->StartGetAnalogValues()) {
    state.SkipWithError("analog input does not start");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto* history = velk::OCHistoryDatabase::GetInstance();
    int round = 0;
    while (!stop.load()) {
      velk::OCHistoryDatabase::RowList rows;
      const std::time_t base = std::time(nullptr) - 3600;
      for (int i = 0; i < 60; ++i) {
        auto row = std::make_shared<velk::OutputControlHistoryData>();
        row->date_ = velk::TimeStamp(base + round * 60 + i).Format("%Y-%m-%d %H:%M:%S");
        row->rate_ = (round + i) % 100;
        rows.push_back(row);
      }
      history->InsertOutputControlHistory(rows);
      ofs->SetDeviceData("0101", "753102", 0.1 * (round % 50), 0, "BATT(t-1)");
      ofs->WriteBattDataFile();
      ++round;
    }
  });

  std::vector<double> micros;
  micros.reserve(100000);
  Poco::Timer timer;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    ofs->OnTimer100ms(timer);
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  stop = true;
  writer.join();
  angif->StopGetAnalogValues();

  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    if (micros.empty()) return 0.0;
    return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
}
BENCHMARK(BM_OfsTickWhileFilesAreWritten)->Iterations(20000)->UseRealTime();

// p50, p99 and max of the samples, in microseconds, as counters with the given prefix.
void Percentiles(benchmark::State& state, std::vector<double>& micros, const std::string& prefix) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    if (micros.empty()) return 0.0;
    return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))];
  };
  state.counters[prefix + "p50_us"] = at(0.50);
  state.counters[prefix + "p99_us"] = at(0.99);
  state.counters[prefix + "max_us"] = micros.empty() ? 0.0 : micros.back();
}

// Suppression driven on a manual clock, with batteries that take every battery step, a control
// window of the whole day and the window method of NOD counting.
std::shared_ptr<velk::ManualClock> DrivenOfs(OutputFluctuationSuppressionControl* ofs) {
  auto clock = std::make_shared<velk::ManualClock>(1780282800LL * 1000000);  // 2026-06-01 03:00
  velk::Clock::Install(clock);
  auto block = std::make_shared<velk::XmlDataGeneralOutputFluctuationSuppression>(
      velk::XmlNode("outputFluctuationSuppression"));
  block->enabled_ = true;
  block->start_hour_ = 0;
  block->end_hour_ = 24;
  ofs->SetBatteryModeDriven(true);
  ofs->SetConnectedSubDeviceNames({"0101", "0102", "0103", "0104"});
  ofs->ApplySystemSetting(block);
  ofs->ReadLoggerSetting();
  ofs->SetBootSetting();
  ofs->StartLogging();
  ofs->SetActiveControl(true, 100.0);
  for (const char* id : {"0101", "0102", "0103", "0104"}) {
    ofs->SetBatteryMinMax(id, -500, 500, 1);
    ofs->SetDeviceData(id, "721035", 50.0, 0, "SOC");
  }
  return clock;
}

void BM_OfsTickWithFullNodWindow(benchmark::State& state) {
  // The controls, summaries and channels wired as the daemon wires them.
  velk::InstallLayerSeams();
  SetUpOnce();
  auto* ofs = OutputFluctuationSuppressionControl::GetInstance();
  auto clock = DrivenOfs(ofs);
  // Ten minutes of samples, one a second: the window is full.
  for (int i = 0; i < 600; ++i) {
    clock->AdvanceMillis(1000);
    ofs->UpdateCombinedPowerDb(std::to_string(400000.0 + (i % 37) * 250.0));
  }
  ofs->FlushCombinedPowerHistory();
  std::vector<double> ticks;
  std::vector<double> meters;
  ticks.reserve(100000);
  meters.reserve(10000);
  int n = 0;
  for (auto _ : state) {
    clock->AdvanceMillis(100);
    const bool meter = ++n % 10 == 0;
    if (meter) ofs->SetDeviceData("0000", "601260", 400.0 + (n % 53), 0, "p_co");
    const auto begin = std::chrono::steady_clock::now();
    ofs->OnTimer100msWithAnalog(2000 + (n % 400));
    const auto ticked = std::chrono::steady_clock::now();
    if (meter) ofs->OnCoMeterReceived();
    const auto end = std::chrono::steady_clock::now();
    ticks.push_back(std::chrono::duration<double, std::micro>(ticked - begin).count());
    if (meter) meters.push_back(std::chrono::duration<double, std::micro>(end - ticked).count());
    // The write timer's flush, outside the measured part.
    if (n % 100 == 0) ofs->FlushCombinedPowerHistory();
  }
  state.counters["window_samples"] = static_cast<double>(ofs->GetControlState().nod_window.size());
  ofs->StopLogging();
  ofs->SetBatteryModeDriven(false);
  velk::Clock::Install(nullptr);
  Percentiles(state, ticks, "tick_");
  Percentiles(state, meters, "meter_");
}
BENCHMARK(BM_OfsTickWithFullNodWindow)->Iterations(20000)->UseRealTime();

void BM_OfsCombinedPowerInsertPerSecond(benchmark::State& state) {
  // The controls, summaries and channels wired as the daemon wires them.
  velk::InstallLayerSeams();
  SetUpOnce();
  auto* ofs = OutputFluctuationSuppressionControl::GetInstance();
  auto clock = DrivenOfs(ofs);
  // A year's store already holds a day of samples.
  for (int i = 0; i < 86400; i += 60) {
    velk::CombinedPowerHistoryDatabase::GetInstance()->InsertHistory(
        velk::TimeStamp(static_cast<std::time_t>(1780196400 + i)), "1.000000");
  }
  std::vector<double> micros;
  micros.reserve(10000);
  for (auto _ : state) {
    clock->AdvanceMillis(1000);
    ofs->UpdateCombinedPowerDb("412345.500000");
    const auto begin = std::chrono::steady_clock::now();
    ofs->FlushCombinedPowerHistory();
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  ofs->StopLogging();
  ofs->SetBatteryModeDriven(false);
  velk::Clock::Install(nullptr);
  Percentiles(state, micros, "");
}
BENCHMARK(BM_OfsCombinedPowerInsertPerSecond)->Iterations(2000)->UseRealTime();

}  // namespace
