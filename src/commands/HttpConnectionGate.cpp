#include "commands/HttpConnectionGate.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/Timestamp.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "core/ThreadName.h"

namespace velk {

namespace {

const char kTag[] = "LSvr";
// Bytes of a request head looked at without taking them; a longer head is handed over as it is
// and judged by the HTTP parser.
constexpr std::size_t kPeekBytes = 16 * 1024;
// How often a partly arrived head is looked at again.
constexpr int kPartialRecheckMs = 20;
// The pause after a failed poll.
constexpr int kGateTickMs = 100;
constexpr int64_t kDropLogIntervalMs = 60000;
constexpr int kMaxAcceptsPerTick = 64;
// A worker that has sent an answer looks this long for the client's next request before it
// gives the connection back to the gate: a client sending requests back to back stays on its
// worker, an idle one costs the worker no more than this.
constexpr int kNextRequestLingerMs = 2;
// How long and how much a closing connection still reads.
constexpr int64_t kLingerMs = 1000;
constexpr std::size_t kLingerBytes = 1024 * 1024;
// How long a stop waits for the connections in hand: a request being executed, its reply and the
// lingering close.
constexpr int64_t kStopWaitMs = 30000;
constexpr int kStopPollMs = 10;
// Connections without a whole request kept beyond the waiting limit while whole requests fill
// it, so that a further whole request can still be answered 503 instead of being reset.
constexpr std::size_t kRefusingPlaces = 32;
// Connections answered 503 that are being closed at once; beyond it the oldest is closed now.
constexpr std::size_t kMaxClosing = 256;
const char kBusyAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
    "Content-Length: 0\r\n\r\n";

thread_local GatedHttpConnection* t_current_connection = nullptr;

// A session that tells whether it already holds bytes of a following request.
class GatedSession : public Poco::Net::HTTPServerSession {
 public:
  using Poco::Net::HTTPServerSession::HTTPServerSession;
  bool HasBuffered() const { return buffered() > 0; }
};

void SendStatusOnly(Poco::Net::HTTPServerSession& session,
                    Poco::Net::HTTPResponse::HTTPStatus status) {
  Poco::Net::HTTPServerResponseImpl response(session);
  response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
  response.setStatusAndReason(status);
  response.setKeepAlive(false);
  response.setContentLength(0);
  response.send();
  session.setKeepAlive(false);
}

// Tells the gate state, at the end of a connection's run, that the socket is no longer touched.
class LeaveOnExit {
 public:
  explicit LeaveOnExit(HttpGateState& state) : state_(state) {}
  ~LeaveOnExit() { state_.Leave(); }
  LeaveOnExit(const LeaveOnExit&) = delete;
  LeaveOnExit& operator=(const LeaveOnExit&) = delete;

 private:
  HttpGateState& state_;
};

// Ends our side first and takes what the client still sends for a moment, so that a reply
// written before unread request bytes is not lost to a connection reset.
void LingerClose(int fd) {
  if (::shutdown(fd, SHUT_WR) != 0) return;
  char buffer[4096];
  const int64_t deadline = HttpGateState::NowMs() + kLingerMs;
  std::size_t total = 0;
  while (total < kLingerBytes) {
    const int64_t left = deadline - HttpGateState::NowMs();
    if (left <= 0) break;
    struct pollfd pfd = {fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
}

// An accepted socket that knows its peer address and counts among the peer's requests being
// served from the gate's hand-over until the worker lets go of it, on whichever path.
class PeerSocketImpl : public Poco::Net::StreamSocketImpl {
 public:
  PeerSocketImpl(int fd, std::string peer, const std::shared_ptr<HttpGateState>& state)
      : Poco::Net::StreamSocketImpl(fd), peer_(std::move(peer)), state_(state) {}
  const std::string& Peer() const { return peer_; }
  void BeginServing() {
    if (serving_.exchange(true)) return;
    if (const std::shared_ptr<HttpGateState> state = state_.lock()) state->AddServing(peer_);
  }
  void EndServing() {
    if (!serving_.exchange(false)) return;
    if (const std::shared_ptr<HttpGateState> state = state_.lock()) state->RemoveServing(peer_);
  }

 protected:
  ~PeerSocketImpl() override { EndServing(); }

 private:
  std::string peer_;
  std::weak_ptr<HttpGateState> state_;
  std::atomic<bool> serving_{false};
};

std::string PeerText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                sizeof(text));
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                sizeof(text));
  }
  return text;
}

}  // namespace

