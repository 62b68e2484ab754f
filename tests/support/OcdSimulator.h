#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::test {

// Runs the output-control daemon simulator (velkocd-sim) as a real peer: serving its socket
// until stopped by pid, or once as the daemon's call of the logger's socket. Its output goes to
// a file beside the socket.
class OcdSimulator {
 public:
  // `extraArgs` follow "--socket PATH" (e.g. "--script", file, "--record", file).
  OcdSimulator(std::string socketPath, std::vector<std::string> extraArgs = {});
  ~OcdSimulator();
  OcdSimulator(const OcdSimulator&) = delete;
  OcdSimulator& operator=(const OcdSimulator&) = delete;

  static std::string BinaryPath();
  // The bytes of every request in a `--record` file, in order; none when it is missing.
  static std::vector<std::vector<uint8_t>> RecordedRequests(const std::string& recordPath);

  // Starts it and waits until its socket exists; false when it did not come up.
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  pid_t Pid() const { return pid_; }
  // SIGTERM, then waits for the exit; true when it ended with status 0.
  bool Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string Output() const;

  struct CallResult {
    int status = -1;
    std::string output;
  };
  // Runs "velkocd-sim --call PATH" with the given further arguments to its end (killed after
  // `timeout`); its exit status and standard output.
  static CallResult Call(const std::string& socketPath, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  std::string socket_path_;
  std::vector<std::string> extra_args_;
  std::string output_path_;
  pid_t pid_ = -1;
};

}  // namespace velk::test
