// The 100 ms control tick of fluctuation suppression, measured while another thread flushes the
// output-control history into its store and writes the battery file every round, as the write
// timer and the summary do beside the control timer. Counters: p50, p99 and max of one tick in
// microseconds. Files go under VELK_ROOT when it is set, else under a fresh temporary root.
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
#include "core/LogFileOutput.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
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

}  // namespace
