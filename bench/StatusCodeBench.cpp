#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "core/TimeStamp.h"
#include "server/StatusCodeManager.h"
#include "storage/StatusLogDataBase.h"

namespace {

constexpr int kDevices = 248;
constexpr int kThreads = 8;

struct Device {
  std::string physical_id;
  std::string number;
  std::string name;
};

std::vector<Device> g_devices;
std::once_flag g_setup;
long g_opens_before = 0;

// The benchmark's temporary root, removed when the program ends.
struct TempRoot {
  std::string path;
  ~TempRoot() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
} g_root;

// 8 channels of 31 devices, each with a first code already seen, so every call in the loop is
// the unchanged-code path that every poll of every device takes.
void Setup() {
  // Nothing of this benchmark reaches a real system path.
  char tmpl[] = "/tmp/velk-bench.XXXXXX";
  if (mkdtemp(tmpl) != nullptr) {
    g_root.path = tmpl;
    setenv("VELK_ROOT", tmpl, 1);
  }
  velk::FileUtil::GetInstance()->ResetForTest();
  velk::FileUtil::GetInstance()->SetDbWriteEnable(false);
  const velk::TimeStamp now;
  for (int i = 0; i < kDevices; ++i) {
    const int channel = 1 + i / 31;
    const int address = 1 + i % 31;
    char id[8];
    snprintf(id, sizeof(id), "%02d%02d", channel, address);
    g_devices.push_back({id, "1", "PCS-" + std::to_string(i)});
    velk::StatusCodeManager::GetInstance()->SetStatusCode(id, "0x0001", now, g_devices.back().name,
                                                          "1");
  }
  g_opens_before = velk::StatusLogDataBase::GetInstance()->OpenCount();
}

// SetStatusCode with unchanged codes for 248 devices from 8 channel threads: one look-up under
// the manager's mutex, no store access.
void BM_SetStatusCodeUnchanged(benchmark::State& state) {
  std::call_once(g_setup, Setup);
  velk::StatusCodeManager* manager = velk::StatusCodeManager::GetInstance();
  const velk::TimeStamp now;
  const int per = kDevices / kThreads;
  const int first = state.thread_index() * per;
  int64_t calls = 0;
  for (auto _ : state) {
    for (int i = first; i < first + per; ++i) {
      const Device& d = g_devices[i];
      manager->SetStatusCode(d.physical_id, "0x0001", now, d.name, d.number);
    }
    calls += per;
  }
  state.SetItemsProcessed(calls);
  if (state.thread_index() == 0) {
    state.counters["store_opens"] =
        static_cast<double>(velk::StatusLogDataBase::GetInstance()->OpenCount() - g_opens_before);
  }
}
BENCHMARK(BM_SetStatusCodeUnchanged)->Threads(kThreads)->UseRealTime();

}  // namespace
