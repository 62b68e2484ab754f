/*
 * Runs a command-line program as a child, captures its two output streams through separate pipes,
 * and checks the usage conventions on the result. RunTool forks, gathers both streams until they
 * end or the deadline passes, then reaps the child and reduces its wait status to one number.
 * ExpectCommandLineUsage calls it once per help spelling and once per bad argument list, with
 * non-fatal expectations, so a failing case does not hide the next.
 */
#include "support/ToolUsage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace velk::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Appends what the descriptor holds now; false once it reached its end.
bool Drain(int fd, std::string* text) {
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text->append(chunk, static_cast<size_t>(n));
      continue;
    }
    // EAGAIN means the pipe is empty but a writer still holds it; 0 is its end. This relies on the
    // descriptor being non-blocking.
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

ToolRun RunTool(const std::string& binary, const std::vector<std::string>& args,
                std::chrono::milliseconds timeout) {
  ToolRun run;
  int out[2];
  int err[2];
  // Close-on-exec keeps the spare pipe ends out of the program, while the dup2 copies on 1 and 2
  // stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, which must stay unchanged until execv.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  // Both streams are read while the program runs, so a long text never blocks it.
  const auto deadline = SteadyClock::now() + timeout;
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && SteadyClock::now() < deadline) {
    // poll skips a negative descriptor, so a finished stream no longer wakes it.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    ::poll(fds, 2, 50);
    if (outOpen) outOpen = Drain(out[0], &run.out);
    if (errOpen) errOpen = Drain(err[0], &run.err);
  }
  ::close(out[0]);
  ::close(err[0]);
  // A program may close its streams before it ends, so its exit is awaited separately under the
  // same deadline. On a timeout the status stays -1 and the text read so far is kept.
  int raw = 0;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (SteadyClock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exit code 2 gives 2; death by SIGKILL (9) gives 137.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

void ExpectCommandLineUsage(const std::string& binary, const std::string& name,
                            const std::vector<std::vector<std::string>>& badArgs) {
  const std::string head = "usage: " + name + " ";
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const ToolRun run = RunTool(binary, {help});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(head, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--help"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  for (const auto& args : badArgs) {
    std::string words;
    for (const auto& arg : args) words += " " + arg;
    SCOPED_TRACE("bad arguments:" + words);
    const ToolRun run = RunTool(binary, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Searched anywhere, unlike the help text, so an error message may come before the usage.
    EXPECT_NE(run.err.find(head), std::string::npos) << run.err;
  }
}

}  // namespace velk::test
