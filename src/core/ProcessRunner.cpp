#include "core/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/RootPath.h"

namespace velk {
namespace {

std::mutex g_runner_mutex;
std::shared_ptr<ProcessRunner>& InstalledRunner() {
  static std::shared_ptr<ProcessRunner> runner = std::make_shared<ForkExecProcessRunner>();
  return runner;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

bool ProcessResult::Succeeded() const { return started && !timed_out && ExitCode() == 0; }

int ProcessResult::ExitCode() const {
  if (!started || status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::shared_ptr<ProcessRunner> ProcessRunner::Get() {
  std::lock_guard<std::mutex> lock(g_runner_mutex);
  return InstalledRunner();
}

void ProcessRunner::Install(std::shared_ptr<ProcessRunner> runner) {
  std::lock_guard<std::mutex> lock(g_runner_mutex);
  InstalledRunner() = runner ? std::move(runner) : std::make_shared<ForkExecProcessRunner>();
}

ProcessResult ProcessRunner::Execute(const std::vector<std::string>& argv, const Options& options) {
  return Get()->Run(argv, options);
}

ProcessResult ProcessRunner::Execute(const std::vector<std::string>& argv) {
  return Execute(argv, Options());
}

ProcessResult ForkExecProcessRunner::Run(const std::vector<std::string>& argv,
                                         const Options& options) {
  ProcessResult result;
  if (argv.empty() || argv[0].empty()) return result;
  const std::string program = RootPath::Apply(argv[0]);

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};  // reports a failed exec to the parent
  if ((options.stdin_text && pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (options.capture_output && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int* fds : {in_pipe, out_pipe, err_pipe}) {
      CloseFd(fds[0]);
      CloseFd(fds[1]);
    }
    return result;
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  args.push_back(const_cast<char*>(program.c_str()));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    for (int* fds : {in_pipe, out_pipe, err_pipe}) {
      CloseFd(fds[0]);
      CloseFd(fds[1]);
    }
    return result;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in_pipe[0] >= 0) {
      dup2(in_pipe[0], STDIN_FILENO);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    }
    if (out_pipe[1] >= 0) dup2(out_pipe[1], STDOUT_FILENO);
    execv(args[0], args.data());
    int err = errno;
    ssize_t ignored = write(err_pipe[1], &err, sizeof(err));
    (void)ignored;
    _exit(127);
  }

  CloseFd(in_pipe[0]);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);

  int exec_errno = 0;
  ssize_t n = read(err_pipe[0], &exec_errno, sizeof(exec_errno));
  CloseFd(err_pipe[0]);
  const bool exec_failed = n == static_cast<ssize_t>(sizeof(exec_errno));

  if (in_pipe[1] >= 0) {
    if (!exec_failed) {
      // A program that exits without reading its input must not kill us with SIGPIPE: block
      // it on this thread while writing and swallow a pending one afterwards.
      sigset_t pipe_set, old_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
      const std::string& text = *options.stdin_text;
      size_t off = 0;
      bool broken = false;
      while (off < text.size()) {
        ssize_t w = write(in_pipe[1], text.data() + off, text.size() - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          broken = errno == EPIPE;
          break;
        }
        off += static_cast<size_t>(w);
      }
      if (broken) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    }
    CloseFd(in_pipe[1]);
  }

  const int64_t deadline = NowMs() + (options.timeout_ms > 0 ? options.timeout_ms : 0);
  int status = 0;
  bool reaped = false;
  if (out_pipe[0] >= 0) {
    char buf[4096];
    while (true) {
      const int64_t left = options.timeout_ms > 0 ? deadline - NowMs() : -1;
      if (options.timeout_ms > 0 && left <= 0) {
        result.timed_out = true;
        break;
      }
      struct pollfd pfd = {out_pipe[0], POLLIN, 0};
      int pr = poll(&pfd, 1, left < 0 ? -1 : static_cast<int>(std::min<int64_t>(left, 1000)));
      if (pr < 0 && errno == EINTR) continue;
      if (pr <= 0) continue;
      ssize_t r = read(out_pipe[0], buf, sizeof(buf));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      if (result.output.size() < options.max_output) {
        result.output.append(buf, std::min<size_t>(static_cast<size_t>(r),
                                                   options.max_output - result.output.size()));
      }
    }
    CloseFd(out_pipe[0]);
  }
  while (!reaped) {
    pid_t w = waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    if (w < 0 && errno != EINTR) break;
    if (options.timeout_ms > 0 && NowMs() >= deadline && !result.timed_out) {
      result.timed_out = true;
    }
    if (result.timed_out) {
      kill(pid, SIGKILL);
      continue;
    }
    usleep(2000);
  }
  if (exec_failed) return result;  // not started
  result.started = true;
  result.status = reaped ? status : -1;
  return result;
}

ProcessResult RecordingProcessRunner::Run(const std::vector<std::string>& argv,
                                          const Options& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(Call{argv, options.stdin_text});
  for (auto it = results_.rbegin(); it != results_.rend(); ++it) {
    if (it->first.empty() || (!argv.empty() && it->first == argv[0])) return it->second;
  }
  ProcessResult ok;
  ok.started = true;
  ok.status = 0;
  return ok;
}

void RecordingProcessRunner::SetResult(const std::string& program, int exitCode,
                                       const std::string& output) {
  std::lock_guard<std::mutex> lock(mutex_);
  ProcessResult r;
  r.started = exitCode >= 0;
  r.status = exitCode >= 0 ? (exitCode & 0xff) << 8 : -1;
  r.output = output;
  results_.emplace_back(program, r);
}

std::vector<RecordingProcessRunner::Call> RecordingProcessRunner::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void RecordingProcessRunner::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  results_.clear();
}

}  // namespace velk
