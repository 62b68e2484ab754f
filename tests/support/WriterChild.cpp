/*
 * Starts the running test binary again with a gtest filter, so that one test case becomes a
 * process that can be killed at any moment. Parent and child share only environment variables and
 * files: Start passes the report path and round, the child appends lines to that file, and the
 * parent counts them in WaitForReports. pid_ and reaped_ record whether a child still has to be
 * waited for; Kill checks them first, because the system may reuse a reaped pid.
 */
#include "support/WriterChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/FileUtil.h"

extern char** environ;

namespace velk::test {

namespace {

constexpr const char* kReportEnv = "VELK_WRITER_REPORT";
constexpr const char* kRoundEnv = "VELK_WRITER_ROUND";

std::string SelfPath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  // readlink adds no terminator, so the length sets the string's end. A failure gives an empty
  // path, which Start refuses.
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

bool WriterChild::IsChild() { return std::getenv(kReportEnv) != nullptr; }

int WriterChild::Round() {
  const char* round = std::getenv(kRoundEnv);
  return round != nullptr ? std::atoi(round) : 0;
}

void WriterChild::ReportCommitted(const std::string& line) {
  const char* path = std::getenv(kReportEnv);
  if (path == nullptr) return;
  // Opened for each report and written without a stream buffer, so a line handed to the kernel
  // outlives a SIGKILL of the process.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  FileUtil::WriteAll(fd, text.data(), text.size());
  ::close(fd);
}

WriterChild::WriterChild(std::string testName, std::string reportPath, std::string outputPath,
                         int round)
    : test_name_(std::move(testName)),
      report_path_(std::move(reportPath)),
      output_path_(std::move(outputPath)),
      round_(round) {}

WriterChild::~WriterChild() { Kill(); }

bool WriterChild::Start() {
  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    // Splits at the first '=' only: "A=b=c" gives key "A" and value "b=c".
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Set after the copy, so these replace values of the same name that the parent inherited.
  merged[kReportEnv] = report_path_;
  merged[kRoundEnv] = std::to_string(round_);
  std::vector<std::string> envText;
  for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  // Taken only once envText is complete, since its growth could move the strings.
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string binary = SelfPath();
  std::string filter = "--gtest_filter=" + test_name_;
  // Without this flag gtest would skip a case whose name starts with DISABLED_.
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv{binary.data(), filter.data(), disabled.data(), nullptr};

  const int out = ::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0 || binary.empty()) {
    if (out >= 0) ::close(out);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    return false;
  }
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(out);
  pid_ = pid;
  reaped_ = false;
  return true;
}

// Counts all lines in the file, including those an earlier round left there, as Start does not
// empty it.
bool WriterChild::WaitForReports(std::size_t lines, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (ReadReports(report_path_).size() >= lines) return true;
    int status = 0;
    if (pid_ > 0 && !reaped_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // The child may have reported between the count above and its exit, so the file is read once
      // more.
      return ReadReports(report_path_).size() >= lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool WriterChild::Kill() {
  if (pid_ <= 0 || reaped_) return false;
  const bool running = ::kill(pid_, SIGKILL) == 0;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  // kill also succeeds on a child that has exited but was not reaped, so the wait status decides
  // whether SIGKILL really ended it.
  return running && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A file that does not exist yet gives an empty list, so polling can begin before the first
// report.
std::vector<std::string> WriterChild::ReadReports(const std::string& reportPath) {
  std::vector<std::string> lines;
  std::ifstream in(reportPath);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace velk::test
