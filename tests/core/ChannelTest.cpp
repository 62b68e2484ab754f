#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Channel.h"
#include "core/LoggerLog.h"
#include "core/Request.h"

namespace velk {
namespace {

using namespace std::chrono_literals;

// What the requests of one test did, in order; lets a test wait for a number of entries.
class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
    changed_.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entries_.size() >= count; });
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

class RecordingRequest : public Request {
 public:
  RecordingRequest(Journal& journal, std::string name, std::atomic<int>* destroyed = nullptr)
      : journal_(journal), name_(std::move(name)), destroyed_(destroyed) {}
  void Execute() override { journal_.Add(name_); }

 protected:
  ~RecordingRequest() override {
    if (destroyed_) ++*destroyed_;
  }

 private:
  Journal& journal_;
  std::string name_;
  std::atomic<int>* destroyed_;
};

class ThrowingRequest : public Request {
 public:
  explicit ThrowingRequest(int kind) : kind_(kind) {}
  void Execute() override {
    if (kind_ == 0) throw std::runtime_error("broken request");
    if (kind_ == 1) throw Poco::IOException("device gone");
    throw 42;
  }

 private:
  int kind_;
};

// Blocks its worker until released, so a test can act while a request is executing.
class BlockingRequest : public Request {
 public:
  BlockingRequest(std::promise<void>& started, std::shared_future<void> release)
      : started_(started), release_(std::move(release)) {}
  void Execute() override {
    started_.set_value();
    release_.wait();
  }

 private:
  std::promise<void>& started_;
  std::shared_future<void> release_;
};

TEST(ChannelTest, RunsRequestsInOrderAndReleasesThem) {
  Journal journal;
  std::atomic<int> destroyed{0};
  {
    Channel channel;
    channel.Enqueue(nullptr);
    EXPECT_FALSE(channel.HasPendingRequest());
    // Requests queued before Start wait for it.
    channel.Enqueue(new RecordingRequest(journal, "a", &destroyed));
    EXPECT_TRUE(channel.HasPendingRequest());
    channel.Start();
    for (const char* name : {"b", "c", "d"}) {
      channel.Enqueue(new RecordingRequest(journal, name, &destroyed));
    }
    ASSERT_TRUE(journal.WaitFor(4));
    channel.Stop();
    EXPECT_EQ(destroyed.load(), 4);
    // Requests still queued when the channel goes are released with it.
    channel.Enqueue(new RecordingRequest(journal, "never", &destroyed));
  }
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(destroyed.load(), 5);
}

TEST(ChannelTest, ThrowingRequestDoesNotStopTheChannel) {
  ScopedLogCapture capture;
  Journal journal;
  Channel channel;
  channel.Start();
  channel.Enqueue(new RecordingRequest(journal, "before"));
  channel.Enqueue(new ThrowingRequest(0));
  channel.Enqueue(new ThrowingRequest(1));
  channel.Enqueue(new ThrowingRequest(2));
  channel.Enqueue(new RecordingRequest(journal, "after"));
  ASSERT_TRUE(journal.WaitFor(2));
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"before", "after"}));
  channel.Stop();
  auto errors = 0;
  for (const auto& line : capture->Lines()) {
    if (line.level == kLogLevelE && line.tag == "Channel") ++errors;
  }
  EXPECT_EQ(errors, 3);
  EXPECT_TRUE(capture->ContainsText("Request execute err[broken request]"));
  EXPECT_TRUE(capture->ContainsText("Request execute err[I/O error: device gone]"));
  EXPECT_TRUE(capture->ContainsText("Request execute err[unknown]"));
}

