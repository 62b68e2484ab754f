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
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/LoggerLog.h"

namespace velk {

namespace {

const char kTag[] = "LSvr";
// Bytes of a request head looked at without taking them; a longer head is handed over as it is
// and judged by the HTTP parser.
constexpr std::size_t kPeekBytes = 16 * 1024;
// How often a partly arrived head is looked at again.
constexpr int kPartialRecheckMs = 20;
// The longest sleep of the gate thread, so a stop is seen soon.
constexpr int kGateTickMs = 100;
constexpr int64_t kDropLogIntervalMs = 60000;
// How long and how much a closing connection still reads.
constexpr int64_t kLingerMs = 1000;
// The longest the stop waits for the requests being executed.
constexpr int64_t kStopWaitMs = 10000;
constexpr std::size_t kLingerBytes = 1024 * 1024;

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

// Waits in the calling worker until the whole head of a following request is there.
HttpConnectionGate::HeadState WaitForHead(int fd, int64_t deadlineMs, const HttpGateState& state) {
  while (true) {
    const HttpConnectionGate::HeadState head = HttpConnectionGate::PeekHead(fd);
    if (head == HttpConnectionGate::HeadState::kComplete ||
        head == HttpConnectionGate::HeadState::kClosed) {
      return head;
    }
    const int64_t left = deadlineMs - HttpGateState::NowMs();
    if (left <= 0 || state.IsStopped()) return head;
    if (head == HttpConnectionGate::HeadState::kPartial) {
      ::usleep(kPartialRecheckMs * 1000);
    } else {
      struct pollfd pfd = {fd, POLLIN | POLLRDHUP, 0};
      ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, kGateTickMs)));
    }
  }
}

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

}  // namespace

// ---- HttpGateState ----

int64_t HttpGateState::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int HttpGateState::Watch(const Poco::Net::StreamSocket& socket, int64_t deadlineMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int key = next_key_++;
  watched_.emplace(key, Watched{socket, deadlineMs});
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
  return static_cast<int>(overdue.size());
}

void HttpGateState::CountIdleDrop(int count) {
  if (count <= 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unlogged_drops_ += count;
  }
  LogIdleDrops(NowMs(), false);
}

void HttpGateState::LogIdleDrops(int64_t nowMs, bool force) {
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unlogged_drops_ == 0) return;
    if (!force && nowMs - last_drop_log_ms_ < kDropLogIntervalMs) return;
    count = unlogged_drops_;
    unlogged_drops_ = 0;
    last_drop_log_ms_ = nowMs;
  }
  LoggerLog::W(kTag, "Idle or slow connections dropped. count:[" + std::to_string(count) + "]");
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
  t_current_connection = this;
  GatedSession session(socket(), params_);
  const int fd = socket().impl()->sockfd();
  bool first = true;
  try {
    while (!state_->IsStopped()) {
      if (!first) {
        if (!session.getKeepAlive() || !session.canKeepAlive()) break;
        if (!session.HasBuffered()) {
          const HttpConnectionGate::HeadState head =
              WaitForHead(fd, HttpGateState::NowMs() + state_->GetLimits().keep_alive_ms, *state_);
          if (head == HttpConnectionGate::HeadState::kPartial) state_->CountIdleDrop();
          if (head != HttpConnectionGate::HeadState::kComplete) break;
        }
      }
      if (!session.hasMoreRequests()) break;
      first = false;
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
  LingerClose(fd);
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
      dispatcher_(nullptr) {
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
  thread_ = std::thread([this] { Run(); });
}

void HttpConnectionGate::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  thread_.join();
  state_->SetStopped();
  dispatcher_->stop();
  waiting_.clear();
  // The connection threads belong to the shared pool: they end the request they execute and
  // are waited for, so no request runs on once the server is stopped.
  const int64_t giveUpMs = HttpGateState::NowMs() + kStopWaitMs;
  while (dispatcher_->currentThreads() > 0 && HttpGateState::NowMs() < giveUpMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPartialRecheckMs));
  }
  if (dispatcher_->currentThreads() > 0) {
    LoggerLog::E(
        kTag, "Stop: requests still run. [" + std::to_string(dispatcher_->currentThreads()) + "]");
  }
  state_->LogIdleDrops(HttpGateState::NowMs(), true);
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

void HttpConnectionGate::AcceptAll() {
  const int listenFd = socket_.impl()->sockfd();
  while (true) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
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
    Poco::Net::StreamSocket client(new Poco::Net::StreamSocketImpl(fd));
    try {
      client.setNoDelay(true);
    } catch (const Poco::Exception&) {
      // Latency only.
    }
    waiting_[fd] = Waiting{client, HttpGateState::NowMs(), false};
    if (waiting_.size() > state_->GetLimits().max_waiting) {
      auto oldest = waiting_.begin();
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->second.accepted_ms < oldest->second.accepted_ms) oldest = it;
      }
      waiting_.erase(oldest);
      state_->CountIdleDrop();
    }
  }
}

void HttpConnectionGate::Run() {
  std::vector<struct pollfd> fds;
  while (!stop_.load()) {
    try {
      const int64_t now = HttpGateState::NowMs();
      const int64_t limit = state_->GetLimits().request_read_ms;
      int timeout = kGateTickMs;
      fds.clear();
      fds.push_back({socket_.impl()->sockfd(), POLLIN, 0});
      for (const auto& entry : waiting_) {
        // A partly arrived head keeps its socket readable; it is looked at on a short tick
        // instead.
        const short events = entry.second.partial ? POLLRDHUP : (POLLIN | POLLRDHUP);
        fds.push_back({entry.first, events, 0});
        if (entry.second.partial) timeout = kPartialRecheckMs;
        const int64_t left = entry.second.accepted_ms + limit - now;
        if (left < timeout) timeout = static_cast<int>(std::max<int64_t>(left, 0));
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) {
        LoggerLog::W(kTag, std::string("poll fail. [") + std::strerror(errno) + "]");
        ::usleep(kGateTickMs * 1000);
        continue;
      }
      const int64_t after = HttpGateState::NowMs();
      for (std::size_t i = 1; i < fds.size(); ++i) {
        auto it = waiting_.find(fds[i].fd);
        if (it == waiting_.end()) continue;
        if (fds[i].revents == 0 && !it->second.partial && it->second.accepted_ms + limit > after) {
          continue;
        }
        const HeadState head = PeekHead(fds[i].fd);
        if (head == HeadState::kComplete) {
          Poco::Net::StreamSocket socket = it->second.socket;
          waiting_.erase(it);
          dispatcher_->enqueue(socket);
        } else if (head == HeadState::kClosed ||
                   (head == HeadState::kPartial && (fds[i].revents & POLLRDHUP) != 0)) {
          waiting_.erase(it);
        } else if (it->second.accepted_ms + limit <= after) {
          waiting_.erase(it);
          state_->CountIdleDrop();
        } else {
          it->second.partial = head == HeadState::kPartial;
        }
      }
      if (fds[0].revents != 0) AcceptAll();
      state_->EnforceDeadlines(after);
      state_->LogIdleDrops(after, false);
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kTag, "Gate err. [" + e.displayText() + "]");
    } catch (const std::exception& e) {
      LoggerLog::E(kTag, std::string("Gate err. [") + e.what() + "]");
    }
  }
}

}  // namespace velk
