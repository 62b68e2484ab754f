#pragma once

// A broker and a cloud responder for tests: mosquitto with a configuration file of its own on a
// free loopback port, and our tools/cloud-responder subscribed to a topic of it. Both run as
// child processes and are stopped by their pid.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPort.h"
#include "support/TempRoot.h"

namespace velk::test {

inline const char* MosquittoPath() {
  static const char* const kCandidates[] = {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"};
  for (const char* path : kCandidates) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

inline int FreeLoopbackPort() { return ReserveLoopbackPort(); }

// Whether process `pid` holds the socket listening on loopback TCP `port`. A broker that lost
// the race for a free port exits, while the port still accepts: the other test's broker holds it.
inline bool ListensOn(pid_t pid, int port) {
  std::vector<std::string> inodes;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const auto colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back(inode);
  }
  if (inodes.empty()) return false;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char target[64] = {};
    const std::string link = fdDir + "/" + entry->d_name;
    if (readlink(link.c_str(), target, sizeof(target) - 1) <= 0) continue;
    const std::string text = target;
    for (const auto& inode : inodes) found = found || text == "socket:[" + inode + "]";
  }
  closedir(dir);
  return found;
}

// A child process started by argv; stdout may be read through a pipe.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  bool Start(const std::vector<std::string>& argv, const std::string& stderrPath) {
    // Everything the child needs is prepared before the fork: the child of a threaded
    // process may only make plain system calls.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    stdout_fd_ = out[0];
    return true;
  }

  // Reads stdout until a line equals `line` or the time is up.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string buffer;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{stdout_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(stdout_fd_, chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      if (buffer.find(line + "\n") != std::string::npos) return true;
    }
    return false;
  }

  // Reads stdout until the process closes it (or the time is up), then reaps the process.
  std::string ReadToEnd(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string buffer;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{stdout_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(stdout_fd_, chunk, sizeof(chunk));
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    Stop();
    return buffer;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
      }
    }
    if (stdout_fd_ >= 0) {
      close(stdout_fd_);
      stdout_fd_ = -1;
    }
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

// mosquitto on a free loopback port, configured by a file in `dir`.
class Broker {
 public:
  bool Start(const std::string& dir) {
    const char* program = MosquittoPath();
    if (program == nullptr) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreeLoopbackPort();
      const std::string conf = dir + "/mosquitto.conf";
      std::ofstream(conf) << "listener " << port_ << " 127.0.0.1\n"
                          << "allow_anonymous true\npersistence false\n"
                          << "log_dest stderr\nlog_type error\nlog_type warning\n";
      if (!process_.Start({program, "-c", conf}, dir + "/mosquitto.stderr")) return false;
      for (int i = 0; i < 250; ++i) {
        if (ListensOn(process_.pid(), port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      process_.Stop();
    }
    return false;
  }
  void Stop() { process_.Stop(); }
  int port() const { return port_; }
  // The server URL of `topic` on this broker.
  std::string Url(const std::string& topic) const {
    return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + topic;
  }

 private:
  ChildProcess process_;
  int port_ = 0;
};

// tools/cloud-responder, capturing into `capture`.
class Responder {
 public:
  bool Start(const std::string& url, const std::string& capture,
             const std::vector<std::string>& replies = {}) {
    mkdir(capture.c_str(), 0700);
    std::vector<std::string> argv{
        std::string(VELK_BINARY_DIR) + "/tools/cloud-responder/cloud-responder", "--url", url,
        "--capture", capture};
    for (const auto& reply : replies) {
      argv.push_back("--reply");
      argv.push_back(reply);
    }
    if (!process_.Start(argv, capture + "/responder.stderr")) return false;
    return process_.WaitForLine("ready", std::chrono::seconds(10));
  }
  void Stop() { process_.Stop(); }

 private:
  ChildProcess process_;
};

// Writes the MQTT interface library's settings file of `root`, readable by its owner only as
// the library demands; returns its real path.
inline std::string WriteMqttConf(const TempRoot& root, const std::string& text) {
  const std::string path = root.WriteFile("/usr/local/etc/kestahome/SettingsXML/mqttif.conf", text);
  chmod(path.c_str(), 0600);
  return path;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The files in `dir` whose names end with (and are longer than) `suffix`, as full paths in
// directory order.
inline std::vector<std::string> FilesEndingWith(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

// The documents of one command that the responder captured in `dir` ("<number>-<command>.xml"):
// their full paths, in arrival order.
inline std::vector<std::string> CapturedPaths(const std::string& dir, const std::string& command) {
  std::vector<std::string> paths = FilesEndingWith(dir, "-" + command + ".xml");
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The texts of those documents, in arrival order.
inline std::vector<std::string> CapturedDocuments(const std::string& dir,
                                                  const std::string& command) {
  std::vector<std::string> texts;
  for (const auto& path : CapturedPaths(dir, command)) texts.push_back(ReadWholeFile(path));
  return texts;
}

}  // namespace velk::test