// ---- HttpGateState ----

HttpGateState::HttpGateState(const Limits& limits)
    : limits_(limits), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) {
    LoggerLog::W(kTag, std::string("eventfd fail. [") + std::strerror(errno) + "]");
  }
}

HttpGateState::~HttpGateState() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

int64_t HttpGateState::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void HttpGateState::SetStopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_.store(true);
  // Under the lock, as in Release: the workers that handed them back may still be ending.
  handed_back_.clear();
}

int HttpGateState::Watch(const Poco::Net::StreamSocket& socket, int64_t deadlineMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int key = next_key_++;
  watched_.emplace(key, Watched{socket, deadlineMs});
  // The gate may sleep past the new deadline.
  Wake();
  return key;
}

void HttpGateState::Unwatch(int key) {
  std::lock_guard<std::mutex> lock(mutex_);
  watched_.erase(key);
}

int HttpGateState::EnforceDeadlines(int64_t nowMs) {
  std::vector<Poco::Net::StreamSocket> overdue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (it->second.deadline_ms <= nowMs) {
        overdue.push_back(it->second.socket);
        it = watched_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Poco::Net::StreamSocket& socket : overdue) {
    // Only the receive side: the reply can still be written.
    ::shutdown(socket.impl()->sockfd(), SHUT_RD);
  }
  const int count = static_cast<int>(overdue.size());
  Release(&overdue);
  return count;
}

void HttpGateState::Release(std::vector<Poco::Net::StreamSocket>* sockets) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockets->clear();
}

void HttpGateState::Leave() {
  // Nothing to change: the lock itself is the point (see Release).
  std::lock_guard<std::mutex> lock(mutex_);
}

void HttpGateState::AddServing(const std::string& peer) {
  std::lock_guard<std::mutex> lock(serving_mutex_);
  ++serving_[peer];
  ++serving_in_all_;
}

void HttpGateState::RemoveServing(const std::string& peer) {
  {
    std::lock_guard<std::mutex> lock(serving_mutex_);
    auto it = serving_.find(peer);
    if (it == serving_.end()) return;
    if (--it->second == 0) serving_.erase(it);
    --serving_in_all_;
  }
  // A worker is free for a request that waits.
  if (wake_on_free_.load()) Wake();
}

std::size_t HttpGateState::ServingInAll() {
  std::lock_guard<std::mutex> lock(serving_mutex_);
  return serving_in_all_;
}

std::size_t HttpGateState::Serving(const std::string& peer) {
  std::lock_guard<std::mutex> lock(serving_mutex_);
  auto it = serving_.find(peer);
  return it == serving_.end() ? 0 : it->second;
}

bool HttpGateState::HandBack(const Poco::Net::StreamSocket& socket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.load() || wake_fd_ < 0) return false;
    handed_back_.push_back(socket);
  }
  Wake();
  return true;
}

void HttpGateState::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter still wakes the gate.
  if (::write(wake_fd_, &one, sizeof(one)) < 0 && errno != EAGAIN) {
    VELK_LOG_D(kTag, std::string("wake fail. [") + std::strerror(errno) + "]");
  }
}

int64_t HttpGateState::NextDueMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t due = INT64_MAX;
  for (const auto& entry : watched_) due = std::min(due, entry.second.deadline_ms);
  for (const DropCount* count : {&idle_drops_, &busy_refusals_}) {
    if (count->unlogged != 0) due = std::min(due, count->last_log_ms + kDropLogIntervalMs);
  }
  return due;
}

std::vector<Poco::Net::StreamSocket> HttpGateState::TakeHandedBack() {
  std::vector<Poco::Net::StreamSocket> sockets;
  std::lock_guard<std::mutex> lock(mutex_);
  sockets.swap(handed_back_);
  return sockets;
}

void HttpGateState::ClearWake() {
  uint64_t count = 0;
  if (wake_fd_ >= 0 && ::read(wake_fd_, &count, sizeof(count)) < 0) {
    // Nothing was pending.
  }
}

