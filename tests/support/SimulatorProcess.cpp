/*
 * Starts a simulator as a child process with its output redirected to a file, and lets a test
 * signal it, wait for its end and search what it printed. Start and WaitExit can both reap the
 * child; whichever does so stores the result in exit_status_ and sets reaped_. From then on the
 * pid is kept but no longer signalled, and WaitExit answers from the stored status. The output can
 * still be read after the process has ended, because it lives in the file.
 */
#include "support/SimulatorProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace velk::test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

SimulatorProcess::SimulatorProcess(std::string socketPath, std::string scenarioPath,
                                   std::vector<std::string> extraArgs)
    : socket_path_(std::move(socketPath)),
      scenario_path_(std::move(scenarioPath)),
      extra_args_(std::move(extraArgs)),
      output_path_(socket_path_ + ".out") {}

SimulatorProcess::~SimulatorProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string SimulatorProcess::BinaryPath() {
#ifdef VELK_SIM_PATH
  return VELK_SIM_PATH;
#else
  return "";
#endif
}

bool SimulatorProcess::Start(std::chrono::milliseconds timeout) {
  std::vector<std::string> args{BinaryPath(), "--socket", socket_path_, "--scenario",
                                scenario_path_};
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // O_CLOEXEC closes this descriptor at exec, while the copies dup2 makes on stdout and stderr do
  // not carry the flag and stay open.
  const int out = ::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    return false;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    // An empty mask lets the simulator receive signals the calling thread may have blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    // A binary that cannot be run shows up as an early end: Start returns false and WaitExit then
    // reports 127.
    _exit(127);
  }
  ::close(out);
  pid_ = pid;
  reaped_ = false;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    struct stat st {};
    if (::stat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // Ended before listening; keep its status for WaitExit.
      reaped_ = true;
      exit_status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool SimulatorProcess::Signal(int signal) const {
  return pid_ > 0 && !reaped_ && ::kill(pid_, signal) == 0;
}

// Also false when the simulator had already been reaped, since Signal then refuses to send.
bool SimulatorProcess::Stop(std::chrono::milliseconds timeout) {
  if (!Signal(SIGTERM)) return false;
  int status = -1;
  return WaitExit(timeout, &status) && status == 0;
}

bool SimulatorProcess::WaitExit(std::chrono::milliseconds timeout, int* status) {
  if (pid_ <= 0) return false;
  // A child can be reaped only once, so later calls must not reach waitpid again.
  if (reaped_) {
    if (status != nullptr) *status = exit_status_;
    return true;
  }
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A child ended by SIGKILL, signal 9, gives 137, which keeps it apart from a normal exit
      // with status 0.
      exit_status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      if (status != nullptr) *status = exit_status_;
      return true;
    }
    if (r < 0 || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string SimulatorProcess::Output() const {
  std::ifstream in(output_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool SimulatorProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                     size_t count) const {
  // The whole file is read again each round and matches are counted without overlap, so "aa" is
  // found twice in "aaaa". The count comes before the time check, so text already there is found
  // even with a zero timeout. An early end of the simulator does not cut the wait short.
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const std::string output = Output();
    size_t found = 0;
    for (size_t pos = output.find(text); pos != std::string::npos;
         pos = output.find(text, pos + text.size())) {
      ++found;
    }
    if (found >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velk::test
