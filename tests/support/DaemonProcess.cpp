/*
 * Launches a program with fork and exec, sends its output to a file, and answers questions about
 * it by rereading that file, /proc or the wait status. Start must come first, since it sets the
 * pid that the signal, memory and wait methods depend on. Whichever of WaitExit, Running or the
 * destructor collects the child first settles its fate: a pid can be waited for once, and reaped_
 * records that this has happened. Output reaches the test only through the file, so Lines, Count
 * and WaitFor all build on Output.
 */
#include "support/DaemonProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/LoopbackPort.h"

extern char** environ;

namespace velk::test {

DaemonProcess::DaemonProcess(std::string binary, std::string outputPath,
                             std::map<std::string, std::string> env)
    : binary_(std::move(binary)), output_path_(std::move(outputPath)), env_(std::move(env)) {}

DaemonProcess::~DaemonProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool DaemonProcess::Start() {
  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  std::map<std::string, std::string> merged;
  // An entry is split at its first '=', so "A=b=c" gives the name A and the value b=c. Entries
  // without '=' are skipped.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env_) merged[key] = value;
  std::vector<std::string> envText;
  for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  // These pointers refer to the strings in envText, which must therefore stay unchanged until
  // execve has used them.
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{binary_.data(), nullptr};

  // Each start empties the file, so counts never include an earlier run. The close-on-exec flag
  // applies to this descriptor but not to the copies dup2 makes, so the program keeps its standard
  // output and error.
  const int out = ::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  sigset_t mask;
  sigemptyset(&mask);
  for (int signal : blocked_at_exec_) sigaddset(&mask, signal);
  // Closed by a successful exec: the read below returns when the program runs.
  int execPipe[2];
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    ::close(out);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    ::close(execPipe[0]);
    ::close(execPipe[1]);
    return false;
  }
  if (pid == 0) {
    // The test runner may have blocked or ignored signals; the daemon starts clean.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    ::execve(binary_.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. The byte tells the parent so, since an end of file alone
    // would mean success.
    const char failed = 1;
    (void)!::write(execPipe[1], &failed, 1);
    _exit(127);
  }
  ::close(out);
  ::close(execPipe[1]);
  // The parent has to close its own write end before reading, or the pipe would never reach end of
  // file. A read of 0 bytes means exec closed the child's end; 1 byte means exec failed.
  char failed = 0;
  ssize_t got = 0;
  do {
    got = ::read(execPipe[0], &failed, 1);
  } while (got < 0 && errno == EINTR);
  ::close(execPipe[0]);
  // The pid is kept even when exec failed, so that the destructor still reaps the child that
  // exited with 127.
  pid_ = pid;
  reaped_ = false;
  return got == 0;
}

bool DaemonProcess::Signal(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }

namespace {

// A "kB" line of /proc/<pid>/status; -1 when it cannot be read.
long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The key has to start the line. stol skips the padding and stops at the unit, so "VmRSS:
    // 5120 kB" yields 5120.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

}  // namespace

long DaemonProcess::PeakRssKb() const {
  if (pid_ <= 0 || reaped_) return -1;
  return StatusKb(pid_, "VmHWM:");
}

long DaemonProcess::RssKb() const {
  if (pid_ <= 0 || reaped_) return -1;
  return StatusKb(pid_, "VmRSS:");
}

std::string DaemonProcess::Output() const {
  std::ifstream in(output_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> DaemonProcess::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(Output());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
size_t DaemonProcess::Count(const std::string& text) const {
  size_t n = 0;
  for (const auto& line : Lines()) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

bool DaemonProcess::WaitFor(const std::string& text, std::chrono::milliseconds timeout,
                            size_t count) const {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // The output is checked before the deadline, so even a zero timeout gets one look at the file.
    if (Count(text) >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool DaemonProcess::WaitExit(std::chrono::milliseconds timeout, int* status) {
  if (pid_ <= 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A normal exit with code 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
      if (status != nullptr) {
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      }
      return true;
    }
    // waitpid also fails once the child has been reaped, so a second wait returns false at once
    // instead of running to the deadline.
    if (r < 0 || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void DaemonProcess::Terminate(std::chrono::milliseconds timeout) {
  if (!Running()) return;
  Signal(SIGTERM);
  int status = 0;
  WaitExit(timeout, &status);
}

// Polling reaps a child that has ended and drops its exit status, so a test that needs the status
// should call WaitExit first.
bool DaemonProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    return false;
  }
  return r == 0;
}

int DaemonProcess::FreePort() { return ReserveLoopbackPort(); }

bool DaemonProcess::CanConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace velk::test
