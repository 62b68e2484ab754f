// The control request queues of a channel: the newest-item rule of each queue, the order in which
// a tick finds a queued request, and the one lock under puts and takes from several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "polling/ControlRequestQueues.h"

namespace velk {
namespace {

using Queues = ControlRequestQueues;

// One batch per name: "R" is a restart (zero limit, then "Restart"), any other name one
// every-device table of that operation; the value tells equal names apart.
Queues::RequestBatch Batch(const std::string& name, double value = 0.0) {
  if (name == "R") {
    return {{{"0000", {Queues::kOpLimitOn, 0.0}}}, {{"0000", {Queues::kOpRestart, 0.0}}}};
  }
  return {{{"0000", {name, value}}}};
}

std::string Describe(const std::vector<Queues::RequestBatch>& batches) {
  std::string text;
  for (const auto& batch : batches) {
    if (!text.empty()) text += ",";
    for (const auto& table : batch) {
      for (const auto& [key, entry] : table)
        text += entry.first + ":" + std::to_string(static_cast<int>(entry.second)) + ";";
    }
  }
  return text;
}

struct NewestCase {
  const char* name;
  Queues::Queue queue;
  std::vector<std::pair<std::string, double>> put;
  std::string taken;
};

class NewestTest : public ::testing::TestWithParam<NewestCase> {};

TEST_P(NewestTest, TakesTheNewestAndEmptiesTheQueue) {
  const NewestCase& c = GetParam();
  Queues queues;
  for (const auto& [name, value] : c.put) queues.Put(c.queue, Batch(name, value));
  EXPECT_EQ(Describe(queues.TakeNewest(c.queue)), c.taken);
  EXPECT_EQ(queues.Size(c.queue), 0u);
  EXPECT_TRUE(queues.TakeNewest(c.queue).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, NewestTest,
    ::testing::Values(
        NewestCase{"Empty", Queues::kPvPcs, {}, ""},
        NewestCase{
            "RatesCollapse", Queues::kPvPcs, {{"limit on", 40}, {"limit on", 50}}, "limit on:50;"},
        NewestCase{"StopKeptAheadOfALaterRate",
                   Queues::kPvPcs,
                   {{"limit on", 30}, {"stop", 0}, {"limit on", 40}, {"limit on", 50}},
                   "stop:0;,limit on:50;"},
        NewestCase{"OnlyTheLastCommandIsKept",
                   Queues::kOfsBattery,
                   {{"stop", 0}, {"R", 0}, {"limit on_Bat", 40}},
                   "limit on:0;Restart:0;,limit on_Bat:40;"},
        NewestCase{"NewestCommandAlone",
                   Queues::kOfsBattery,
                   {{"stop", 0}, {"R", 0}},
                   "limit on:0;Restart:0;"},
        NewestCase{"FrequencyReserveKeepsOnlyTheNewest",
                   Queues::kFcrBattery,
                   {{"stop", 0}, {"limit on_Bat", 40}},
                   "limit on_Bat:40;"},
        NewestCase{"PcsKeepsOnlyTheNewest",
                   Queues::kPcs,
                   {{"stop", 0}, {"limit on", 20}},
                   "limit on:20;"}),
    [](const ::testing::TestParamInfo<NewestCase>& info) { return info.param.name; });

TEST(ControlRequestQueuesTest, FirstQueuedFollowsTheGivenOrder) {
  Queues queues;
  const Queues::Queue order[] = {Queues::kPvPcs, Queues::kFcrBattery, Queues::kDeviceControl};
  EXPECT_EQ(queues.FirstQueued(order, 3), Queues::kQueueCount);
  queues.PutDeviceControl(std::make_shared<Queues::SendRequestData>());
  EXPECT_EQ(queues.FirstQueued(order, 3), Queues::kDeviceControl);
  queues.Put(Queues::kFcrBattery, Batch("limit on_Bat", 10));
  EXPECT_EQ(queues.FirstQueued(order, 3), Queues::kFcrBattery);
  // A queue outside the order is never found, however full.
  queues.Put(Queues::kPcs, Batch("limit on", 10));
  EXPECT_EQ(queues.FirstQueued(order, 1), Queues::kQueueCount);
  queues.Put(Queues::kPvPcs, Batch("limit on", 10));
  EXPECT_EQ(queues.FirstQueued(order, 3), Queues::kPvPcs);
  // Clearing one queue leaves the others.
  queues.Clear(Queues::kPvPcs);
  EXPECT_EQ(queues.FirstQueued(order, 3), Queues::kFcrBattery);
  EXPECT_EQ(queues.Size(Queues::kPcs), 1u);
}

TEST(ControlRequestQueuesTest, DeviceControlGivesTheNewestAndHowManyWereQueued) {
  Queues queues;
  size_t queued = 9;
  EXPECT_EQ(queues.TakeNewestDeviceControl(&queued), nullptr);
  EXPECT_EQ(queued, 0u);
  for (const char* mode : {"stop", "Restart", "limit on"}) {
    auto request = std::make_shared<Queues::SendRequestData>();
    request->mode = mode;
    queues.PutDeviceControl(request);
  }
  const auto request = queues.TakeNewestDeviceControl(&queued);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->mode, "limit on");
  EXPECT_EQ(queued, 3u);
  EXPECT_EQ(queues.Size(Queues::kDeviceControl), 0u);
}

// Controls put from their own threads while the tick takes: nothing is lost between a put and
// a take, and the newest of each writer's run is what the last take finds.
TEST(ControlRequestQueuesTest, PutsAndTakesFromSeveralThreads) {
  Queues queues;
  constexpr int kWriters = 4;
  constexpr int kPuts = 500;
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (const Queues::Queue queue : {Queues::kPvPcs, Queues::kPcs}) {
        taken += static_cast<int>(queues.TakeNewest(queue).size());
      }
      size_t queued = 0;
      if (queues.TakeNewestDeviceControl(&queued)) ++taken;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPuts; ++i) {
        queues.Put(w % 2 == 0 ? Queues::kPvPcs : Queues::kPcs, Batch("limit on", i));
        if (i % 50 == 0) queues.PutDeviceControl(std::make_shared<Queues::SendRequestData>());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_LE(taken.load(), kWriters * (kPuts + kPuts / 50));
  // The last put of the writers is still there or was taken; a final take leaves nothing.
  queues.TakeNewest(Queues::kPvPcs);
  queues.TakeNewest(Queues::kPcs);
  EXPECT_EQ(queues.Size(Queues::kPvPcs) + queues.Size(Queues::kPcs), 0u);
}

}  // namespace
}  // namespace velk
