/*
 * Measures the throughput of the two 16-bit checksums over the same 256-byte frame, built once
 * before each timed loop; DoNotOptimize keeps the otherwise unused results from being dropped.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "core/CheckSum.h"

namespace {

// A full-size RTU frame, as the polling computes for every request and reply.
std::array<uint8_t, 256> MakeFrame() {
  std::array<uint8_t, 256> frame{};
  // The cast wraps modulo 256: index 8 gives 255, index 9 gives 286 - 256 = 30. As 31 is odd, each
  // byte value occurs exactly once.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
  return frame;
}

void BM_Crc16Modbus256(benchmark::State& state) {
  const auto frame = MakeFrame();
  for (auto _ : state) {
    auto crc = velk::CheckSum::Crc16Modbus(frame.data(), static_cast<uint32_t>(frame.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_Crc16Modbus256);

void BM_Fcs16_256(benchmark::State& state) {
  const auto frame = MakeFrame();
  for (auto _ : state) {
    auto fcs = velk::CheckSum::Fcs16(frame.data(), static_cast<uint32_t>(frame.size()));
    benchmark::DoNotOptimize(fcs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_Fcs16_256);

}  // namespace
