#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velk {

// The outcome of one external program.
struct ProcessResult {
  bool started = false;    // false when the program could not be started at all
  bool timed_out = false;  // the program was killed after the timeout
  int status = -1;         // wait status in the form system() returns it (-1: not started)
  std::string output;      // standard output, when it was captured

  // True when the program ran and exited with status 0.
  bool Succeeded() const;
  // The exit code, or -1 when the program did not exit normally.
  int ExitCode() const;
};

// Runs external programs by argument vector, never through a shell, so no value from settings
// or from a request can change what runs. argv[0] is the program's system path; an absolute
// path is placed under the root prefix. Tests install a recorder in place of the real runner.
class ProcessRunner {
 public:
  struct Options {
    std::optional<std::string> stdin_text;  // written to the program's standard input
    bool capture_output = false;            // collect standard output into the result
    size_t max_output = 1 << 20;            // bytes of output kept at most
    int timeout_ms = 60000;                 // the program is killed after this time
  };

  virtual ~ProcessRunner() = default;
  virtual ProcessResult Run(const std::vector<std::string>& argv, const Options& options) = 0;

  // The installed runner (the fork/exec runner unless a test installed another).
  static std::shared_ptr<ProcessRunner> Get();
  // Installs a runner; null restores the fork/exec runner.
  static void Install(std::shared_ptr<ProcessRunner> runner);
  // Shorthand for Get()->Run().
  static ProcessResult Execute(const std::vector<std::string>& argv, const Options& options);
  static ProcessResult Execute(const std::vector<std::string>& argv);
};

// Starts programs with fork and execv.
class ForkExecProcessRunner : public ProcessRunner {
 public:
  ProcessResult Run(const std::vector<std::string>& argv, const Options& options) override;
};

// Records every call and answers with a preset result instead of running anything.
class RecordingProcessRunner : public ProcessRunner {
 public:
  struct Call {
    std::vector<std::string> argv;
    std::optional<std::string> stdin_text;
  };
  ProcessResult Run(const std::vector<std::string>& argv, const Options& options) override;

  // The result of later calls whose program (argv[0]) matches; "" matches any program.
  void SetResult(const std::string& program, int exitCode, const std::string& output = "");
  std::vector<Call> Calls() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::pair<std::string, ProcessResult>> results_;
};

// Installs a runner for the lifetime of the object (tests).
class ScopedProcessRunner {
 public:
  explicit ScopedProcessRunner(std::shared_ptr<ProcessRunner> runner) {
    ProcessRunner::Install(std::move(runner));
  }
  ~ScopedProcessRunner() { ProcessRunner::Install(nullptr); }
  ScopedProcessRunner(const ScopedProcessRunner&) = delete;
  ScopedProcessRunner& operator=(const ScopedProcessRunner&) = delete;
};

}  // namespace velk
