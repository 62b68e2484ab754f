#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace velk::test {

// Runs the communication-daemon simulator (velkcd-sim) as a real peer on a UNIX socket for the
// suites of the link and of the simulator itself. Its output goes to a file beside the socket.
// A running simulator is killed and reaped when the object goes away.
class SimulatorProcess {
 public:
  // `extraArgs` follow the socket and scenario options (e.g. "--record", path).
  SimulatorProcess(std::string socketPath, std::string scenarioPath,
                   std::vector<std::string> extraArgs = {});
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // The built simulator binary.
  static std::string BinaryPath();

  // Starts it and waits until its socket exists; false when it did not come up (it may have
  // exited: see WaitExit).
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  pid_t Pid() const { return pid_; }
  bool Signal(int signal) const;
  // SIGTERM, then waits for the exit; true when it ended with status 0.
  bool Stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the process to end; its exit status (or 128 + signal) in `status`.
  bool WaitExit(std::chrono::milliseconds timeout, int* status);
  // Waits until the output holds `text` at least `count` times.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                     size_t count = 1) const;
  std::string Output() const;

 private:
  std::string socket_path_;
  std::string scenario_path_;
  std::vector<std::string> extra_args_;
  std::string output_path_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
};

}  // namespace velk::test