void HttpGateState::CountDrop(Drop kind) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    DropCount& count = kind == Drop::kBusy ? busy_refusals_ : idle_drops_;
    ++count.unlogged;
  }
  LogDrops(NowMs(), false);
  // A summary may now be due while the gate sleeps.
  Wake();
}

void HttpGateState::LogDrops(int64_t nowMs, bool force) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (DropCount* count : {&idle_drops_, &busy_refusals_}) {
      if (count->unlogged == 0) continue;
      if (!force && nowMs - count->last_log_ms < kDropLogIntervalMs) continue;
      const std::string number = std::to_string(count->unlogged);
      lines.push_back(count == &idle_drops_
                          ? "Idle or slow connections dropped. count:[" + number + "]"
                          : "Requests answered 503, too many waiting. count:[" + number + "]");
      count->unlogged = 0;
      count->last_log_ms = nowMs;
    }
  }
  for (const std::string& line : lines) LoggerLog::W(kTag, line);
}

// ---- GatedHttpConnection ----

GatedHttpConnection::GatedHttpConnection(const Poco::Net::StreamSocket& socket,
                                         Poco::Net::HTTPServerParams::Ptr params,
                                         Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                                         std::shared_ptr<HttpGateState> state)
    : Poco::Net::TCPServerConnection(socket),
      params_(std::move(params)),
      factory_(std::move(factory)),
      state_(std::move(state)) {}

GatedHttpConnection* GatedHttpConnection::Current() { return t_current_connection; }

void GatedHttpConnection::BeginRead() {
  EndRead();
  watch_key_ =
      state_->Watch(socket(), HttpGateState::NowMs() + state_->GetLimits().request_read_ms);
}

void GatedHttpConnection::EndRead() {
  if (watch_key_ != 0) state_->Unwatch(watch_key_);
  watch_key_ = 0;
}

