#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace velk::test {

// A client descriptor connected to the UNIX stream socket at `path` (-1 when the connect
// failed); with `receiveTimeoutSeconds` above 0 its reads give up after that long.
inline int ConnectUnixSocket(const std::string& path, int receiveTimeoutSeconds = 0) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  if (receiveTimeoutSeconds > 0) {
    const timeval timeout{receiveTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  return fd;
}

// Everything the peer sends until it closes; "timeout" when the receive timeout passed first.
inline std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[256];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else {
      return n == 0 || errno == ECONNRESET ? text : "timeout";
    }
  }
}

// True when the peer closed the connection within the time (nothing else arrived first).
inline bool ClosedWithin(int fd, std::chrono::milliseconds time) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(time.count())) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

}  // namespace velk::test
