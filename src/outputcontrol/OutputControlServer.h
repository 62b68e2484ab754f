#pragma once

#include <Poco/Runnable.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Request.h"

namespace velk {

class Channel;

// Serves one connection of the output-control daemon: reads its 8-byte request, forwards the
// unsent schedule rows to the server for a "send schedule" request, answers with a 12-byte
// reply and closes the connection.
class OControlSocketWork : public Request {
 public:
  static constexpr int kRequestSize = 8;
  static constexpr int kReplySize = 12;
  // A connection whose whole request has not arrived after this long is closed unserved (by the
  // listening loop, which hands the work only whole requests or what a client sent before it
  // stopped sending).
  static constexpr int kRequestReadTimeoutMs = 1000;

  static constexpr int32_t kResultSent = 0;
  static constexpr int32_t kResultSendFailed = 1;
  static constexpr int32_t kResultNoUnsentRows = 4;
  static constexpr int32_t kResultNoUpdateInfo = 8;

  // Takes over the descriptor; it is closed exactly once. A set `stop` ends a read early. A
  // given `queued` counts the work from its queueing (by the caller) to its end.
  explicit OControlSocketWork(int descriptor,
                              std::shared_ptr<const std::atomic<bool>> stop = nullptr,
                              std::shared_ptr<std::atomic<int>> queued = nullptr);
  void Execute() override;

 protected:
  ~OControlSocketWork() override;

 private:
  void Close();
  // Reads until the request is complete, the peer closed, 5 s passed or the server stops;
  // bytes that did not arrive stay zero. False on a read error or a stop.
  bool ReadRequest(uint8_t* request);
  // The result of a "send schedule" request.
  int32_t SendSchedule();

  int descriptor_;
  std::shared_ptr<const std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<int>> queued_;
};

// The server side of the link with the output-control daemon: listens on the UNIX stream
// socket named by LoggerSocketPath on a thread of its own, holds each accepted connection until
// its whole request has arrived and only then hands it to its one-worker channel, so a
// connection that sends nothing never keeps the worker from a real request. Connections
// without a whole request within the read time are closed, and the number of connections held
// or queued is bounded.
class OutputControlServer : public Poco::Runnable {
 public:
  static constexpr int kRequestTypeSendSchedule = 1;
  // Connections held while their request arrives; beyond it the oldest is closed.
  static constexpr std::size_t kMaxWaitingConnections = 16;
  // Whole requests queued for the worker or served by it; further ones are closed unserved.
  static constexpr int kMaxQueuedRequests = 4;

  OutputControlServer();
  // Ends the loop first (when a thread still runs it), then the channel.
  ~OutputControlServer() override;
  OutputControlServer(const OutputControlServer&) = delete;
  OutputControlServer& operator=(const OutputControlServer&) = delete;

  // The listening loop; returns on a socket, bind or listen failure, a lasting accept failure,
  // or after RequestStop.
  void run() override;
  // Asks the loop to end: it wakes the select at once and the loop closes its socket and
  // returns; a connection being read is given up. The owner then joins the thread.
  void RequestStop();
  bool IsStopRequested() const { return stop_requested_->load(); }
  // True while the socket listens (for tests and start-up checks).
  bool IsListening() const { return listening_.load(); }
  // The time a connection has for its whole request (tests lengthen it before run).
  void SetRequestReadTimeoutMs(int ms) { request_read_timeout_ms_ = ms; }

 private:
  // Prepares the socket file's place: parents created, a stale socket removed. False (with an
  // E line) when something else occupies the path.
  static bool PreparePath(const std::string& path);
  void Serve(int fd);
  // A connection whose request has not arrived whole yet.
  struct Pending {
    int fd;
    int64_t deadline_ms;
    // Part of the request is there: looked at on a short tick instead of by readiness.
    bool partial;
  };
  // Accepts waiting connections (at most kMaxWaitingConnections at a time) into `pending`;
  // false on a lasting accept failure.
  bool AcceptAll(int fd, std::vector<Pending>& pending, bool& acceptFailing);
  // Queues the work of a connection whose request has arrived; closes it and returns false
  // when the queue is full.
  bool Dispatch(int connection);

  std::unique_ptr<Channel> channel_;
  std::shared_ptr<std::atomic<bool>> stop_requested_;
  // Works queued or running on the channel.
  std::shared_ptr<std::atomic<int>> queued_;
  int request_read_timeout_ms_ = OControlSocketWork::kRequestReadTimeoutMs;
  std::atomic<bool> listening_{false};
  // Guards the listening descriptor and the running flag between the loop and RequestStop.
  std::mutex socket_mutex_;
  std::condition_variable loop_ended_;
  bool running_ = false;
  int listen_fd_ = -1;
};

}  // namespace velk