void GatedHttpConnection::run() {
  SetThreadName("http-conn");
  // First, so that it leaves after the session has let go of the socket.
  const LeaveOnExit leave(*state_);
  t_current_connection = this;
  GatedSession session(socket(), params_);
  const int fd = socket().impl()->sockfd();
  auto* const peerSocket = dynamic_cast<PeerSocketImpl*>(socket().impl());
  bool handedBack = false;
  try {
    while (!state_->IsStopped()) {
      if (!session.hasMoreRequests()) break;
      BeginRead();
      try {
        Poco::Net::HTTPServerResponseImpl response(session);
        Poco::Net::HTTPServerRequestImpl request(response, session, params_);
        if (request.hasContentLength() && request.getContentLength64() < 0) {
          EndRead();
          SendStatusOnly(session, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
          break;
        }
        response.setDate(Poco::Timestamp());
        response.setVersion(request.getVersion());
        response.setKeepAlive(params_->getKeepAlive() && request.getKeepAlive() &&
                              session.canKeepAlive());
        std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(
            factory_->createRequestHandler(request));
        if (!handler) {
          EndRead();
          SendStatusOnly(session, Poco::Net::HTTPResponse::HTTP_NOT_IMPLEMENTED);
          break;
        }
        if (request.getExpectContinue() &&
            response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK &&
            request.getContentLength64() <= state_->GetLimits().max_body_bytes) {
          response.sendContinue();
        }
        handler->handleRequest(request, response);
        EndRead();
        session.setKeepAlive(params_->getKeepAlive() && response.getKeepAlive() &&
                             session.canKeepAlive());
        if (!response.sent()) break;
      } catch (const Poco::Net::NoMessageException&) {
        break;
      } catch (const Poco::Net::MessageException&) {
        EndRead();
        SendStatusOnly(session, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        break;
      } catch (const Poco::SyntaxException&) {
        // A header the HTTP library cannot read, such as a Content-Length that is no number.
        EndRead();
        SendStatusOnly(session, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        break;
      }
      if (!session.getKeepAlive() || !session.canKeepAlive()) break;
      // Bytes the session has read already belong to it: the next request is served here.
      if (session.HasBuffered()) continue;
      struct pollfd next = {fd, POLLIN, 0};
      ::poll(&next, 1, kNextRequestLingerMs);
      const HttpConnectionGate::HeadState head = HttpConnectionGate::PeekHead(fd);
      if (head == HttpConnectionGate::HeadState::kComplete) continue;
      if (head == HttpConnectionGate::HeadState::kClosed) break;
      // Nothing of the next request is read: the gate waits for it without a worker. Detached,
      // the socket is not closed with the session. Its peer's share of the workers is given
      // back first, as the gate may hand it over again at once.
      if (peerSocket != nullptr) peerSocket->EndServing();
      handedBack = state_->HandBack(session.detachSocket());
      break;
    }
  } catch (const Poco::Exception& e) {
    VELK_LOG_D(kTag, "Connection end. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    VELK_LOG_D(kTag, std::string("Connection end. [") + e.what() + "]");
  } catch (...) {
    VELK_LOG_D(kTag, "Connection end.");
  }
  EndRead();
  t_current_connection = nullptr;
  if (handedBack) return;
  // The worker is taken until the close is done.
  LingerClose(fd);
  if (peerSocket != nullptr) peerSocket->EndServing();
}

// ---- GatedHttpConnectionFactory ----

GatedHttpConnectionFactory::GatedHttpConnectionFactory(
    Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
    std::shared_ptr<HttpGateState> state)
    : params_(std::move(params)), factory_(std::move(factory)), state_(std::move(state)) {}

Poco::Net::TCPServerConnection* GatedHttpConnectionFactory::createConnection(
    const Poco::Net::StreamSocket& socket) {
  return new GatedHttpConnection(socket, params_, factory_, state_);
}

// ---- HttpConnectionGate ----

HttpConnectionGate::HttpConnectionGate(const Poco::Net::ServerSocket& socket,
                                       Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                                       Poco::Net::HTTPServerParams::Ptr params,
                                       Poco::ThreadPool& pool, const HttpGateState::Limits& limits)
    : socket_(socket),
      port_(socket.address().port()),
      state_(std::make_shared<HttpGateState>(limits)),
      pool_(pool),
      dispatcher_(nullptr),
      workers_(limits.workers != 0 ? limits.workers
                                   : static_cast<std::size_t>(std::max(pool.capacity(), 1))),
      spare_workers_(limits.spare_workers),
      max_queued_(params->getMaxQueued()) {
  // The gate decides how many requests are served at once; the dispatcher may start a thread
  // for each of them.
  params->setMaxThreads(static_cast<int>(workers_ + spare_workers_));
  dispatcher_ = new Poco::Net::TCPServerDispatcher(
      new GatedHttpConnectionFactory(params, factory, state_), pool, params);
}

HttpConnectionGate::~HttpConnectionGate() {
  Stop();
  dispatcher_->release();
}

void HttpConnectionGate::Start() {
  if (thread_.joinable()) return;
  socket_.setBlocking(false);
  stop_.store(false);
  if (!spare_added_ && spare_workers_ > 0) {
    pool_.addCapacity(static_cast<int>(spare_workers_));
    spare_added_ = true;
  }
  thread_ = std::thread([this] {
    SetThreadName("http-gate");
    Run();
  });
}

void HttpConnectionGate::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  state_->Wake();
  thread_.join();
  state_->SetStopped();
  dispatcher_->stop();
  std::vector<Poco::Net::StreamSocket> dropped;
  for (const auto& entry : waiting_) dropped.push_back(entry.second.socket);
  for (const auto& entry : closing_) dropped.push_back(entry.second.socket);
  waiting_.clear();
  closing_.clear();
  state_->Release(&dropped);
  const int64_t deadline = HttpGateState::NowMs() + kStopWaitMs;
  while (dispatcher_->currentThreads() > 0 && HttpGateState::NowMs() < deadline) {
    ::usleep(kStopPollMs * 1000);
  }
  if (const int running = dispatcher_->currentThreads(); running > 0) {
    LoggerLog::W(kTag, "Stop: connections still running. count:[" + std::to_string(running) + "]");
  }
  if (spare_added_) {
    pool_.addCapacity(-static_cast<int>(spare_workers_));
    spare_added_ = false;
  }
  state_->LogDrops(HttpGateState::NowMs(), true);
  try {
    socket_.close();
  } catch (const Poco::Exception&) {
    // Already closed.
  }
}

HttpConnectionGate::HeadState HttpConnectionGate::PeekHead(int fd) {
  char buffer[kPeekBytes];
  ssize_t n;
  do {
    n = ::recv(fd, buffer, sizeof(buffer), MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return HeadState::kClosed;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? HeadState::kNone : HeadState::kClosed;
  const std::size_t size = static_cast<std::size_t>(n);
  if (size == sizeof(buffer)) return HeadState::kComplete;
  if (memmem(buffer, size, "\r\n\r\n", 4) != nullptr ||
      memmem(buffer, size, "\n\n", 2) != nullptr) {
    return HeadState::kComplete;
  }
  return HeadState::kPartial;
}

bool HttpConnectionGate::MayHandOver(std::size_t peerServing, std::size_t servingInAll,
                                     bool belowShareWaiting, std::size_t share, std::size_t workers,
                                     std::size_t spareWorkers) {
  if (peerServing < share) return servingInAll < workers + spareWorkers;
  return !belowShareWaiting && servingInAll < workers;
}

void HttpConnectionGate::Hold(const Poco::Net::StreamSocket& socket, const std::string& peer,
                              bool keptAlive) {
  const HttpGateState::Limits& limits = state_->GetLimits();
  const int64_t now = HttpGateState::NowMs();
  const int64_t headDeadline = now + limits.request_read_ms;
  const int64_t idleDeadline = keptAlive ? now + limits.keep_alive_ms : headDeadline;
  waiting_[socket.impl()->sockfd()] = Waiting{
      socket, peer, next_order_++, idleDeadline, headDeadline, keptAlive, false, false, false};
}

void HttpConnectionGate::Forget(std::map<int, Waiting>::iterator it) {
  std::vector<Poco::Net::StreamSocket> dropped{it->second.socket};
  waiting_.erase(it);
  state_->Release(&dropped);
}

void HttpConnectionGate::TrimWaiting() {
  const std::size_t maxWaiting = state_->GetLimits().max_waiting;
  std::size_t held = 0;
  for (const auto& entry : waiting_) held += entry.second.held ? 1 : 0;
  const std::size_t limit =
      std::max(maxWaiting > held ? maxWaiting - held : 0, std::min(kRefusingPlaces, maxWaiting));
  std::size_t others = waiting_.size() - held;
  while (others > limit) {
    std::map<std::string, std::size_t> counts;
    for (const auto& entry : waiting_) {
      if (!entry.second.held) ++counts[entry.second.peer];
    }
    auto busiest = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      if (it->second > busiest->second) busiest = it;
    }
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->second.held || it->second.peer != busiest->first) continue;
      if (oldest == waiting_.end() || it->second.order < oldest->second.order) oldest = it;
    }
    if (oldest == waiting_.end()) return;
    Forget(oldest);
    state_->CountDrop(HttpGateState::Drop::kIdleOrSlow);
    --others;
  }
}

void HttpConnectionGate::HandOver(std::map<int, Waiting>::iterator it) {
  auto* peerSocket = dynamic_cast<PeerSocketImpl*>(it->second.socket.impl());
  if (peerSocket != nullptr) peerSocket->BeginServing();
  std::vector<Poco::Net::StreamSocket> handed{it->second.socket};
  waiting_.erase(it);
  dispatcher_->enqueue(handed.front());
  state_->Release(&handed);
}

void HttpConnectionGate::DispatchHeld() {
  std::vector<std::map<int, Waiting>::iterator> held;
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->second.held) held.push_back(it);
  }
  if (held.empty()) return;
  std::sort(held.begin(), held.end(),
            [](const auto& a, const auto& b) { return a->second.order < b->second.order; });
  const std::size_t share = state_->GetLimits().max_per_peer;
  // Erasing one entry leaves the iterators to the others valid; a handed-over one becomes end().
  // First the addresses below their share, then, in order, the others.
  bool belowShareWaiting = false;
  for (const bool belowShare : {true, false}) {
    for (auto& it : held) {
      if (it == waiting_.end()) continue;
      // The dispatcher would drop a connection beyond its queue: it waits here instead.
      if (dispatcher_->queuedConnections() >= max_queued_) break;
      const std::size_t serving = state_->Serving(it->second.peer);
      if ((serving < share) != belowShare) continue;
      if (MayHandOver(serving, state_->ServingInAll(), belowShareWaiting, share, workers_,
                      spare_workers_)) {
        HandOver(it);
        it = waiting_.end();
      } else if (belowShare) {
        belowShareWaiting = true;
      }
    }
  }
  // Beyond the waiting limit the newest are turned away.
  std::size_t kept = 0;
  const std::size_t maxWaiting = state_->GetLimits().max_waiting;
  for (auto& it : held) {
    if (it == waiting_.end()) continue;
    if (++kept > maxWaiting) Refuse(it);
  }
}

