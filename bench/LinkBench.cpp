// One polling block through the communication-daemon simulator: a serial block with an FC3
// entry for each of the 31 addresses, exchanged over the daemon's UNIX socket (no bus timing),
// the reply block read and every record checked.

#include <Poco/AutoPtr.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSimulator.h"
#include "core/CheckSum.h"
#include "core/RootPath.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485AccessRequestCallback.h"
#include "settings/LoggerSettingXmlManager.h"

namespace {

using velk::DeviceComProcessAccessData;
using velk::DeviceComProcessReply;

// Counts the answered records of each reply.
class CountingCallback : public velk::RS485AccessRequestCallback {
 public:
  // A nonzero result or a null reply counts as one failure for the whole exchange, and none of its
  // records are looked at.
  void OnResponse(int result, const uint8_t* reply) override {
    if (result != 0 || reply == nullptr) {
      ++failures;
      return;
    }
    for (int address = 1; address <= 31; ++address) {
      DeviceComProcessReply::Record record;
      // A record counts only if it can be read, has status 0 and carries data. One that falls
      // short adds no failure; it just pulls the per-block average below 31.
      if (DeviceComProcessReply::ReadRecord(reply, address, &record) && record.status == 0 &&
          record.length > 0) {
        ++answered;
      }
    }
  }
  int64_t answered = 0;
  int64_t failures = 0;
};

// The simulator on a socket under a temporary root, for the lifetime of the object.
class Simulator {
 public:
  // The order matters: the root variable is set before the root path and the settings are
  // reloaded, and the socket path is asked for last, so that it follows from both.
  Simulator() {
    char pattern[] = "/tmp/velk-bench.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the real directory name. On
    // failure root_ stays empty, which the destructor checks before it deletes anything.
    root_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
    ::setenv("VELK_ROOT", root_.c_str(), 1);
    velk::RootPath::Reload();
    velk::LoggerSettingXmlManager::GetInstance()->ReloadForTest();
    socket_ = velk::RS485AccessRequest::GetSocketPath();
    // Binding a UNIX socket does not create missing directories, so the parent must exist before
    // the simulator starts.
    std::filesystem::create_directories(std::filesystem::path(socket_).parent_path());
#ifdef VELK_SIM_PATH
    const std::string scenario =
        std::string(VELK_SOURCE_DIR) + "/tests/fixtures/scenarios/bench.scn";
    simulator_ = std::make_unique<velk::bench::SimulatorChild>(VELK_SIM_PATH, socket_, scenario);
#endif
  }
  ~Simulator() {
    // The simulator goes first, while the directory with its socket still exists; the error_code
    // overload then keeps a failed removal from throwing out of the destructor.
    simulator_.reset();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  // Without VELK_SIM_PATH the pointer stays null, so this is false and the benchmark is skipped
  // with an error.
  bool ready() const { return simulator_ && simulator_->ready(); }

 private:
  std::string root_;
  std::string socket_;
  std::unique_ptr<velk::bench::SimulatorChild> simulator_;
};

void BM_BlockExchange(benchmark::State& state) {
  Simulator simulator;
  if (!simulator.ready()) {
    state.SkipWithError("velkcd-sim did not start");
    return;
  }
  DeviceComProcessAccessData block(1, DeviceComProcessAccessData::kTypeSerial);
  block.GetData()[DeviceComProcessAccessData::kBaudRateOffset] = 3;
  for (int address = 1; address <= 31; ++address) {
    block.GetPortRecord(address)[0] = static_cast<uint8_t>(address);
    // Two leading bytes with the length, then the Modbus frame: address, function 3, start
    // register 0, 10 registers. The CRC covers only the six frame bytes, hence the offset of 2.
    std::vector<uint8_t> request{6, 0, static_cast<uint8_t>(address), 3, 0, 0, 0, 10};
    auto crc = velk::CheckSum::Crc16Modbus(request.data() + 2, 6);
    request.push_back(crc->data_[0]);
    request.push_back(crc->data_[1]);
    // The two CRC bytes raise the frame length from 6 to 8, so the whole entry is 10 bytes.
    request[0] = 8;
    block.WriteEntry(address, request.data(), static_cast<int>(request.size()));
  }
  CountingCallback callback;
  for (auto _ : state) {
    // The AutoPtr takes over the reference the new request starts with, so each iteration releases
    // its own request.
    Poco::AutoPtr<velk::RS485AccessRequest> request(new velk::RS485AccessRequest(&callback));
    request->SetData(block.GetData(), block.GetSize());
    request->Execute();
  }
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["answered_records_per_block"] =
      static_cast<double>(callback.answered) / static_cast<double>(state.iterations());
  state.counters["failed_exchanges"] = static_cast<double>(callback.failures);
}
// The exchange waits on another process, so wall time is measured; this thread's CPU time would
// miss that wait.
BENCHMARK(BM_BlockExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
