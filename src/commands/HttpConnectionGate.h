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
    // Connections waiting in the gate in all: those whose head is arriving, kept-alive ones
    // between requests and whole requests waiting for a worker. Beyond it the oldest connection
    // without a whole request is dropped (of the address that holds the most); a whole request
    // is never dropped, but one beyond this many waiting is answered 503.
    std::size_t max_waiting = 256;
    // The share of the workers of one address while another address has requests waiting.
    // While none does, its requests may take every worker.
    std::size_t max_per_peer = 8;
    // Workers for requests: 0 takes the thread pool's capacity at the start.
    std::size_t workers = 0;
    // Workers added to the pool for addresses below their share while the others are all
    // taken, so a newcomer is served at once beside an address that holds every worker.
    std::size_t spare_workers = 8;
    // A request announcing a larger body gets no "100 Continue": it is refused unread.
    int64_t max_body_bytes = 4 * 1024 * 1024;
  };
  // Why a connection was dropped or refused; each kind is logged on its own.
  enum class Drop { kIdleOrSlow, kBusy };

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
  // Release, under the state's lock, gives its count back. A request that ends wakes the gate
  // while it has whole requests waiting for a worker.
  void AddServing(const std::string& peer);
  void RemoveServing(const std::string& peer);
  std::size_t Serving(const std::string& peer);
  std::size_t ServingInAll();
  void SetWakeOnFree(bool wake) { wake_on_free_.store(wake); }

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

  // Counts a dropped or refused connection; logs the first of a kind and then at most one
  // summary a minute.
  void CountDrop(Drop kind);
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
  };

  Limits limits_;
  std::atomic<bool> stopped_{false};
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::map<int, Watched> watched_;
  int next_key_ = 1;
  std::mutex serving_mutex_;
  std::map<std::string, std::size_t> serving_;
  std::size_t serving_in_all_ = 0;
  std::atomic<bool> wake_on_free_{false};
  std::vector<Poco::Net::StreamSocket> handed_back_;
  DropCount idle_drops_;
  DropCount busy_refusals_;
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
// without a worker thread, until its request head has arrived; only then is it handed to a
// worker. Kept-alive connections come back to it between requests. A client that connects and
// sends nothing, or sends its head slowly, is dropped after the request-read time, an idle
// kept-alive one after the keep-alive time, and neither occupies a worker meanwhile, so idle
// connections cannot lock the port out. A whole request waits for a worker, in the order the
// requests came, as long as the workers are busy: it is never dropped unanswered. While another
// address has requests waiting, an address at its share of the workers lets that one go
// first, and spare workers serve an address below its share when the others are all taken.
class HttpConnectionGate {
 public:
  // The socket must be bound and listening. The pool gets the spare workers while the gate
  // runs.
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

  // Whether a request of an address with `peerServing` of its requests being served may go to
  // a worker now: below its share while `servingInAll` leaves a worker or a spare one free; at
  // or above it only to one of the `workers` and only when `belowShareWaiting` is false (no
  // address below its share has a request waiting).
  static bool MayHandOver(std::size_t peerServing, std::size_t servingInAll, bool belowShareWaiting,
                          std::size_t share, std::size_t workers, std::size_t spareWorkers);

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
    // Its head is there: it waits for a worker, without a time limit.
    bool held;
    // Its client has ended its sending side after a whole request; it is still answered.
    bool half_closed;
  };
  // A connection answered by the gate itself that is being closed: what the client still sends
  // is read and thrown away for a moment, so the answer is not lost to a reset.
  struct Closing {
    Poco::Net::StreamSocket socket;
    int64_t deadline_ms;
    std::size_t drained;
  };
  void Run();
  void AcceptAll();
  // Watches a connection until its next request head is there.
  void Hold(const Poco::Net::StreamSocket& socket, const std::string& peer, bool keptAlive);
  // The time by which something must happen to a waiting connection (INT64_MAX for none).
  static int64_t Deadline(const Waiting& waiting);
  // Drops a waiting connection. Its socket goes through the state's Release: the worker that
  // handed it back may still hold it.
  void Forget(std::map<int, Waiting>::iterator it);
  // Drops connections without a whole request, the oldest of the address that holds the most
  // first, while more wait than the limits allow.
  void TrimWaiting();
  // Hands a whole request to the workers.
  void HandOver(std::map<int, Waiting>::iterator it);
  // Hands over the held requests, oldest first, as far as the workers and the shares allow;
  // answers 503 to the newest beyond the waiting limit.
  void DispatchHeld();
  // Answers a whole request 503 and closes its connection.
  void Refuse(std::map<int, Waiting>::iterator it);
  void DrainClosing(int fd, bool readable, int64_t nowMs);

  Poco::Net::ServerSocket socket_;
  unsigned short port_;
  std::shared_ptr<HttpGateState> state_;
  Poco::ThreadPool& pool_;
  Poco::Net::TCPServerDispatcher* dispatcher_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::map<int, Waiting> waiting_;
  std::map<int, Closing> closing_;
  uint64_t next_order_ = 0;
  std::size_t workers_;
  std::size_t spare_workers_;
  bool spare_added_ = false;
  int max_queued_;
  // Accept failures (out of descriptors) are logged at most once a minute.
  int64_t last_accept_error_log_ms_ = INT64_MIN / 2;
};

}  // namespace velk
