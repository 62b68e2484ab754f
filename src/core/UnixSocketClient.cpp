/*
 * Carries an exchange over one local stream socket: Open creates the descriptor, Connect attaches
 * it to a path, then SendAll and ReceiveUpTo loop over partial transfers.
 */
#include "core/UnixSocketClient.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace velk {

UnixSocketClient::~UnixSocketClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool UnixSocketClient::Open(int timeoutSeconds) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // Each limit covers one blocking call, so a transfer made in several pieces may take longer in
  // total; zero seconds means no limit.
  timeval timeout{timeoutSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return true;
}

UnixSocketClient::ConnectResult UnixSocketClient::Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed record supplies the terminating zero: with a 108-byte sun_path, 107 characters pass
  // and 108 do not. An empty path gives the same result.
  if (path.empty() || path.size() >= sizeof address.sun_path) return ConnectResult::kPathTooLong;
  std::memcpy(address.sun_path, path.data(), path.size());
  int rc;
  do {
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? ConnectResult::kConnected : ConnectResult::kRefused;
}

bool UnixSocketClient::SendAll(const uint8_t* data, int length) {
  int written = 0;
  while (written < length) {
    const ssize_t n =
        ::send(fd_, data + written, static_cast<size_t>(length - written), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<int>(n);
  }
  return true;
}

int UnixSocketClient::ReceiveUpTo(uint8_t* buffer, int size) {
  int received = 0;
  while (received < size) {
    const ssize_t n = ::recv(fd_, buffer + received, static_cast<size_t>(size - received), 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already received go unreported here, whereas a peer's close yields the short count.
      return -1;
    }
    received += static_cast<int>(n);
  }
  return received;
}

}  // namespace velk
