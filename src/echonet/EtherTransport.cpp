/*
 * Drives one IPv4 socket through a context that the caller owns. ether_open replaces zero fields
 * with defaults, sets the socket up step by step and stores the descriptor in the context after
 * the last step has succeeded. Sending and receiving work on that descriptor and refuse a context
 * whose sock is 0 or below, so opening comes first. ether_close sets sock to -1, after which the
 * same context can be opened again. No lock guards the context, and receiving overwrites its peer
 * field.
 */
#include "echonet/EtherTransport.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "echonet/MidDefs.h"

namespace velk {

namespace {

const char* GroupOf(const ether_ctx* ctx) {
  return ctx->group != nullptr ? ctx->group : kMidMulticastGroup;
}

// Transport errors go to standard output, at once.
__attribute__((format(printf, 1, 2))) void Report(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
  // Standard output to a pipe or file is normally block-buffered, so without the flush a message
  // could wait there long after the error.
  fflush(stdout);
}

// Fails the open: the socket is closed, the context keeps its descriptor.
int FailOpen(int fd) {
  // close can change errno, so the value found on entry is put back for the caller.
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

}  // namespace

int ether_open(ether_ctx* ctx) {
  if (ctx == nullptr) return -1;
  if (ctx->sock > 0) {
    Report("ether_open: already opend. (%d)\n", ctx->sock);
    return -1;
  }
  const int type = ctx->sock_type == 0 ? SOCK_DGRAM : ctx->sock_type;
  // Not inherited by the programs the daemon runs.
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Report("ether_open: socket(AF_INET) error.(%d)\n", errno);
    return -1;
  }
  const uint16_t port = ctx->port == 0 ? kMidPort : ctx->port;
  // A stream socket with connect_only 1 skips both address reuse and bind, leaving its local port
  // to the system. For a datagram socket connect_only has no effect.
  if (!(type == SOCK_STREAM && ctx->connect_only == 1)) {
    const int on = 1;
    // Has to come before bind, which is where the option is consulted.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
      Report("ether_open: setsockopt error.");
      return FailOpen(fd);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      Report("ether_open: bind error. [port=%d] (%d)\n", port, errno);
      return FailOpen(fd);
    }
  }
  if (type == SOCK_DGRAM) {
    // mcast_if is already in network order, so it is copied without htonl. 0 equals INADDR_ANY and
    // lets the system pick the interface.
    ip_mreq membership{};
    membership.imr_interface.s_addr = ctx->mcast_if;
    // A group text that is no address fails like a refused membership.
    int joined = -1;
    if (inet_pton(AF_INET, GroupOf(ctx), &membership.imr_multiaddr) == 1) {
      joined = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership));
    } else {
      // inet_pton returns 0 for malformed text without setting errno, so the report below would
      // otherwise print a stale number.
      errno = EINVAL;
    }
    if (joined != 0) {
      Report("ether_open: setsockopt IP_ADD_MEMBERSHIP error. (%d)\n", errno);
      return FailOpen(fd);
    }
    // Membership governs receiving. The interface for outgoing multicast is a separate option, and
    // without it the system chooses the route.
    if (ctx->mcast_if != 0) {
      in_addr outgoing{};
      outgoing.s_addr = ctx->mcast_if;
      if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof(outgoing)) != 0) {
        Report("ether_open: setsockopt IP_MULTICAST_IF error. (%d)\n", errno);
        return FailOpen(fd);
      }
    }
  }
  ctx->sock = fd;
  return 0;
}

int ether_close(ether_ctx* ctx) {
  if (ctx == nullptr) return -1;
  // Closing a context that is not open does nothing and still returns 0, so a second close is
  // harmless to a descriptor reused elsewhere.
  if (ctx->sock > 0) close(ctx->sock);
  ctx->sock = -1;
  return 0;
}

int ether_send(ether_ctx* ctx, const void* data, int length, const char* address, uint16_t port) {
  if (ctx == nullptr || data == nullptr || length < 0) return -1;
  // Descriptor 0 is a closed context too, never standard input.
  if (ctx->sock <= 0) {
    Report("ether_send: send error. (%d)\n", EBADF);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port == 0 ? kMidPort : port);
  // The text is parsed for a stream too, although send does not use the result, so a malformed
  // address fails there as well.
  if (inet_pton(AF_INET, address != nullptr ? address : GroupOf(ctx), &to.sin_addr) != 1) {
    Report("ether_send: send error. (%d)\n", EINVAL);
    return -1;
  }
  const bool stream = ctx->sock_type == SOCK_STREAM;
  const auto* bytes = static_cast<const uint8_t*>(data);
  int sent = 0;
  // Testing after the body lets length 0 reach the socket once, which for UDP is an empty
  // datagram. A stream may take less than offered: if 4 of 10 bytes go out, the next pass sends 6
  // from offset 4.
  do {
    // MSG_NOSIGNAL turns a stream closed by the peer into an EPIPE error instead of a SIGPIPE that
    // would by default end the process.
    const ssize_t n = stream ? send(ctx->sock, bytes + sent, length - sent, MSG_NOSIGNAL)
                             : sendto(ctx->sock, bytes + sent, length - sent, 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (n < 0) {
      if (errno == EINTR) continue;
      Report("ether_send: send error. (%d)\n", errno);
      // Bytes already handed over are reported in preference to the error, so a result below
      // length means a partial send.
      return sent > 0 ? sent : -1;
    }
    sent += static_cast<int>(n);
  } while (sent < length);
  return sent;
}

int ether_recv(ether_ctx* ctx, void* buffer, uint16_t size) {
  if (ctx == nullptr || buffer == nullptr) return -1;
  if (ctx->sock <= 0) {
    Report("ether_recv: recv error. (%d)\n", EBADF);
    return -1;
  }
  ssize_t n;
  do {
    // recvfrom overwrites this length, so it is set afresh for each retry.
    socklen_t peerLength = sizeof(ctx->peer);
    // A datagram longer than size is cut to size and its remainder is lost. A result of 0 is an
    // empty datagram, not an error.
    n = recvfrom(ctx->sock, buffer, size, 0, reinterpret_cast<sockaddr*>(&ctx->peer), &peerLength);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Report("ether_recv: recv error. (%d)\n", errno);
    return -1;
  }
  return static_cast<int>(n);
}

}  // namespace velk