void HttpConnectionGate::Refuse(std::map<int, Waiting>::iterator it) {
  const int fd = it->first;
  // A fresh answer of a few bytes always fits the socket's send buffer.
  if (::send(fd, kBusyAnswer, sizeof(kBusyAnswer) - 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    VELK_LOG_D(kTag, std::string("busy answer fail. [") + std::strerror(errno) + "]");
  }
  ::shutdown(fd, SHUT_WR);
  if (closing_.size() >= kMaxClosing) {
    auto oldest = closing_.begin();
    for (auto c = closing_.begin(); c != closing_.end(); ++c) {
      if (c->second.deadline_ms < oldest->second.deadline_ms) oldest = c;
    }
    std::vector<Poco::Net::StreamSocket> closed{oldest->second.socket};
    closing_.erase(oldest);
    state_->Release(&closed);
  }
  closing_[fd] = Closing{it->second.socket, HttpGateState::NowMs() + kLingerMs, 0};
  waiting_.erase(it);
  state_->CountDrop(HttpGateState::Drop::kBusy);
}

void HttpConnectionGate::DrainClosing(int fd, bool readable, int64_t nowMs) {
  auto it = closing_.find(fd);
  if (it == closing_.end()) return;
  bool done = nowMs >= it->second.deadline_ms;
  if (readable && !done) {
    char buffer[4096];
    for (int reads = 0; reads < 16; ++reads) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        it->second.drained += static_cast<std::size_t>(n);
        if (it->second.drained < kLingerBytes) continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        break;
      }
      done = true;
      break;
    }
  }
  if (!done) return;
  std::vector<Poco::Net::StreamSocket> closed{it->second.socket};
  closing_.erase(it);
  state_->Release(&closed);
}

