#include "support/FuzzEnvironment.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/LogFileOutput.h"
#include "core/ProcessRunner.h"
#include "core/RootPath.h"

namespace velk::fuzz {
namespace {

// Starts nothing: whatever a parser asks to run reads as a program that could not be started.
class RefusingProcessRunner : public ProcessRunner {
 public:
  ProcessResult Run(const std::vector<std::string>&, const Options&) override {
    return ProcessResult();
  }
};

struct State {
  std::string root;
  pid_t owner = 0;
};

State& GetState() {
  static State* const state = new State;
  return *state;
}

void RemoveRoot() {
  State& state = GetState();
  // A forked child (none is started here, but a library might) must not remove its parent's root.
  if (state.root.empty() || state.owner != ::getpid()) return;
  std::error_code ec;
  std::filesystem::remove_all(state.root, ec);
}

void SetUp() {
  State& state = GetState();
  if (!state.root.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velk-fuzz.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    std::perror("velk fuzz: mkdtemp");
    std::abort();
  }
  state.root = buffer.data();
  state.owner = ::getpid();
  // The directories every Linux system has and the daemon expects to exist.
  for (const char* dir : {"/tmp", "/var/tmp"})
    std::filesystem::create_directories(state.root + dir);
  ::setenv("VELK_ROOT", state.root.c_str(), 1);
  RootPath::Reload();
  ProcessRunner::Install(std::make_shared<RefusingProcessRunner>());
  // Log lines of a parser that opened the daemon's log files stay out of libFuzzer's output.
  LogFileOutput::SetStdoutEcho(false);
  std::atexit(RemoveRoot);
}

// Runs during static initialisation, before libFuzzer's main; everything it touches is built on
// first use, so the order among translation units does not matter.
[[maybe_unused]] const bool kSetUp = (SetUp(), true);

}  // namespace

const std::string& FuzzEnvironment::Root() {
  SetUp();
  return GetState().root;
}

std::string FuzzEnvironment::RealPath(const std::string& path) {
  Root();
  return RootPath::Apply(path);
}

std::string FuzzEnvironment::WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const std::string real = RealPath(path);
  std::filesystem::create_directories(std::filesystem::path(real).parent_path());
  std::ofstream out(real, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) throw std::runtime_error("velk fuzz: cannot write " + real);
  return real;
}

std::string FuzzEnvironment::WriteFile(const std::string& path, const std::string& content) {
  return WriteFile(path, reinterpret_cast<const uint8_t*>(content.data()), content.size());
}

void FuzzEnvironment::Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(RealPath(path), ec);
}

}  // namespace velk::fuzz
