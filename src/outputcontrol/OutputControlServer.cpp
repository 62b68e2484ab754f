#include "outputcontrol/OutputControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "core/Channel.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OutputControlManager.h"
#include "server/SendRequestResult.h"
#include "server/ServerSendManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "storage/OutputControlScheduleData.h"
#include "storage/OutputControlScheduleDatabase.h"

namespace velk {

namespace {

const char kTag[] = "OCSvr";
constexpr int kBacklog = 100;
// Pause after an accept that failed for want of descriptors or memory.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// Bounds the wait of the destructor for a loop that was asked to stop.
constexpr auto kLoopEndWait = std::chrono::seconds(10);
constexpr int kReadSliceMs = 100;
// How often a partly arrived request is looked at again.
constexpr int kPartialRecheckMs = 20;
constexpr int64_t kDropLogIntervalMs = 60000;

// Serialises accept and queueing across the servers of the process.
std::mutex& AcceptMutex() {
  static std::mutex mutex;
  return mutex;
}

int32_t ReadInt32(const uint8_t* bytes) {
  return static_cast<int32_t>(
      static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
      (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}

void WriteInt32(uint8_t* bytes, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Counts closed connections of one kind; logs the first and then at most one summary a minute.
class DropLog {
 public:
  explicit DropLog(const char* text) : text_(text) {}
  void Count() {
    ++unlogged_;
    Flush(false);
  }
  void Flush(bool force) {
    const int64_t now = NowMs();
    if (unlogged_ == 0 || (!force && now - last_log_ms_ < kDropLogIntervalMs)) return;
    LoggerLog::W(kTag, std::string(text_) + " count:[" + std::to_string(unlogged_) + "]");
    unlogged_ = 0;
    last_log_ms_ = now;
  }
  // Milliseconds until the summary of the closes counted since the last line falls due; -1 when
  // none was counted.
  int64_t DueInMs(int64_t now) const {
    if (unlogged_ == 0) return -1;
    return last_log_ms_ + kDropLogIntervalMs - now;
  }

 private:
  const char* text_;
  int unlogged_ = 0;
  int64_t last_log_ms_ = INT64_MIN / 2;
};

}  // namespace

OControlSocketWork::OControlSocketWork(int descriptor,
                                       std::shared_ptr<const std::atomic<bool>> stop,
                                       std::shared_ptr<std::atomic<int>> queued)
    : descriptor_(descriptor), stop_(std::move(stop)), queued_(std::move(queued)) {}

OControlSocketWork::~OControlSocketWork() {
  Close();
  if (queued_) --*queued_;
}

void OControlSocketWork::Close() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
}

bool OControlSocketWork::ReadRequest(uint8_t* request) {
  using SteadyClock = std::chrono::steady_clock;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kRequestReadTimeoutMs);
  size_t received = 0;
  while (received < static_cast<size_t>(kRequestSize)) {
    if (stop_ && stop_->load()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd ready{descriptor_, POLLIN, 0};
    const int rc = ::poll(&ready, 1, static_cast<int>(std::min<long>(left.count(), kReadSliceMs)));
    if (rc < 0 && errno != EINTR) return false;
    if (rc <= 0) continue;
    const ssize_t n = ::recv(descriptor_, request + received, kRequestSize - received, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (n == 0) break;
    received += static_cast<size_t>(n);
  }
  if (received < static_cast<size_t>(kRequestSize)) {
    VELK_LOG_D(kTag, "rcv short request. size:" + std::to_string(received));
  }
  return true;
}

int32_t OControlSocketWork::SendSchedule() {
  auto info = std::make_shared<OutputControlUpdateScheduleInfoData>();
  OutputControlUpdateScheduleInfoDatabase::GetInstance()->GetUpdateScheduleInfo(info);
  if (info->plant_id_.empty()) {
    LoggerLog::W(kTag, "OCtlSUdInf not exist.");
    return kResultNoUpdateInfo;
  }
  const std::string date = info->last_update_time_.Format(TimeStamp::kCompactPattern);
  OutputControlScheduleDatabase* schedule = OutputControlScheduleDatabase::GetInstance();
  const OutputControlScheduleDatabase::List rows = schedule->GetUnsentOCtlSDB();
  VELK_LOG_D(kTag, "send size:" + std::to_string(rows.size()));
  if (rows.empty()) return kResultNoUnsentRows;
  const std::shared_ptr<SendRequestResult> outcome =
      ServerSendManager::GetInstance()->SendUpdateOutputControlSchedule(date, rows).get();
  if (!outcome || !outcome->IsSuccess()) return kResultSendFailed;
  // Only the rows of this batch: rows the daemon added meanwhile go with the next request.
  schedule->UdSentFlag(rows.front()->time_, rows.back()->time_, true);
  return kResultSent;
}

void OControlSocketWork::Execute() {
  try {
    uint8_t request[kRequestSize] = {};
    if (!ReadRequest(request)) {
      Close();
      return;
    }
    const int32_t type = ReadInt32(request + 4);
    if (type != OutputControlServer::kRequestTypeSendSchedule) {
      VELK_LOG_D(kTag, "rcv unknown request type:" + std::to_string(type));
      Close();
      return;
    }
    VELK_LOG_D(kTag, "rcv kRequestTypeSendSchedule.");
    OutputControlManager::GetInstance()->RequestTargetUpdate();
    uint8_t reply[kReplySize] = {};
    WriteInt32(reply, kReplySize);
    WriteInt32(reply + 4, type);
    const int32_t result = SendSchedule();
    WriteInt32(reply + 8, result);
    VELK_LOG_D(kTag, "send rt:" + std::to_string(result));
    if (::send(descriptor_, reply, sizeof reply, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof reply)) {
      LoggerLog::W(kTag, std::string("send reply failed. ") + std::strerror(errno));
    }
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OControlSocketWork fail.") + e.what());
  }
  Close();
}

OutputControlServer::OutputControlServer()
    : channel_(std::make_unique<Channel>(1, "ocs-requests")),
      stop_requested_(std::make_shared<std::atomic<bool>>(false)),
      queued_(std::make_shared<std::atomic<int>>(0)) {
  channel_->Start();
}

OutputControlServer::~OutputControlServer() {
  RequestStop();
  {
    std::unique_lock<std::mutex> lock(socket_mutex_);
    if (!loop_ended_.wait_for(lock, kLoopEndWait, [this] { return !running_; })) {
      LoggerLog::E(kTag, "listening loop did not end.");
    }
  }
  // The worker gives up a request it is still reading; queued connections are closed unserved.
  channel_.reset();
}

void OutputControlServer::RequestStop() {
  stop_requested_->store(true);
  std::lock_guard<std::mutex> lock(socket_mutex_);
  // Shutting the listening socket down wakes a select in progress at once; the loop itself
  // closes the descriptor, so it is never reused under its feet.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
}

bool OutputControlServer::PreparePath(const std::string& path) {
  const std::string parent = FileUtil::GetParentDirectory(path);
  if (!parent.empty() && !FileUtil::Exists(parent)) {
    // Every level made here stays reachable for the daemon, which connects under its own user.
    std::vector<std::string> created;
    for (std::string dir = parent; !dir.empty() && dir != "/" && !FileUtil::Exists(dir);) {
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      created.push_back(dir);
      const auto slash = dir.find_last_of('/');
      if (slash == std::string::npos || slash == 0) break;
      dir = dir.substr(0, slash);
    }
    FileUtil::CreateDirectories(parent, true);
    for (const auto& dir : created) ::chmod(dir.c_str(), 0755);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      LoggerLog::E(kTag, "socket path is not a socket. [" + RootPath::Strip(path) + "]");
      return false;
    }
    // A socket left by an earlier run.
    if (::unlink(path.c_str()) != 0) {
      LoggerLog::E(kTag, "stale socket not removed. [" + RootPath::Strip(path) + "] " +
                             std::strerror(errno));
      return false;
    }
  }
  return true;
}

void OutputControlServer::run() {
  {
    std::lock_guard<std::mutex> lock(socket_mutex_);
    running_ = true;
  }
  const std::string path =
      RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetLoggerSocketPath());
  bool bound = false;
  try {
    sockaddr_un address{};
    int fd = -1;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
      LoggerLog::E(kTag, "socket path err. [" + RootPath::Strip(path) + "]");
    } else {
      std::lock_guard<std::mutex> lock(socket_mutex_);
      if (!stop_requested_->load()) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) LoggerLog::E(kTag, std::string("socket err. [") + std::strerror(errno) + "]");
        listen_fd_ = fd;
      }
    }
    if (fd >= 0 && PreparePath(path)) {
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Nothing listens until the next start tries again.
        LoggerLog::E(kTag, "bind err. [" + RootPath::Strip(path) + "] " + std::strerror(errno));
      } else {
        bound = true;
        if (::listen(fd, kBacklog) != 0) {
          LoggerLog::E(kTag, std::string("listen err. [") + std::strerror(errno) + "]");
        } else {
          listening_ = true;
          Serve(fd);
        }
      }
    }
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("run fail.") + e.what());
  }
  listening_ = false;
  std::lock_guard<std::mutex> lock(socket_mutex_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  // Only the socket file this loop bound is removed.
  if (bound) ::unlink(path.c_str());
  running_ = false;
  loop_ended_.notify_all();
}