TEST(ChannelTest, StopWaitsForTheRunningRequestAndKeepsTheQueue) {
  Journal journal;
  Channel channel;
  std::promise<void> started;
  std::promise<void> release;
  channel.Enqueue(new BlockingRequest(started, release.get_future().share()));
  channel.Start();
  started.get_future().wait();
  // The running request has left the queue.
  EXPECT_FALSE(channel.HasPendingRequest());
  channel.Enqueue(new RecordingRequest(journal, "queued"));
  EXPECT_TRUE(channel.HasPendingRequest());

  auto stopped = std::async(std::launch::async, [&channel] { channel.Stop(); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  stopped.get();
  EXPECT_TRUE(channel.HasPendingRequest());
  EXPECT_TRUE(journal.Entries().empty());

  // A stopped channel starts again and runs what waited.
  channel.Start();
  ASSERT_TRUE(journal.WaitFor(1));
  EXPECT_FALSE(channel.HasPendingRequest());
}

TEST(ChannelTest, StopOnIdleChannelReturnsAndCloses) {
  ScopedLogCapture capture;
  {
    Channel channel;
    channel.Stop();  // never started
    for (int i = 0; i < 20; ++i) {
      channel.Start();
      channel.Start();  // a running worker is not started twice
      channel.Stop();
    }
    Journal journal;
    channel.Start();
    channel.Enqueue(new RecordingRequest(journal, "x"));
    ASSERT_TRUE(journal.WaitFor(1));
  }
  EXPECT_TRUE(capture->Contains(kLogLevelD, "Channel", "Channel closed."));
}

TEST(ChannelTest, StopOfAWaitingWorkerDoesNotSitOutTheDequeueTimeout) {
  // A worker that waits on an empty queue is woken at once; without the wake-up it would notice
  // the stop only after its 500 ms dequeue wait. The best of a few rounds keeps a busy machine
  // from failing the test.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int round = 0; round < 5; ++round) {
    Channel channel;
    channel.Start();
    std::this_thread::sleep_for(20ms);  // the worker is now inside its dequeue wait
    const auto started = std::chrono::steady_clock::now();
    channel.Stop();
    fastest = std::min(fastest, std::chrono::steady_clock::now() - started);
  }
  EXPECT_LT(fastest, 250ms);
}

TEST(ChannelTest, SeveralWorkersShareTheQueue) {
  Journal journal;
  Channel channel(3);
  channel.Start();
  for (int i = 0; i < 30; ++i) channel.Enqueue(new RecordingRequest(journal, std::to_string(i)));
  ASSERT_TRUE(journal.WaitFor(30));
  channel.Stop();
  EXPECT_EQ(journal.Entries().size(), 30u);
}

// A request run on the caller's thread while the channel is idle; queued or running requests,
// a stopped channel and a caller already running one keep it off.
TEST(ChannelTest, TryExecuteHereRunsAloneOnTheCallersThread) {
  Journal journal;
  Channel channel;
  Poco::AutoPtr<RecordingRequest> here(new RecordingRequest(journal, "here"));
  EXPECT_FALSE(channel.TryExecuteHere(*here));  // not started
  channel.Start();
  std::thread::id ranOn;
  class ThreadRecording : public Request {
   public:
    explicit ThreadRecording(std::thread::id& id) : id_(id) {}
    void Execute() override { id_ = std::this_thread::get_id(); }

   private:
    std::thread::id& id_;
  };
  Poco::AutoPtr<ThreadRecording> recording(new ThreadRecording(ranOn));
  ASSERT_TRUE(channel.TryExecuteHere(*recording));
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // While a worker runs a request, and while one is queued behind it, nothing runs here.
  std::promise<void> started;
  std::promise<void> release;
  channel.Enqueue(new BlockingRequest(started, release.get_future().share()));
  started.get_future().wait();
  EXPECT_FALSE(channel.TryExecuteHere(*here));
  channel.Enqueue(new RecordingRequest(journal, "queued"));
  release.set_value();
  ASSERT_TRUE(journal.WaitFor(1));
  EXPECT_EQ(journal.Entries(), std::vector<std::string>{"queued"});

  // A request running here that asks again is told no, and a stop from another thread waits
  // for it.
  class Nested : public Request {
   public:
    Nested(Channel& channel, Request& inner, std::promise<void>& started,
           std::shared_future<void> release)
        : channel_(channel), inner_(inner), started_(started), release_(std::move(release)) {}
    void Execute() override {
      nested_ran = channel_.TryExecuteHere(inner_);
      started_.set_value();
      release_.wait();
    }
    bool nested_ran = true;

   private:
    Channel& channel_;
    Request& inner_;
    std::promise<void>& started_;
    std::shared_future<void> release_;
  };
  std::promise<void> nestedStarted;
  std::promise<void> nestedRelease;
  Poco::AutoPtr<Nested> nested(
      new Nested(channel, *here, nestedStarted, nestedRelease.get_future().share()));
  // The worker may still be ending the queued request: the slot is free once it has.
  auto running = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) {
      if (channel.TryExecuteHere(*nested)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  });
  ASSERT_EQ(nestedStarted.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(nested->nested_ran);
  auto stopped = std::async(std::launch::async, [&channel] { channel.Stop(); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  nestedRelease.set_value();
  EXPECT_TRUE(running.get());
  stopped.get();
  EXPECT_EQ(journal.Entries(), std::vector<std::string>{"queued"});
}

}  // namespace
}  // namespace velk
