#pragma once

// The UDP endpoint of ECHONET Lite: port 3610, membership of the multicast group 224.0.23.0,
// unicast or multicast sending, receiving with the sender's address. Errors are printed to
// standard output with errno.

#include <netinet/in.h>

#include <cstdint>

namespace velk {

// One endpoint, owned by its user. A zeroed context describes a datagram endpoint on port
// 3610 in the group 224.0.23.0 on the default interface.
struct ether_ctx {
  int sock;                   // greater than 0 while open, -1 after closing
  int sock_type;              // 0 or SOCK_DGRAM: UDP; SOCK_STREAM is accepted
  unsigned int connect_only;  // for a stream socket, 1: do not bind
  uint8_t reserved0[4];
  uint16_t port;  // local port to bind; 0: 3610
  uint8_t reserved1[2];
  uint32_t mcast_if;  // IPv4 address (network order) of the multicast interface; 0: default
  sockaddr_in peer;   // the sender of the last receive
  const char* group;  // dotted multicast group and default destination; null: 224.0.23.0
};

// 0, or -1 (the context's descriptor is left as it was).
int ether_open(ether_ctx* ctx);
int ether_close(ether_ctx* ctx);
// Bytes sent, or -1. Address null: the group; port 0: 3610.
int ether_send(ether_ctx* ctx, const void* data, int length, const char* address, uint16_t port);
// Bytes of one datagram, or -1; the sender goes into ctx->peer.
int ether_recv(ether_ctx* ctx, void* buffer, uint16_t size);

}  // namespace velk
