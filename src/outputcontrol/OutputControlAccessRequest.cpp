#include "outputcontrol/OutputControlAccessRequest.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "outputcontrol/OutputControlAccessRequestCallback.h"
#include "outputcontrol/OutputControlRecords.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

namespace {

const char kTag[] = "OCAcReq";

// Closes the descriptor when the exchange leaves, whichever way.
class SocketCloser {
 public:
  explicit SocketCloser(int fd) : fd_(fd) {}
  ~SocketCloser() { ::close(fd_); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

OutputControlAccessRequest::OutputControlAccessRequest(OutputControlAccessRequestCallback* callback)
    : callback_(callback) {}

OutputControlAccessRequest::~OutputControlAccessRequest() {
  try {
    Report(kResultSocketError, nullptr);
  } catch (...) {
  }
}

void OutputControlAccessRequest::SetRequestData(const uint8_t* data, int length) {
  data_ = data;
  length_ = length;
}

std::string OutputControlAccessRequest::GetSocketPath() {
  return RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetOutputControlSocketPath());
}

void OutputControlAccessRequest::Report(int result, const uint8_t* data) {
  if (reported_) return;
  reported_ = true;
  if (callback_ != nullptr) callback_->OnResponse(result, data);
}

void OutputControlAccessRequest::Execute() {
  try {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      Report(kResultSocketError, nullptr);
      return;
    }
    SocketCloser closer(fd);
    timeval timeout{kTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = GetSocketPath();
    // A path cut to fit the address record would reach another socket.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
      LoggerLog::E(kTag, "socket path too long. [" + RootPath::Strip(path) + "]");
      Report(kResultConnectError, nullptr);
      return;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      Report(kResultConnectError, nullptr);
      return;
    }

    int written = 0;
    while (data_ != nullptr && written < length_) {
      const ssize_t n =
          ::send(fd, data_ + written, static_cast<size_t>(length_ - written), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Report(kResultWriteError, nullptr);
        return;
      }
      written += static_cast<int>(n);
    }

    uint8_t reply[OutputControlRecords::kReceiveBufferSize] = {};
    size_t received = 0;
    while (received < sizeof reply) {
      const ssize_t n = ::recv(fd, reply + received, sizeof reply - received, 0);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        // The receive time-out included: a daemon that never closes counts as failed.
        Report(kResultReadError, nullptr);
        return;
      }
      received += static_cast<size_t>(n);
    }
    Report(kResultOk, reply);
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("Execute err. ") + e.what());
    Report(kResultSocketError, nullptr);
  }
}

}  // namespace velk
