#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Scenario.h"

namespace velk::sim {

// Serves the communication daemon's block protocol on a UNIX socket: one request block in, one
// 13739-byte reply block out, per connection. Each connection runs on its own thread; the
// exchanges of one channel are served one at a time, as the real daemon owns one bus per channel.
class SimServer {
 public:
  static constexpr int kSerialBlockSize = 4285;
  static constexpr int kTcpBlockSize = 4966;
  static constexpr int kReplyBlockSize = 13739;
  static constexpr int kRecordSize = 441;
  static constexpr int kEntrySize = 129;
  static constexpr int kAddressCount = 31;

  SimServer(std::string socketPath, std::string recordPath, bool busTiming);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds and listens under a temporary name, then renames the socket into place, so the path
  // appears only once connections are accepted.
  bool Listen(std::string* error);
  void SetScenario(std::shared_ptr<Scenario> scenario);
  // Accepts until Stop; `wakeFd` (a signal fd) is polled too and `onWake` called when readable;
  // it returns false to stop.
  void Run(int wakeFd, const std::function<bool()>& onWake);
  // Closes the listener, removes the socket, ends the open exchanges and waits for them; false
  // when some exchange did not end in time.
  bool Stop();

 private:
  struct EntryResult {
    uint8_t status = 0;
    std::vector<uint8_t> frame;
    // Length field written into the record (differs from frame.size() only for `overlong`).
    int length = -1;
  };

  bool AcceptOne();
  void Serve(int fd);
  void ServeBlock(int fd, std::vector<uint8_t>& block, int channel, int type);
  void ServeEntry(Scenario& scenario, const std::vector<uint8_t>& block, int type, int index,
                  EntryResult& result, bool& broadcast);
  void AnswerModbus(Device& device, const uint8_t* frame, int length, EntryResult& result);
  void AnswerAscii(Device& device, const uint8_t* frame, int length, EntryResult& result);
  // Applies the device's faults before its answer; true when the device stays silent.
  bool ApplyFaultsBefore(Device& device, EntryResult& result, std::vector<Fault>& after);
  std::mutex& ChannelMutex(int channel);
  std::shared_ptr<Scenario> CurrentScenario();
  void Record(const std::string& line);
  void WaitForPeerClose(int fd);

  std::string socket_path_;
  std::string record_path_;
  bool bus_timing_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};

  std::mutex scenario_mutex_;
  std::shared_ptr<Scenario> scenario_;

  std::mutex channels_mutex_;
  std::map<int, std::unique_ptr<std::mutex>> channel_mutexes_;

  std::mutex record_mutex_;
  FILE* record_file_ = nullptr;

  std::mutex active_mutex_;
  std::condition_variable active_done_;
  std::set<int> active_fds_;
  int active_count_ = 0;
};

}  // namespace velk::sim
