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
#include <string>
#include <thread>
#include <vector>

namespace velk {

// What the gate shares with the connections it handed over: the stop flag, the read deadlines
// it watches, the connections each peer address holds, the kept-alive connections handed back
// to it and the counts of dropped connections. Connections may outlive the gate, so it is
// shared.
class HttpGateState {
 public:
  // Limits of the local HTTP port.
  struct Limits {
    // A request head (and a POST body) must arrive within this time.
    int64_t request_read_ms = 5000;
    // A kept-alive connection is held by the gate, not by a worker, between its requests; it is
    // closed when no byte of a next request has arrived within this time.
    int64_t keep_alive_ms = 1000;
    // Connections held while their head arrives; beyond it the oldest is dropped.
    std::size_t max_waiting = 256;
    // Requests of one peer address being served at once (queued for or held by a worker), so
    // one address cannot take all the workers. Its further whole requests wait in the gate,
    // unread, in the order they came; one still waiting after the request-read time is
    // dropped.
    std::size_t max_per_peer = 8;
    // A request announcing a larger body gets no "100 Continue": it is refused unread.
    int64_t max_body_bytes = 4 * 1024 * 1024;
  };
  // Why a connection was dropped; each kind is logged on its own.
  enum class Drop { kIdleOrSlow, kPeerLimit };

  explicit HttpGateState(const Limits& limits);
  ~HttpGateState();
  HttpGateState(const HttpGateState&) = delete;
  HttpGateState& operator=(const HttpGateState&) = delete;

  const Limits& GetLimits() const { return limits_; }
  bool IsStopped() const { return stopped_.load(); }
  // Refuses further hand-backs and lets go of those not yet taken.
  void SetStopped();

  // The receive side of the socket is shut down once the deadline has passed, which ends a
  // read that a client keeps open by sending slowly. Returns a key for Unwatch.
  int Watch(const Poco::Net::StreamSocket& socket, int64_t deadlineMs);
  void Unwatch(int key);
  // Shuts down the reads past their deadline; the number shut down.
  int EnforceDeadlines(int64_t nowMs);

  // The gate lets go of its references to sockets that a connection also holds or held (handed
  // over, handed back, dropped from the waiting ones or taken out of the watch) through
  // Release, and a connection calls Leave when it no longer touches its socket. Poco counts
  // socket references inside its own library, out of the thread checker's sight; taking the one
  // lock in both places orders the gate's release, whenever it is the last one and frees the
  // socket, after everything the connection did with it.
  void Release(std::vector<Poco::Net::StreamSocket>* sockets);
  void Leave();

  // The requests of each peer address being served, counted from the hand-over to a worker
  // until the worker lets go of the connection. Under their own lock: a socket freed in
  // Release, under the state's lock, gives its count back.
  void AddServing(const std::string& peer);
  void RemoveServing(const std::string& peer);
  std::size_t Serving(const std::string& peer);

  // A worker gives a kept-alive connection back once its answer is sent; the gate watches it
  // for the next request. False once stopped (the worker then closes it).
  bool HandBack(const Poco::Net::StreamSocket& socket);
  std::vector<Poco::Net::StreamSocket> TakeHandedBack();
  // Readable while hand-backs wait or the times below changed; the gate polls it.
  int WakeFd() const { return wake_fd_; }
  void ClearWake();
  // The earliest read deadline or drop summary due (INT64_MAX for none): the gate sleeps until
  // then, or until a wake-up.
  int64_t NextDueMs();
  // Ends the gate's sleep.
  void Wake();

  // Counts a dropped connection; logs the first drop of a kind and then at most one summary a
  // minute. `peer` is the address the summary names for a peer-limit drop.
  void CountDrop(Drop kind, const std::string& peer = std::string());
  void LogDrops(int64_t nowMs, bool force);

  static int64_t NowMs();

 private:
  struct Watched {
    Poco::Net::StreamSocket socket;
    int64_t deadline_ms;
  };
  struct DropCount {
    int unlogged = 0;
    int64_t last_log_ms = INT64_MIN / 2;
    std::string last_peer;
  };

  Limits limits_;
  std::atomic<bool> stopped_{false};
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::map<int, Watched> watched_;
  int next_key_ = 1;
  std::mutex serving_mutex_;
  std::map<std::string, std::size_t> serving_;
  std::vector<Poco::Net::StreamSocket> handed_back_;
  DropCount idle_drops_;
  DropCount peer_drops_;
};

// Serves one connection handed over by the gate: the request whose head has arrived, and any
// further request whose head is already there when the answer is sent. A kept-alive connection
// then goes back to the gate, so it holds no worker while its client is idle.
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
// worker threads. Kept-alive connections come back to it between requests. A client that
// connects and sends nothing, or sends its head slowly, is dropped after the request-read time,
// an idle kept-alive one after the keep-alive time, and neither occupies a worker meanwhile, so
// idle connections cannot lock the port out. One peer address has a bounded share of the
// workers; its further requests wait their turn in the gate, so an address whose clients hold
// the workers with slow requests delays only itself.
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
  // being executed run to their end, and Stop waits for them (bounded), so that no connection
  // outlives the server's owner.
  void Stop();
  unsigned short Port() const { return port_; }

  // How far the head of a request has arrived on a socket, read without taking it.
  enum class HeadState { kNone, kPartial, kComplete, kClosed };
  static HeadState PeekHead(int fd);

 private:
  struct Waiting {
    Poco::Net::StreamSocket socket;
    std::string peer;
    // Counts up with each accept and hand-back: the lowest waits longest.
    uint64_t order;
    // Closed when nothing has arrived by then.
    int64_t idle_deadline_ms;
    // Dropped when its head has not arrived whole by then.
    int64_t head_deadline_ms;
    bool kept_alive;
    bool partial;
    // Its head is there, but its peer has max_per_peer requests served (or the workers' queue
    // is full): it waits its turn.
    bool held;
  };
  void Run();
  void AcceptAll();
  // Watches a connection until its next request head is there.
  void Hold(const Poco::Net::StreamSocket& socket, const std::string& peer, bool keptAlive);
  // The time by which something must happen to a waiting connection.
  static int64_t Deadline(const Waiting& waiting);
  // Drops a waiting connection. Its socket goes through the state's Release: the worker that
  // handed it back may still hold it.
  void Forget(std::map<int, Waiting>::iterator it);
  // Drops the oldest waiting connection of the peer that holds the most.
  void DropFromBusiestPeer();
  // Hands a connection whose head is there to the workers, or holds it while its peer has its
  // share of them; true when handed over.
  bool Dispatch(std::map<int, Waiting>::iterator it);
  // Hands over the held requests, oldest first, as far as their peers' shares allow.
  void DispatchHeld();

  Poco::Net::ServerSocket socket_;
  unsigned short port_;
  std::shared_ptr<HttpGateState> state_;
  Poco::Net::TCPServerDispatcher* dispatcher_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::map<int, Waiting> waiting_;
  uint64_t next_order_ = 0;
  int max_queued_;
  // Accept failures (out of descriptors) are logged at most once a minute.
  int64_t last_accept_error_log_ms_ = INT64_MIN / 2;
};

}  // namespace velk
