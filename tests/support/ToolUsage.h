#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace velk::test {

// One run of a command-line program: its exit status (128 + signal when killed, -1 when it
// could not be run or did not end in time) and what it wrote on each stream.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `binary` with `args` to its end, killing it after `timeout`.
ToolRun RunTool(const std::string& binary, const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The conventions every tool of ours keeps: "--help" and "-h" print the usage (a text beginning
// "usage: <name> ") on standard output and exit 0; each of `badArgs` prints it on standard error
// with nothing on standard output and exits 2.
void ExpectCommandLineUsage(const std::string& binary, const std::string& name,
                            const std::vector<std::vector<std::string>>& badArgs);

}  // namespace velk::test
