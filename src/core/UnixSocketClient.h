#pragma once

#include <cstdint>
#include <string>

namespace velk {

// One client connection to a local daemon's UNIX stream socket, with send and receive time-outs;
// the descriptor is closed when the object goes, whichever way the exchange ends.
class UnixSocketClient {
 public:
  UnixSocketClient() = default;
  ~UnixSocketClient();
  UnixSocketClient(const UnixSocketClient&) = delete;
  UnixSocketClient& operator=(const UnixSocketClient&) = delete;

  // Creates the socket (close-on-exec) with both time-outs; false when it cannot be made.
  bool Open(int timeoutSeconds);
  enum class ConnectResult { kConnected, kPathTooLong, kRefused };
  // Connects to `path` (the real path, root prefix applied). A path that does not fit the
  // address record with its terminating zero is refused: a cut path would reach another socket.
  ConnectResult Connect(const std::string& path);
  // Sends every byte (EINTR retried, no SIGPIPE); false on an error or a closed peer.
  bool SendAll(const uint8_t* data, int length);
  // Reads until `size` bytes came or the peer closed; the count, or -1 on an error (the receive
  // time-out included).
  int ReceiveUpTo(uint8_t* buffer, int size);

 private:
  int fd_ = -1;
};

}  // namespace velk
