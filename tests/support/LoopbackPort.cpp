#include "support/LoopbackPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace velk::test {
namespace {

// The lowest port of the kernel's ephemeral range (32768 when it cannot be read).
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(range >> low) || low <= 0) low = 32768;
  return low;
}

bool Bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int ReserveLoopbackPort() {
  static std::mutex mutex;
  static int next = 0;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string dir = (std::filesystem::temp_directory_path() / "velk-test-ports").string();
  ::mkdir(dir.c_str(), 01777);
  ::chmod(dir.c_str(), 01777);
  const int high = EphemeralLow() - 1;
  const int low = high > 12000 ? 10000 : 1024;
  const int span = high - low + 1;
  if (span <= 0) return -1;
  // Processes start at different places of the range; each one walks on from its last pick.
  if (next == 0) next = static_cast<int>(::getpid() * 7919L % span);
  for (int tried = 0; tried < span; ++tried) {
    const int port = low + (next++ % span);
    const std::string path = dir + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    if (!Bindable(port)) {
      ::close(fd);
      continue;
    }
    // The descriptor stays open (and the lock held) until the process ends.
    return port;
  }
  return -1;
}

}  // namespace velk::test
