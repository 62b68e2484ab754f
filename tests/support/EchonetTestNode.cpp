/*
 * Plays a scripted ECHONET Lite node on UDP port 3610 inside a named network namespace. Start
 * launches a thread that enters the namespace, opens the socket and reports the result through
 * state_, then records requests and answers the n-th one with the n-th script entry. The mutex
 * guards the recorded requests and the start result, while stop_ ends the loop and any pending
 * delay.
 */
#include "support/EchonetTestNode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/HexUtil.h"

namespace velk::test {

namespace {

// Spaces are only for readability: "10 81" becomes the two bytes 0x10 and 0x81.
std::vector<uint8_t> BytesOf(const std::string& text) {
  std::string hex;
  for (const char c : text) {
    if (c != ' ') hex += c;
  }
  std::vector<uint8_t> bytes(hex.size() / 2);
  HexUtil::HexStringToBytes(hex, bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

int OpenEndpoint() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(3610);
  ip_mreq membership{};
  inet_pton(AF_INET, "224.0.23.0", &membership.imr_multiaddr);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

EchonetTestNode::EchonetTestNode(std::string ns) : ns_(std::move(ns)) {}

EchonetTestNode::~EchonetTestNode() { Stop(); }

bool EchonetTestNode::Start(std::vector<std::vector<Reply>> script) {
  script_ = std::move(script);
  stop_ = false;
  state_ = 0;
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits until the thread has either opened its socket or failed, so after true a request can be
  // sent without racing the bind.
  started_.wait(lock, [this] { return state_ != 0; });
  return state_ == 1;
}

void EchonetTestNode::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::vector<uint8_t>> EchonetTestNode::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Sleeps in 5 ms steps so that Stop need not wait out a long reply delay; false means the node is
// stopping.
bool EchonetTestNode::Sleep(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (stop_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stop_;
}

void EchonetTestNode::Run() {
  int fd = -1;
  const int nsFd = open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd >= 0) {
    // setns moves only the calling thread, so the rest of the test stays in its own namespace. The
    // socket belongs to the namespace it was created in, which is why it is opened after the
    // switch.
    if (setns(nsFd, CLONE_NEWNET) == 0) fd = OpenEndpoint();
    close(nsFd);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = fd >= 0 ? 1 : -1;
  }
  started_.notify_all();
  if (fd < 0) return;

  size_t answered = 0;
  while (!stop_) {
    pollfd readable{fd, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ when no traffic arrives.
    if (poll(&readable, 1, 20) <= 0) continue;
    uint8_t frame[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t n =
        recvfrom(fd, frame, sizeof(frame), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Byte 10 holds the service code, and only the request range 0x60 to 0x6F passes. Other
    // traffic is neither recorded nor uses up a script entry.
    if (n < 12 || frame[10] < 0x60 || frame[10] > 0x6F) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.emplace_back(frame, frame + n);
    }
    // Requests beyond the script are still recorded but get no answer.
    if (answered >= script_.size()) continue;
    // Replies go to the sender's address at port 3610, whatever port the request came from.
    from.sin_port = htons(3610);
    for (const Reply& reply : script_[answered]) {
      if (!Sleep(reply.delay_ms)) break;
      std::vector<uint8_t> bytes = BytesOf(reply.hex);
      // Bytes 2 and 3 carry the transaction id, copied from the request so the reply matches it
      // unless the script keeps its own.
      if (!reply.keep_tid && bytes.size() >= 4) {
        bytes[2] = frame[2];
        bytes[3] = frame[3];
      }
      sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));
    }
    ++answered;
  }
  close(fd);
}

}  // namespace velk::test
