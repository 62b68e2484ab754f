#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/Channel.h"
#include "core/Request.h"

namespace {

class CountingRequest : public velk::Request {
 public:
  explicit CountingRequest(std::atomic<int64_t>& done) : done_(done) {}
  void Execute() override { done_.fetch_add(1, std::memory_order_release); }

 private:
  std::atomic<int64_t>& done_;
};

// Stop of a started channel whose worker waits on an empty queue: must not sit out the
// worker's 500 ms dequeue timeout.
void BM_StopIdleChannel(benchmark::State& state) {
  for (auto _ : state) {
    velk::Channel channel;
    channel.Start();
    // Let the worker reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto begin = std::chrono::steady_clock::now();
    channel.Stop();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    state.SetIterationTime(took.count());
  }
}
BENCHMARK(BM_StopIdleChannel)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

// Start immediately followed by Stop: the worker may not even be waiting yet.
void BM_StartStop(benchmark::State& state) {
  velk::Channel channel;
  for (auto _ : state) {
    channel.Start();
    channel.Stop();
  }
}
BENCHMARK(BM_StartStop)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// Throughput of one worker: enqueue and execute.
void BM_EnqueueExecute(benchmark::State& state) {
  std::atomic<int64_t> done{0};
  velk::Channel channel;
  channel.Start();
  int64_t sent = 0;
  for (auto _ : state) {
    channel.Enqueue(new CountingRequest(done));
    ++sent;
  }
  while (done.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  channel.Stop();
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_EnqueueExecute)->UseRealTime();

}  // namespace
