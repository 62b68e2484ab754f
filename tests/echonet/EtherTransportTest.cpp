/*
 * Tests the UDP transport, first between endpoints on loopback and then against the echonet-lite
 * node in a second network namespace. An ether_ctx carries the port, group and interface into
 * ether_open and afterwards holds the socket and the address of the last sender. On loopback each
 * port is reserved first, and the reservation is dropped only once the endpoint is open. Against
 * the node the endpoint is opened before the node starts, so that it is already in the group when
 * the first announcement is sent. Receiving goes through a loop that drops frames the test is not
 * looking for.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "echonet/EchonetPeer.h"
#include "echonet/EtherTransport.h"
#include "echonet/MidFrame.h"

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;

// The zeroed buffer makes the result an empty string should the conversion fail.
std::string AddressOf(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return text;
}

// Asks the kernel for the port actually bound, which is the only way to learn it after binding to
// port 0. The result is in host byte order, or -1 on failure.
int LocalPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
  return ntohs(local.sin_port);
}

// Receives datagrams until `accept` takes one or the time is up; its length, or -1.
template <typename Accept>
int ReceiveUntil(ether_ctx* ctx, std::vector<uint8_t>& buffer, std::chrono::seconds limit,
                 Accept accept) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // Waiting in slices of 100 ms lets the loop look at the deadline again even if nothing
    // arrives. A timeout and an error of poll are treated alike: try again until the time is up.
    pollfd readable{ctx->sock, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    // Without clearing, the tail of a longer frame that was dropped would remain behind a shorter
    // one.
    std::fill(buffer.begin(), buffer.end(), 0);
    const int length = ether_recv(ctx, buffer.data(), static_cast<uint16_t>(buffer.size()));
    // `accept` is given only the length and reads the frame through the buffer it captured. As the
    // loop stops at the accepted frame, ctx->peer is then the sender of that one.
    if (length > 0 && accept(length)) return length;
  }
  return -1;
}

// A UDP port no one holds, kept by a socket (with SO_REUSEADDR, as an endpoint binds) until
// the endpoint that takes it is open, so no other test is handed the same port meanwhile.
class PortReservation {
 public:
  PortReservation() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Has to be set before the bind: on Linux two sockets share a UDP port only if both carry the
    // option.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // The port stays 0 here, which makes the kernel choose a free one.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0) port_ = LocalPort(fd_);
  }
  ~PortReservation() { Release(); }
  // May be called more than once: the descriptor is reset to -1, so the destructor does nothing
  // after an explicit release.
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return static_cast<uint16_t>(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(EtherTransportTest, OpenOfAnOpenContextFails) {
  // Any open descriptor above 0 will do, as the call is refused before it is used as a socket. 0
  // itself counts as closed, hence the check that follows.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GT(fd, 0);
  ether_ctx ctx{};
  ctx.sock = fd;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ether_open(&ctx), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ether_open: already opend. (" + std::to_string(fd) + ")\n");
  EXPECT_EQ(ctx.sock, fd);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still open
  close(fd);
}

TEST(EtherTransportTest, MissingArgumentsAndClosedContexts) {
  EXPECT_EQ(ether_open(nullptr), -1);
  EXPECT_EQ(ether_close(nullptr), -1);
  ether_ctx ctx{};
  // The zeroed context is closed without touching descriptor 0 and is left at -1. Closing it again
  // succeeds too.
  EXPECT_EQ(ether_close(&ctx), 0);
  EXPECT_EQ(ctx.sock, -1);
  EXPECT_EQ(ether_close(&ctx), 0);
  uint8_t byte = 0;
  EXPECT_EQ(ether_send(nullptr, &byte, 1, "127.0.0.1", 1), -1);
  EXPECT_EQ(ether_send(&ctx, nullptr, 1, "127.0.0.1", 1), -1);
  EXPECT_EQ(ether_recv(nullptr, &byte, 1), -1);
  EXPECT_EQ(ether_recv(&ctx, nullptr, 1), -1);
  testing::internal::CaptureStdout();
  // The error is 9 (EBADF) and not 22 (EINVAL), so the closed socket is noticed before the bad
  // address text.
  EXPECT_EQ(ether_send(&ctx, &byte, 1, "not an address", 1), -1);
  EXPECT_EQ(ether_recv(&ctx, &byte, 1), -1);
  // A zeroed context is closed: descriptor 0 is never used.
  ether_ctx zeroed{};
  EXPECT_EQ(ether_send(&zeroed, &byte, 1, "127.0.0.1", 1), -1);
  EXPECT_EQ(ether_recv(&zeroed, &byte, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ether_send: send error. (9)\nether_recv: recv error. (9)\n"
            "ether_send: send error. (9)\nether_recv: recv error. (9)\n");
}

TEST(EtherTransportTest, GroupThatIsNoAddressFailsTheOpen) {
  PortReservation port;
  ether_ctx ctx{};
  ctx.port = port.port();
  ctx.group = "224.0.23";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ether_open(&ctx), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ether_open: setsockopt IP_ADD_MEMBERSHIP error. (22)\n");
  // A failed open leaves 0 and not -1; both values stand for a closed context.
  EXPECT_EQ(ctx.sock, 0);
}

// A frame from one loopback endpoint reaches another, which learns the sender's address.
TEST(EtherTransportTest, FrameReachesAnotherLoopbackEndpoint) {
  PortReservation portA, portB;
  ether_ctx a{}, b{};
  a.port = portA.port();
  b.port = portB.port();
  // The interface is given in network byte order, whereas `port` is in host byte order.
  a.mcast_if = b.mcast_if = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(ether_open(&a), 0);
  ASSERT_EQ(ether_open(&b), 0);
  // The reservations must go before any frame is sent. While two sockets are bound to the same
  // port, a datagram could be delivered to the one nobody reads.
  portA.Release();
  portB.Release();
  EXPECT_EQ(LocalPort(a.sock), a.port);

  const uint8_t epcs[] = {0x80};
  std::vector<uint8_t> request(kMidFrameSize, 0);
  int length = 0;
  ASSERT_EQ(MidCreateRq(7, 0x05FF01, 0x0EF001, kEsvGet, 1, epcs, 0, nullptr, nullptr, nullptr,
                        request.data(), &length),
            kMidOk);
  testing::internal::CaptureStdout();
  // Refused because of the address text, so nothing is sent and the next frame is the first that b
  // can receive.
  EXPECT_EQ(ether_send(&a, request.data(), length, "127.0.0", b.port), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ether_send: send error. (22)\n");
  EXPECT_EQ(ether_send(&a, request.data(), length, "127.0.0.1", b.port), length);

  std::vector<uint8_t> received(kMidFrameSize, 0);
  ASSERT_EQ(ReceiveUntil(&b, received, std::chrono::seconds(10), [](int) { return true; }), length);
  EXPECT_TRUE(std::equal(request.begin(), request.begin() + length, received.begin()));
  EXPECT_EQ(AddressOf(b.peer), "127.0.0.1");
  // The frame leaves from the socket a listens on, so the sender's port is a's own and an answer
  // to it would arrive there.
  EXPECT_EQ(ntohs(b.peer.sin_port), a.port);
  EXPECT_EQ(ether_close(&a), 0);
  EXPECT_EQ(ether_close(&b), 0);
  EXPECT_EQ(a.sock, -1);
}

// The suites below run each side in its own network namespace, so both may hold UDP 3610.
class EtherPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on both
    // namespaces being there.
    ASSERT_EQ(test::PeerMissing(), "");
    ASSERT_TRUE(namespaces_.Create()) << "network namespaces (the suites run as root)";
  }

  // Declared before the node and therefore destroyed after it: the namespaces outlast the node
  // placed in one of them.
  test::NamespacePair namespaces_;
  test::PeerNode node_;
};

// Port 0 binds 3610 and joins 224.0.23.0: the node's start-up announcement to the group comes
// in.
TEST_F(EtherPeerTest, DefaultEndpointHearsTheGroup) {
  test::RunInNamespace(namespaces_.a(), [&] {
    ether_ctx ctx{};
    // The order matters: a group member receives only what is sent after it joined, and the
    // announcement comes as the node starts.
    ASSERT_EQ(ether_open(&ctx), 0);
    EXPECT_EQ(LocalPort(ctx.sock), 3610);
    ASSERT_TRUE(node_.Start(namespaces_.b())) << node_.Output();

    std::vector<uint8_t> frame(kMidFrameSize, 0);
    const int length = ReceiveUntil(&ctx, frame, std::chrono::seconds(20),
                                    [&](int) { return MidGetEsv(frame.data()) == kEsvInf; });
    ASSERT_GT(length, 0) << node_.Output();
    EXPECT_EQ(AddressOf(ctx.peer), test::NamespacePair::kAddressB);
    EXPECT_EQ(MidGetSeoj(frame.data()), 0x0EF001);
    uint8_t type = 0;
    int size = 0;
    uint8_t value[kMidEdtSize] = {};
    ASSERT_EQ(MidGetResponseProperties(frame.data(), 0xD5, &type, &size, value, nullptr), kMidOk);
    // Four bytes: the count 1 and one object of three bytes, 05FF01.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::vector<uint8_t>(value, value + 4), (std::vector<uint8_t>{1, 0x05, 0xFF, 0x01}));
    ether_close(&ctx);
  });
}

// A Get to the group reaches the library's node, and its answer comes back to us with the
// node's address.
TEST_F(EtherPeerTest, GetToTheGroupIsAnsweredByTheNode) {
  test::RunInNamespace(namespaces_.a(), [&] {
    ether_ctx ctx{};
    ASSERT_EQ(ether_open(&ctx), 0);
    ASSERT_TRUE(node_.Start(namespaces_.b())) << node_.Output();

    const uint8_t epcs[] = {0x80, 0x82, 0xD6};
    std::vector<uint8_t> request(kMidFrameSize, 0);
    int length = 0;
    ASSERT_EQ(MidCreateRq(0x4242, 0x05FF01, kMidEojNodeProfile, kEsvGet, 3, epcs, 0, nullptr,
                          nullptr, nullptr, request.data(), &length),
              kMidOk);
    // No address and port 0 stand for the group and the default port.
    ASSERT_EQ(ether_send(&ctx, request.data(), length, nullptr, 0), length);

    std::vector<uint8_t> answer(kMidFrameSize, 0);
    // The node's start-up announcement may arrive ahead of the answer. MidRcvDevChk compares each
    // frame with the request, so only one that answers it ends the loop.
    const int received = ReceiveUntil(&ctx, answer, std::chrono::seconds(20), [&](int n) {
      return MidRcvDevChk(n, answer.data(), request.data()) == kMidOk;
    });
    ASSERT_GT(received, 0) << node_.Output();
    EXPECT_EQ(AddressOf(ctx.peer), test::NamespacePair::kAddressB);
    EXPECT_EQ(MidGetEsv(answer.data()), kEsvGetRes);
    EXPECT_EQ(MidGetSeoj(answer.data()), kMidEojNodeProfile);

    uint8_t type = 0;
    int size = 0;
    uint8_t value[kMidEdtSize] = {};
    ASSERT_EQ(MidGetResponseProperties(answer.data(), 0x80, &type, &size, value, nullptr), 0);
    EXPECT_EQ(value[0], 0x30);
    // `size` and `value` are reused from one property to the next, so each is checked before the
    // following call overwrites it.
    ASSERT_EQ(MidGetResponseProperties(answer.data(), 0xD6, &type, &size, value, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(value, value + size),
              (std::vector<uint8_t>{1, 0x05, 0xFF, 0x01}));
    ASSERT_EQ(MidGetResponseProperties(answer.data(), 0x82, &type, &size, value, nullptr), 0);
    EXPECT_EQ(size, 4);

    // The node logged our request with our address.
    EXPECT_TRUE(node_.WaitForLine("\"TID\":\"4242\"", std::chrono::seconds(10), false))
        << node_.Output();
    // The output is copied only after the wait for the TID, so that the entry for our request is
    // already in it.
    const std::string output = node_.Output();
    EXPECT_NE(output.find(std::string("\"address\":\"") + test::NamespacePair::kAddressA),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\"ESV\":\"62\""), std::string::npos) << output;
    ether_close(&ctx);
  });
}

}  // namespace
}  // namespace velk
