#pragma once

#include <Poco/Runnable.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/Request.h"

namespace velk {

class Channel;

// Serves one connection of the output-control daemon: reads its 8-byte request, answers with a
// 12-byte reply and closes the connection.
class OControlSocketWork : public Request {
 public:
  // Takes over the descriptor; it is closed exactly once.
  explicit OControlSocketWork(int descriptor);
  void Execute() override;

 protected:
  ~OControlSocketWork() override;

 private:
  void Close();

  int descriptor_;
};

// The server side of the link with the output-control daemon: listens on the UNIX stream
// socket named by LoggerSocketPath on a thread of its own and hands each accepted connection
// to its one-worker channel.
class OutputControlServer : public Poco::Runnable {
 public:
  static constexpr int kRequestTypeSendSchedule = 1;

  OutputControlServer();
  ~OutputControlServer() override;
  OutputControlServer(const OutputControlServer&) = delete;
  OutputControlServer& operator=(const OutputControlServer&) = delete;

  // The listening loop; returns on a listen or accept failure, or after RequestStop.
  void run() override;
  // Asks the loop to end: it wakes the select at once and the loop closes its socket and
  // returns. The owner then joins the thread that runs the loop.
  void RequestStop();
  bool IsStopRequested() const { return stop_requested_.load(); }
  // True while the socket listens (for tests and start-up checks).
  bool IsListening() const { return listening_.load(); }

 private:
  std::unique_ptr<Channel> channel_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> listening_{false};
  // Guards the listening descriptor between the loop and RequestStop.
  std::mutex socket_mutex_;
  int listen_fd_ = -1;
};

}  // namespace velk