bool OutputControlServer::AcceptAll(int fd, std::vector<Pending>& pending, bool& acceptFailing) {
  std::lock_guard<std::mutex> lock(AcceptMutex());
  // Bounded, so a flood of connections is trimmed as it comes and never holds more
  // descriptors than the waiting bound allows.
  for (std::size_t accepted = 0; accepted < kMaxWaitingConnections; ++accepted) {
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      const int error = errno;
      // Nothing more waits, the peer gave up or a signal came.
      if (error == EAGAIN || error == EWOULDBLOCK) return true;
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      // Short of descriptors or memory: the waiting connection stays queued; try again soon.
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        if (!acceptFailing) {
          LoggerLog::W(kTag, std::string("accept err. retry. ") + std::strerror(error));
        }
        acceptFailing = true;
        std::this_thread::sleep_for(kAcceptRetryPause);
        return true;
      }
      LoggerLog::E(kTag, std::string("accept err. ") + std::strerror(error));
      return false;
    }
    acceptFailing = false;
    pending.push_back(Pending{connection, NowMs() + request_read_timeout_ms_, false});
  }
  return true;
}

bool OutputControlServer::Dispatch(int connection) {
  if (queued_->load() >= kMaxQueuedRequests) {
    ::close(connection);
    return false;
  }
  ++*queued_;
  channel_->Enqueue(new OControlSocketWork(connection, stop_requested_, queued_));
  return true;
}

