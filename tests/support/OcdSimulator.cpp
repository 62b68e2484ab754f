/*
 * Forks and execs a simulator binary, either as a server that runs until it is stopped or as a
 * one-off call, and captures its output in a file that is read back afterwards. Start, Stop and
 * the destructor share one pid, which goes back to -1 once the child is reaped, so a process
 * number the system may hand out again is not signalled. Call works with a pid and an output file
 * of its own and needs no object.
 */
#include "support/OcdSimulator.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace velk::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Starts the simulator with its output in `outputPath`; the pid, or -1.
pid_t Spawn(std::vector<std::string> args, const std::string& outputPath) {
  // The pointers lead into the strings of `args`, so `args` must stay unchanged until execv has
  // run; execv also needs the closing null.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A signal mask is inherited through fork and kept by exec. Were SIGTERM blocked in the
    // calling thread, the simulator would not react to Stop.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  ::close(out);
  return pid;
}

// Waits for the process; its exit status (or 128 + signal), -1 when it did not end in time.
int Reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  while (true) {
    int raw = 0;
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // The time is checked after waitpid, so even a zero timeout looks at the child once.
    if (r < 0 || SteadyClock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The output path is built from the member, as the parameter has already been moved from; this
// relies on socket_path_ being declared first.
OcdSimulator::OcdSimulator(std::string socketPath, std::vector<std::string> extraArgs)
    : socket_path_(std::move(socketPath)),
      extra_args_(std::move(extraArgs)),
      output_path_(socket_path_ + ".out") {}

OcdSimulator::~OcdSimulator() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string OcdSimulator::BinaryPath() {
#ifdef VELK_OCD_SIM_PATH
  return VELK_OCD_SIM_PATH;
#else
  return "";
#endif
}

bool OcdSimulator::Start(std::chrono::milliseconds timeout) {
  std::vector<std::string> args{BinaryPath(), "--socket", socket_path_};
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
  pid_ = Spawn(args, output_path_);
  if (pid_ < 0) return false;
  const auto deadline = SteadyClock::now() + timeout;
  while (SteadyClock::now() < deadline) {
    struct stat st {};
    if (::stat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On a timeout the child still runs and pid_ still names it, so Stop or the destructor can end
  // it.
  return false;
}

bool OcdSimulator::Stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0) return false;
  const int status = Reap(pid_, timeout);
  // After a timeout the pid is kept, which leaves the kill to the destructor.
  if (status >= 0) pid_ = -1;
  return status == 0;
}

std::string OcdSimulator::Output() const { return ReadAll(output_path_); }

OcdSimulator::CallResult OcdSimulator::Call(const std::string& socketPath,
                                            const std::vector<std::string>& args,
                                            std::chrono::milliseconds timeout) {
  CallResult result;
  std::vector<std::string> argv{BinaryPath(), "--call", socketPath};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string outputPath = socketPath + ".call.out";
  const pid_t pid = Spawn(argv, outputPath);
  if (pid < 0) return result;
  result.status = Reap(pid, timeout);
  // The status stays -1 for a call that was killed, but whatever it printed until then is still
  // returned.
  if (result.status < 0) {
    ::kill(pid, SIGKILL);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
  }
  result.output = ReadAll(outputPath);
  return result;
}

std::vector<std::vector<uint8_t>> OcdSimulator::RecordedRequests(const std::string& recordPath) {
  std::vector<std::vector<uint8_t>> requests;
  std::ifstream lines(recordPath);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find("hex=");
    if (at == std::string::npos) continue;
    const std::string hex = line.substr(at + 4);
    std::vector<uint8_t> bytes;
    // Two digits make one byte: "hex=0a1f" gives 10 and 31. An odd last digit is dropped, and
    // testing i + 1 avoids the wrap that size() - 1 would have on an empty string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    requests.push_back(std::move(bytes));
  }
  return requests;
}

}  // namespace velk::test
