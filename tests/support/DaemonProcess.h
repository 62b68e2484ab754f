#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velk::test {

// Runs the real velkd binary as a child process for system tests: its standard output and
// error go to a file that the test polls. The process is killed (SIGKILL) and reaped when the
// object goes away, so no test leaves it behind.
class DaemonProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // `binary` is the program to run; `env` is added to (and overrides) the test's environment.
  DaemonProcess(std::string binary, std::string outputPath, std::map<std::string, std::string> env);
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Starts the process and returns once it runs the program (exec done); false when fork or
  // exec failed.
  bool Start();
  // Signals the child keeps blocked into the program, as a launcher that blocks them around
  // fork and exec does; the program must unblock them itself. Before Start.
  void BlockAtExec(std::vector<int> signals) { blocked_at_exec_ = std::move(signals); }
  pid_t Pid() const { return pid_; }
  bool Signal(int signal) const;
  // The process's peak resident memory so far (VmHWM) and its resident memory now (VmRSS) in
  // kB; -1 when it cannot be read.
  long PeakRssKb() const;
  long RssKb() const;

  // Everything the process has written so far.
  std::string Output() const;
  // The lines of Output().
  std::vector<std::string> Lines() const;
  // How many lines contain `text`.
  size_t Count(const std::string& text) const;
  // Waits until at least `count` lines contain `text`; false at the deadline.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout, size_t count = 1) const;

  // Waits for the process to end; true with its exit status (or 128 + signal) in `status`.
  bool WaitExit(std::chrono::milliseconds timeout, int* status);
  bool Running();
  // Asks a running process to stop (SIGTERM) and waits at most `timeout` for it to end.
  void Terminate(std::chrono::milliseconds timeout);

  // A loopback TCP port reserved for this process (support/LoopbackPort.h).
  static int FreePort();
  // True when a TCP connection to 127.0.0.1:port succeeds.
  static bool CanConnect(int port);

 private:
  std::string binary_;
  std::string output_path_;
  std::map<std::string, std::string> env_;
  std::vector<int> blocked_at_exec_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace velk::test
