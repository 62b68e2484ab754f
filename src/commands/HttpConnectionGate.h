#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace velk {

// What the gate shares with the connections it handed over: the stop flag, the read deadlines
// it watches and the count of connections dropped for being idle or slow. Connections may
// outlive the gate, so it is shared.
class HttpGateState {
 public:
  // Limits of the local HTTP port.
  struct Limits {
    // A request head (and a POST body) must arrive within this time.
    int64_t request_read_ms = 5000;
    // A kept-alive connection waits this long for the next request head.
    int64_t keep_alive_ms = 5000;
    // Connections held while their head arrives; beyond it the oldest is dropped.
    std::size_t max_waiting = 256;
    // A request announcing a larger body gets no "100 Continue": it is refused unread.
    int64_t max_body_bytes = 4 * 1024 * 1024;
  };

  explicit HttpGateState(const Limits& limits) : limits_(limits) {}

  const Limits& GetLimits() const { return limits_; }
  bool IsStopped() const { return stopped_.load(); }
  void SetStopped() { stopped_.store(true); }

  // The receive side of the socket is shut down once the deadline has passed, which ends a
  // read that a client keeps open by sending slowly. Returns a key for Unwatch.
  int Watch(const Poco::Net::StreamSocket& socket, int64_t deadlineMs);
  void Unwatch(int key);
  // Shuts down the reads past their deadline; the number shut down.
  int EnforceDeadlines(int64_t nowMs);

  // Counts a connection dropped for being idle or slow; logs the first drop and then at most
  // one summary a minute.
  void CountIdleDrop(int count = 1);
  void LogIdleDrops(int64_t nowMs, bool force);

  static int64_t NowMs();

 private:
  struct Watched {
    Poco::Net::StreamSocket socket;
    int64_t deadline_ms;
  };

  Limits limits_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::map<int, Watched> watched_;
  int next_key_ = 1;
  int unlogged_drops_ = 0;
  int64_t last_drop_log_ms_ = INT64_MIN / 2;
};

// Serves one connection handed over by the gate: the request whose head has arrived, then
// further kept-alive requests, each only once its whole head is there.
class GatedHttpConnection : public Poco::Net::TCPServerConnection {
 public:
  GatedHttpConnection(const Poco::Net::StreamSocket& socket,
                      Poco::Net::HTTPServerParams::Ptr params,
                      Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                      std::shared_ptr<HttpGateState> state);
  void run() override;

  // The state of the connection this thread serves (null outside a connection); the request
  // handler watches its body read through it.
  static GatedHttpConnection* Current();
  // Bounds the reads from now until EndRead by the request-read time.
  void BeginRead();
  void EndRead();

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
  std::shared_ptr<HttpGateState> state_;
  int watch_key_ = 0;
};

// Makes a GatedHttpConnection per handed-over socket.
class GatedHttpConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  GatedHttpConnectionFactory(Poco::Net::HTTPServerParams::Ptr params,
                             Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                             std::shared_ptr<HttpGateState> state);
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  Poco::Net::HTTPRequestHandlerFactory::Ptr factory_;
  std::shared_ptr<HttpGateState> state_;
};

// The accepting side of the local HTTP port. One thread accepts connections and holds each,
// without a worker thread, until its request head has arrived; only then is it queued for the
// worker threads. A client that connects and sends nothing, or sends its head slowly, is dropped
// after the request-read time and never occupies a worker, so idle connections cannot lock the
// port out.
class HttpConnectionGate {
 public:
  // The socket must be bound and listening.
  HttpConnectionGate(const Poco::Net::ServerSocket& socket,
                     Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                     Poco::Net::HTTPServerParams::Ptr params, Poco::ThreadPool& pool,
                     const HttpGateState::Limits& limits);
  ~HttpConnectionGate();
  HttpConnectionGate(const HttpConnectionGate&) = delete;
  HttpConnectionGate& operator=(const HttpConnectionGate&) = delete;

  void Start();
  // Stops accepting, drops the waiting connections and lets the kept-alive ones end; requests
  // being executed run to their end, which Stop waits for (10 s at most).
  void Stop();
  unsigned short Port() const { return port_; }

  // How far the head of a request has arrived on a socket, read without taking it.
  enum class HeadState { kNone, kPartial, kComplete, kClosed };
  static HeadState PeekHead(int fd);

 private:
  struct Waiting {
    Poco::Net::StreamSocket socket;
    int64_t accepted_ms;
    bool partial;
  };
  void Run();
  void AcceptAll();

  Poco::Net::ServerSocket socket_;
  unsigned short port_;
  std::shared_ptr<HttpGateState> state_;
  Poco::Net::TCPServerDispatcher* dispatcher_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::map<int, Waiting> waiting_;
  // Accept failures (out of descriptors) are logged at most once a minute.
  int64_t last_accept_error_log_ms_ = INT64_MIN / 2;
};

}  // namespace velk
