/*
 * Runs an external program as a child process and gathers its exit status and, on request, its
 * standard output. Callers go through the static Execute, which asks the one mutex-guarded runner
 * slot for the current runner and calls its Run. The real runner sets up pipes and arguments,
 * forks, learns over a separate pipe whether the exec worked, feeds the input, and then waits for
 * output, child exit or timeout before reaping. The recording runner stores the call and answers
 * from preset results in the same wait-status form, so ProcessResult decodes both alike.
 */
#include "core/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/RootPath.h"

namespace velk {
namespace {

// Guards the slot below, not the runs: Get copies the shared_ptr out under the lock, so a run in
// progress keeps its runner alive even if Install replaces it meanwhile.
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

// Closes every descriptor from `first` up to `last` in the child (async-signal-safe).
void CloseRange(int first, int last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) {
    return;
  }
#endif
  for (int fd = first; fd <= last; ++fd) close(fd);
}

// The highest descriptor number the process may hold, worked out before the fork.
int MaxDescriptor() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur > 0) {
    // The soft limit counts descriptors, so 1024 gives 1023 as the highest number. The cap of
    // 1048576 bounds the one-by-one close loop where the limit is huge.
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 1, 1 << 20));
  }
  return 65535;
}

// A descriptor that becomes readable when the child ends; -1 where the kernel has none.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // A failing call also yields -1, so a kernel without it ends up in the same polling fallback as
  // a build without the number.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

// The timeout is checked apart from the exit code, because a child may still exit with 0 between
// the expired deadline and the kill.
bool ProcessResult::Succeeded() const { return started && !timed_out && ExitCode() == 0; }

int ProcessResult::ExitCode() const {
  if (!started || status == -1) return -1;
  // A status of 0x300 gives 3; a child ended by SIGKILL has status 9, is not a normal exit and
  // gives -1.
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
  // Pipes that were not asked for keep -1, which later steps test to see whether they exist.
  // Close-on-exec does not carry over to the dup2 copies, so the child's standard descriptors
  // survive the exec while the originals close.
  if ((options.stdin_text && pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (options.capture_output && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int* fds : {in_pipe, out_pipe, err_pipe}) {
      CloseFd(fds[0]);
      CloseFd(fds[1]);
    }
    return result;
  }

  // Built before the fork because allocating memory in the child is not async-signal-safe. The
  // pointers refer into `program` and `argv`, which must stay unchanged until the exec.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  args.push_back(const_cast<char*>(program.c_str()));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);

  const int maxFd = MaxDescriptor();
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
    // The signal mask survives an exec, so without this the program would start with whatever the
    // calling thread had blocked.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in_pipe[0] >= 0) {
      dup2(in_pipe[0], STDIN_FILENO);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    }
    if (out_pipe[1] >= 0) dup2(out_pipe[1], STDOUT_FILENO);
    // The program gets standard input, output and error only: no socket, database or log of
    // the daemon (a long SFTP run must not hold the HTTP port across a restart). The exec error
    // pipe closes itself at the exec.
    const int keep = err_pipe[1];
    // With keep at 9 and maxFd at 1023 this closes 3 to 8 and then 10 to 1023, sparing the pipe
    // that reports a failed exec.
    CloseRange(STDERR_FILENO + 1, keep - 1);
    CloseRange(keep + 1, std::max(maxFd, keep + 1));
    execv(args[0], args.data());
    int err = errno;
    ssize_t ignored = write(err_pipe[1], &err, sizeof(err));
    (void)ignored;
    // Leaves without exit handlers or flushing stdio buffers, both of which are copies of the
    // parent's.
    _exit(127);
  }

  // The parent must drop its copies of the child's ends: an open err_pipe[1] would keep the read
  // below from seeing end of file after a successful exec, and an open out_pipe[1] would do the
  // same to the output.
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
        // Takes the pending SIGPIPE without waiting; restoring the old mask first would deliver
        // it.
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    }
    // Gives the program end of file, which one that reads its input to the end waits for.
    CloseFd(in_pipe[1]);
  }

  const bool timed = options.timeout_ms > 0;
  const int64_t deadline = NowMs() + (timed ? options.timeout_ms : 0);
  int status = 0;
  bool reaped = false;
  bool exited = false;  // the child has ended (not yet reaped)
  bool failed = false;  // waiting failed; the child is killed
  int pid_fd = exec_failed ? -1 : OpenPidFd(pid);
  // Without a pid descriptor the end of the child is checked at growing intervals.
  int fallback_ms = 1;
  char buf[4096];
  while (!exited && !result.timed_out && !failed) {
    // Checked before the deadline, so a child that has already ended is not reported as timed out.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      exited = true;
      break;
    }
    const int64_t left = timed ? deadline - NowMs() : -1;
    if (timed && left <= 0) {
      result.timed_out = true;
      break;
    }
    struct pollfd fds[2];
    nfds_t count = 0;
    const int outIndex = out_pipe[0] >= 0 ? static_cast<int>(count++) : -1;
    if (outIndex >= 0) fds[outIndex] = {out_pipe[0], POLLIN, 0};
    const int pidIndex = pid_fd >= 0 ? static_cast<int>(count++) : -1;
    if (pidIndex >= 0) fds[pidIndex] = {pid_fd, POLLIN, 0};
    int wait_ms = left < 0 ? -1 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
    if (pid_fd < 0) {
      wait_ms = wait_ms < 0 ? fallback_ms : std::min(wait_ms, fallback_ms);
      // The waits run 1, 2, 4 up to 64 ms and then stay at 100.
      fallback_ms = std::min(fallback_ms * 2, 100);
    }
    const int pr = poll(fds, count, wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    // Also true for a hang-up alone; the read then returns 0 and the pipe is closed, otherwise
    // poll would return at once every round.
    if (outIndex >= 0 && fds[outIndex].revents != 0) {
      const ssize_t r = read(out_pipe[0], buf, sizeof(buf));
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        CloseFd(out_pipe[0]);
      } else if (result.output.size() < options.max_output) {
        result.output.append(buf, std::min<size_t>(static_cast<size_t>(r),
                                                   options.max_output - result.output.size()));
      }
    }
    if (pidIndex >= 0 && fds[pidIndex].revents != 0) exited = true;
  }
  // What the ended child wrote is still in the pipe: take it without waiting for programs it
  // left behind holding the pipe open.
  while (exited && out_pipe[0] >= 0) {
    struct pollfd pfd = {out_pipe[0], POLLIN, 0};
    const int pr = poll(&pfd, 1, 0);
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) break;
    const ssize_t r = read(out_pipe[0], buf, sizeof(buf));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (result.output.size() < options.max_output) {
      result.output.append(
          buf, std::min<size_t>(static_cast<size_t>(r), options.max_output - result.output.size()));
    }
  }
  CloseFd(out_pipe[0]);
  CloseFd(pid_fd);
  // An unreaped child keeps its pid, so the signal cannot hit another process that reused the
  // number.
  if (!reaped && (result.timed_out || failed)) kill(pid, SIGKILL);
  while (!reaped) {
    const pid_t w = waitpid(pid, &status, 0);
    if (w == pid) {
      reaped = true;
    } else if (w < 0 && errno != EINTR) {
      break;
    }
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
  // Searched from the newest, so a later result replaces an earlier one for the same program, and
  // a later "" entry hides earlier named ones.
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
  // Builds a wait status: exit code 3 becomes 0x300. A negative code stands for a program that
  // could not be started.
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
