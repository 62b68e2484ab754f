#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::test {

// A scripted ECHONET Lite node inside the test process, for single malformed or odd frames:
// a thread that joined network namespace `ns` (the peer side of a namespace pair), holds UDP
// 3610 in the group 224.0.23.0 and answers each request it gets with frames the test wrote
// out, sent to the requester's port 3610. Plain sockets, nothing of the stack under test.
class EchonetTestNode {
 public:
  struct Reply {
    std::string hex;        // the frame as hex text; spaces are passed over
    int delay_ms = 0;       // after the request, or after the reply before
    bool keep_tid = false;  // else bytes 2-3 become the request's TID
  };

  explicit EchonetTestNode(std::string ns);
  ~EchonetTestNode();
  EchonetTestNode(const EchonetTestNode&) = delete;
  EchonetTestNode& operator=(const EchonetTestNode&) = delete;

  // Answers the n-th request (ESV 0x60 to 0x6F) with script[n]; later requests get nothing.
  // True once the node listens.
  bool Start(std::vector<std::vector<Reply>> script);
  void Stop();
  // The requests received so far.
  std::vector<std::vector<uint8_t>> Requests() const;

 private:
  void Run();
  bool Sleep(int ms);  // false when stopped meanwhile

  std::string ns_;
  std::vector<std::vector<Reply>> script_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable started_;
  int state_ = 0;  // 0 starting, 1 listening, -1 failed
  std::vector<std::vector<uint8_t>> requests_;
};

}  // namespace velk::test