void HttpConnectionGate::AcceptAll() {
  const int listenFd = socket_.impl()->sockfd();
  // Bounded, so a client that connects again and again cannot keep the gate from the
  // connections it holds.
  for (int accepted = 0; accepted < kMaxAcceptsPerTick; ++accepted) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const int fd =
        ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        const int64_t now = HttpGateState::NowMs();
        if (now - last_accept_error_log_ms_ >= kDropLogIntervalMs) {
          last_accept_error_log_ms_ = now;
          LoggerLog::W(kTag, std::string("accept fail. [") + std::strerror(errno) + "]");
        }
        // Out of descriptors or similar: give the system a moment instead of spinning.
        ::usleep(kGateTickMs * 1000);
      }
      return;
    }
    const std::string peer = PeerText(address);
    Poco::Net::StreamSocket client(new PeerSocketImpl(fd, peer, state_));
    try {
      client.setNoDelay(true);
    } catch (const Poco::Exception&) {
      // Latency only.
    }
    Hold(client, peer, false);
    // The address that holds the most gives one up.
    TrimWaiting();
  }
}

void HttpConnectionGate::Run() {
  std::vector<struct pollfd> fds;
  const int wakeFd = state_->WakeFd();
  while (!stop_.load()) {
    try {
      const int64_t now = HttpGateState::NowMs();
      // Nothing due: the gate sleeps until a connection, a wake-up or the state's next time.
      int timeout = -1;
      auto until = [&timeout, now](int64_t due) {
        if (due == INT64_MAX) return;
        const int64_t left = std::max<int64_t>(due - now, 0);
        if (timeout < 0 || left < timeout)
          timeout = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
      };
      until(state_->NextDueMs());
      fds.clear();
      fds.push_back({socket_.impl()->sockfd(), POLLIN, 0});
      fds.push_back({wakeFd, POLLIN, 0});
      for (const auto& entry : waiting_) {
        const Waiting& waiting = entry.second;
        short events = POLLIN | POLLRDHUP;
        if (waiting.held) {
          // Its bytes stay unread for the worker: only its end is watched (a half-closed one
          // would report its end on every poll).
          events = waiting.half_closed ? 0 : POLLRDHUP;
        } else if (waiting.partial) {
          // A partly arrived head keeps its socket readable: it is looked at on a short tick.
          events = POLLRDHUP;
          until(now + kPartialRecheckMs);
        }
        fds.push_back({entry.first, events, 0});
        until(Deadline(waiting));
      }
      const std::size_t firstClosing = fds.size();
      for (const auto& entry : closing_) {
        fds.push_back({entry.first, POLLIN, 0});
        until(entry.second.deadline_ms);
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) {
        LoggerLog::W(kTag, std::string("poll fail. [") + std::strerror(errno) + "]");
        ::usleep(kGateTickMs * 1000);
        continue;
      }
      const int64_t after = HttpGateState::NowMs();
      for (std::size_t i = 2; i < firstClosing; ++i) {
        auto it = waiting_.find(fds[i].fd);
        if (it == waiting_.end()) continue;
        Waiting& waiting = it->second;
        const short revents = fds[i].revents;
        if (waiting.held) {
          // A whole request waits for its worker however long that takes, unless its client is
          // gone altogether.
          if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            Forget(it);
          } else if ((revents & POLLRDHUP) != 0) {
            waiting.half_closed = true;
          }
          continue;
        }
        if (revents == 0 && !waiting.partial && Deadline(waiting) > after) continue;
        const HeadState head = PeekHead(fds[i].fd);
        if (head == HeadState::kComplete) {
          waiting.held = true;
          waiting.half_closed = (revents & POLLRDHUP) != 0;
        } else if (head == HeadState::kClosed ||
                   (head == HeadState::kPartial && (revents & POLLRDHUP) != 0)) {
          Forget(it);
        } else if (head == HeadState::kPartial ? waiting.head_deadline_ms <= after
                                               : waiting.idle_deadline_ms <= after) {
          // A kept-alive connection left idle simply ends; one that never sent a whole head
          // was idle or slow.
          const bool counted = !waiting.kept_alive || head == HeadState::kPartial;
          Forget(it);
          if (counted) state_->CountDrop(HttpGateState::Drop::kIdleOrSlow);
        } else {
          waiting.partial = head == HeadState::kPartial;
        }
      }
      for (std::size_t i = firstClosing; i < fds.size(); ++i) {
        DrainClosing(fds[i].fd, fds[i].revents != 0, after);
      }
      if (fds[1].revents != 0) state_->ClearWake();
      std::vector<Poco::Net::StreamSocket> handedBack = state_->TakeHandedBack();
      for (const Poco::Net::StreamSocket& socket : handedBack) {
        const auto* peerSocket = dynamic_cast<const PeerSocketImpl*>(socket.impl());
        Hold(socket, peerSocket != nullptr ? peerSocket->Peer() : std::string(), true);
      }
      state_->Release(&handedBack);
      TrimWaiting();
      if (fds[0].revents != 0) AcceptAll();
      // Asked before the workers' counts are read, so that a request ending meanwhile still
      // wakes the gate.
      const auto anyHeld = [this] {
        return std::any_of(waiting_.begin(), waiting_.end(),
                           [](const auto& entry) { return entry.second.held; });
      };
      if (anyHeld()) {
        state_->SetWakeOnFree(true);
        DispatchHeld();
        state_->SetWakeOnFree(anyHeld());
      }
      state_->EnforceDeadlines(after);
      state_->LogDrops(after, false);
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kTag, "Gate err. [" + e.displayText() + "]");
    } catch (const std::exception& e) {
      LoggerLog::E(kTag, std::string("Gate err. [") + e.what() + "]");
    }
  }
}

int64_t HttpConnectionGate::Deadline(const Waiting& waiting) {
  if (waiting.held) return INT64_MAX;
  return waiting.partial ? waiting.head_deadline_ms : waiting.idle_deadline_ms;
}

}  // namespace velk
