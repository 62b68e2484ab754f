#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace velk::test {

// A writer process for power-cut tests: runs one (disabled) test case of the current test
// program as a child that writes to a store in a loop and reports every write that returned
// success, until the parent kills it with SIGKILL at a moment of its choosing. The parent then
// checks the files the child left behind.
//
// Child side: the test case runs only when IsChild() (GTEST_SKIP otherwise), reads Round(), and
// calls ReportCommitted after each successful write.
class WriterChild {
 public:
  // True inside a writer child.
  static bool IsChild();
  // The round number the parent gave this child (0 outside a child).
  static int Round();
  // Appends one line to the parent's report file (one write, so a kill never leaves half a
  // line that could be taken for a report).
  static void ReportCommitted(const std::string& line);

  // `testName` is the full gtest name of the child case ("Suite.DISABLED_Case"); reports go to
  // `reportPath`, the child's output to `outputPath`. The child inherits the environment
  // (VELK_ROOT included).
  WriterChild(std::string testName, std::string reportPath, std::string outputPath, int round);
  ~WriterChild();
  WriterChild(const WriterChild&) = delete;
  WriterChild& operator=(const WriterChild&) = delete;

  bool Start();
  // Waits until the report file holds at least `lines` lines; false at the deadline or when
  // the child ended by itself.
  bool WaitForReports(std::size_t lines, std::chrono::milliseconds timeout);
  // Kills the child with SIGKILL and reaps it; true when it was still running.
  bool Kill();
  pid_t Pid() const { return pid_; }

  static std::vector<std::string> ReadReports(const std::string& reportPath);

 private:
  std::string test_name_;
  std::string report_path_;
  std::string output_path_;
  int round_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace velk::test