void OutputControlServer::Serve(int fd) {
  // Logged once per run of failures, not at every retry.
  bool acceptFailing = false;
  DropLog unfinished("connections without a whole request closed.");
  DropLog overQueue("requests over the queue limit closed.");
  std::vector<Pending> pending;
  std::vector<pollfd> fds;
  while (!stop_requested_->load()) {
    int64_t now = NowMs();
    // Without a due time the loop sleeps until a socket wakes it: a stop shuts the listening
    // socket down.
    int64_t timeout = -1;
    const auto dueIn = [&timeout](int64_t ms) {
      ms = std::max<int64_t>(0, ms);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    for (const DropLog* log : {&unfinished, &overQueue}) {
      if (log->DueInMs(now) >= 0) dueIn(log->DueInMs(now));
    }
    fds.clear();
    fds.push_back({fd, POLLIN, 0});
    for (const Pending& p : pending) {
      // A part of a request keeps the socket readable; it is looked at on a short tick.
      fds.push_back({p.fd, static_cast<short>(p.partial ? POLLRDHUP : (POLLIN | POLLRDHUP)), 0});
      if (p.partial) dueIn(kPartialRecheckMs);
      dueIn(p.deadline_ms - now);
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout));
    if (stop_requested_->load()) break;
    if (ready < 0 && errno != EINTR) {
      LoggerLog::W(kTag, std::string("poll err. ") + std::strerror(errno));
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    now = NowMs();
    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending p = pending[i];
      const short revents = fds[i + 1].revents;
      if (revents == 0 && !p.partial && p.deadline_ms > now) {
        still.push_back(p);
        continue;
      }
      uint8_t peek[OControlSocketWork::kRequestSize];
      const ssize_t n = ::recv(p.fd, peek, sizeof(peek), MSG_PEEK | MSG_DONTWAIT);
      const bool ended = (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
      if (n == static_cast<ssize_t>(sizeof(peek)) || (n > 0 && ended)) {
        // The whole request, or all the client will send: the work reads it at once.
        if (!Dispatch(p.fd)) overQueue.Count();
      } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ::close(p.fd);
      } else if (p.deadline_ms <= now) {
        unfinished.Count();
        ::close(p.fd);
      } else {
        p.partial = n > 0;
        still.push_back(p);
      }
    }
    pending.swap(still);
    if (fds[0].revents != 0) {
      if (!AcceptAll(fd, pending, acceptFailing)) break;
      // The oldest are at the front: accepts append and the list keeps its order.
      while (pending.size() > kMaxWaitingConnections) {
        unfinished.Count();
        ::close(pending.front().fd);
        pending.erase(pending.begin());
      }
    }
    unfinished.Flush(false);
    overQueue.Flush(false);
  }
  // Connections still without their request are closed unserved.
  for (const Pending& p : pending) ::close(p.fd);
  unfinished.Flush(true);
  overQueue.Flush(true);
}

}  // namespace velk
