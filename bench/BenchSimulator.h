#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace velk {
namespace bench {

// The build tree this benchmark program was built in.
inline std::filesystem::path BuildDir() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path().parent_path();
}

// The source tree (the compiler names this file relative to the build tree when asked to).
inline std::string SourceDir() {
  std::filesystem::path here(__FILE__);
  if (here.is_relative()) here = BuildDir() / here;
  return here.lexically_normal().parent_path().parent_path().string();
}

// velkcd-sim of the same build tree as this program.
inline std::string SimulatorPath() {
  return (BuildDir() / "tools" / "velkcd-sim" / "velkcd-sim").string();
}

// The communication-daemon simulator as a child of the benchmark: started on the socket with the
// scenario, stopped by its pid when the object goes. Its lines go to standard error, so standard
// output holds the benchmark's report alone (--benchmark_format=json stays valid JSON).
class SimulatorChild {
 public:
  SimulatorChild(const std::string& simulator, const std::string& socket,
                 const std::string& scenario) {
    std::fflush(stdout);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(STDERR_FILENO, STDOUT_FILENO);
      ::execl(simulator.c_str(), simulator.c_str(), "--socket", socket.c_str(), "--scenario",
              scenario.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      struct stat st {};
      if (::stat(socket.c_str(), &st) == 0) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SimulatorChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  SimulatorChild(const SimulatorChild&) = delete;
  SimulatorChild& operator=(const SimulatorChild&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace bench
}  // namespace velk
