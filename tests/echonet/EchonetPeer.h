#pragma once

// The independent ECHONET Lite peer of the echonet suites: Node.js running
// tests/support/echonet_peer.js on the npm package echonet-lite (scripts/setup installs it),
// which decodes our frames and plays a remote node. Where both sides need UDP 3610 each runs in
// a network namespace of its own, the two joined by a veth pair; the names carry the pid and
// everything is removed afterwards, so suites running at once never share the port.

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/HexUtil.h"
#include "core/ProcessRunner.h"
#include "echonet/FrameBytes.h"

namespace velk::test {

inline std::string NodeProgram() { return VELK_NODE_PATH; }
inline std::string PeerInstallDir() { return VELK_ECHONET_LITE_DIR; }
inline std::string PeerScript() {
  return std::string(VELK_SOURCE_DIR) + "/tests/support/echonet_peer.js";
}

// What keeps the peer from running, "" when nothing does. The suites fail on it: a machine
// without the peer cannot show that our frames are read alike.
inline std::string PeerMissing() {
  if (NodeProgram().empty() || access(NodeProgram().c_str(), X_OK) != 0)
    return "Node.js (node) not found; scripts/setup installs it";
  const std::string package = PeerInstallDir() + "/node_modules/echonet-lite/package.json";
  if (access(package.c_str(), R_OK) != 0)
    return "the echonet-lite package is missing (" + package + "); scripts/setup installs it";
  return "";
}

// EL.parseBytes of each frame, in order; a null pointer where the library gave no object.
// Empty when the peer did not run.
inline std::vector<Poco::JSON::Object::Ptr> DecodeWithPeer(
    const std::vector<std::vector<uint8_t>>& frames) {
  std::string input;
  for (const auto& frame : frames) input += HexUtil::BytesToHex(frame.data(), frame.size()) + "\n";
  ProcessRunner::Options options;
  options.stdin_text = input;
  options.capture_output = true;
  options.timeout_ms = 120000;
  const ProcessResult result =
      ProcessRunner::Execute({NodeProgram(), PeerScript(), PeerInstallDir(), "decode"}, options);
  std::vector<Poco::JSON::Object::Ptr> decoded;
  if (!result.Succeeded()) return decoded;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var value = parser.parse(line);
    decoded.push_back(value.type() == typeid(Poco::JSON::Object::Ptr)
                          ? value.extract<Poco::JSON::Object::Ptr>()
                          : Poco::JSON::Object::Ptr());
  }
  return decoded;
}

// Expects EL.parseBytes of `frame` to give its header fields and, for a frame of one property
// list, each property's EDT. The library reads a SetGet frame's first list only, rewrites
// property maps in the bitmap form, and keeps the last of repeated EPCs.
inline void ExpectDecodedAlike(const Poco::JSON::Object::Ptr& decoded, const Bytes& f) {
  ASSERT_TRUE(decoded);
  ASSERT_GE(f.size(), static_cast<size_t>(kMidHeaderSize));
  const auto& d = *decoded;
  EXPECT_EQ(d.getValue<std::string>("EHD"), Hex(Bytes(f.begin(), f.begin() + 2)));
  EXPECT_EQ(d.getValue<std::string>("TID"), Hex(Bytes(f.begin() + 2, f.begin() + 4)));
  EXPECT_EQ(d.getValue<std::string>("SEOJ"), Hex(Bytes(f.begin() + 4, f.begin() + 7)));
  EXPECT_EQ(d.getValue<std::string>("DEOJ"), Hex(Bytes(f.begin() + 7, f.begin() + 10)));
  EXPECT_EQ(d.getValue<std::string>("ESV"), Hex(Bytes(f.begin() + 10, f.begin() + 11)));
  EXPECT_EQ(d.getValue<std::string>("OPC"), Hex(Bytes(f.begin() + 11, f.begin() + 12)));
  const uint8_t esv = f[10];
  if (esv == kEsvSetGet || esv == kEsvSetGetRes || esv == kEsvSetGetSna) return;
  const auto details = d.getObject("DETAILs");
  ASSERT_TRUE(details);
  size_t at = kMidHeaderSize;
  std::set<std::string> epcs;
  for (int entry = 0; entry < f[11]; ++entry) {
    ASSERT_LE(at + 2, f.size());
    const std::string epc = Hex(Bytes{f[at]});
    const size_t pdc = f[at + 1];
    ASSERT_LE(at + 2 + pdc, f.size());
    const Bytes edt(f.begin() + at + 2, f.begin() + at + 2 + pdc);
    at += 2 + pdc;
    epcs.insert(epc);
    ASSERT_TRUE(details->has(epc)) << epc;
    const bool bitmap = (f[at - 2 - pdc] >= 0x9D && f[at - 2 - pdc] <= 0x9F) && pdc >= 17;
    if (!bitmap) {
      EXPECT_EQ(details->getValue<std::string>(epc), Hex(edt)) << epc;
    }
  }
  EXPECT_EQ(details->size(), epcs.size());
  EXPECT_EQ(at, f.size());
}

inline std::string IpProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "/usr/sbin/ip";
}

// Two network namespaces joined by a veth pair "el0" with an address each (from the
// benchmarking range, which exists only inside them) and a route for 224.0.0.0/4.
class NamespacePair {
 public:
  static constexpr const char* kAddressA = "198.18.0.1";
  static constexpr const char* kAddressB = "198.18.0.2";

  NamespacePair() {
    static std::atomic<int> serial{0};
    const std::string base =
        "velk-echonet-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    a_ = base + "-a";
    b_ = base + "-b";
  }
  ~NamespacePair() {
    if (!created_) return;
    Ip({"netns", "del", a_});
    Ip({"netns", "del", b_});
  }
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  bool Create() {
    created_ = true;
    return Ip({"netns", "add", a_}) && Ip({"netns", "add", b_}) &&
           Ip({"link", "add", "el0", "netns", a_, "type", "veth", "peer", "name", "el0", "netns",
               b_}) &&
           SetUp(a_, kAddressA) && SetUp(b_, kAddressB);
  }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }
  // Gives namespace `ns` (a() or b()) one more address on el0.
  static bool AddAddress(const std::string& ns, const std::string& address) {
    return Ip({"-n", ns, "addr", "add", address + "/24", "dev", "el0"});
  }

 private:
  static bool Ip(std::vector<std::string> args) {
    args.insert(args.begin(), IpProgram());
    const ProcessResult result = ProcessRunner::Execute(args);
    return result.Succeeded();
  }
  static bool SetUp(const std::string& ns, const std::string& address) {
    return Ip({"-n", ns, "addr", "add", address + "/24", "dev", "el0"}) &&
           Ip({"-n", ns, "link", "set", "lo", "up"}) &&
           Ip({"-n", ns, "link", "set", "el0", "up"}) &&
           Ip({"-n", ns, "route", "add", "224.0.0.0/4", "dev", "el0"});
  }

  std::string a_;
  std::string b_;
  bool created_ = false;
};

inline int OpenNamespace(const std::string& ns) {
  return open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
}

// Runs `body` on a thread of its own that joined network namespace `ns`; the rest of the
// process stays where it is.
inline void RunInNamespace(const std::string& ns, const std::function<void()>& body) {
  std::thread thread([&] {
    const int fd = OpenNamespace(ns);
    ASSERT_GE(fd, 0) << ns << ": " << std::strerror(errno);
    const int joined = setns(fd, CLONE_NEWNET);
    const int error = errno;
    close(fd);
    ASSERT_EQ(joined, 0) << std::strerror(error);
    body();
  });
  thread.join();
}

// The library's node in network namespace `ns`, its output (one JSON line per frame it gets)
// in a file of a temporary directory; stopped by its pid.
class PeerNode {
 public:
  PeerNode() {
    char dir[] = "/tmp/velk-echonet-XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
    output_ = dir_ + "/node.out";
  }
  ~PeerNode() {
    Stop();
    unlink(output_.c_str());
    rmdir(dir_.c_str());
  }
  PeerNode(const PeerNode&) = delete;
  PeerNode& operator=(const PeerNode&) = delete;

  // True once the node listens. `options` are those of the script's node mode.
  bool Start(const std::string& ns, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{NodeProgram(), PeerScript(), PeerInstallDir(), "node"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // Everything is prepared before the fork; the child makes plain system calls only.
    const int nsFd = OpenNamespace(ns);
    const int outFd = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (nsFd >= 0 && outFd >= 0) pid_ = fork();
    if (pid_ == 0) {
      if (setns(nsFd, CLONE_NEWNET) != 0) _exit(126);
      dup2(outFd, STDOUT_FILENO);
      dup2(outFd, STDERR_FILENO);
      execv(args[0], args.data());
      _exit(127);
    }
    if (nsFd >= 0) close(nsFd);
    if (outFd >= 0) close(outFd);
    return pid_ > 0 && WaitForLine("ready", std::chrono::seconds(30));
  }

  std::string Output() const {
    std::ifstream in(output_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The frames the node got so far, in order: {address, port, els[, node]} each.
  std::vector<Poco::JSON::Object::Ptr> Frames() const {
    std::vector<Poco::JSON::Object::Ptr> frames;
    std::istringstream lines(Output());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] != '{') continue;
      try {
        Poco::JSON::Parser parser;
        frames.push_back(parser.parse(line).extract<Poco::JSON::Object::Ptr>());
      } catch (const Poco::Exception&) {
        // a line cut short by the node's end
      }
    }
    return frames;
  }

  // Waits until a line of the output holds `text` (the whole line when `whole`).
  bool WaitForLine(const std::string& text, std::chrono::milliseconds limit, bool whole = true) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::istringstream lines(Output());
      std::string line;
      while (std::getline(lines, line)) {
        if (whole ? line == text : line.find(text) != std::string::npos) return true;
      }
      if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // it ended
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string dir_;
  std::string output_;
  pid_t pid_ = -1;
};

}  // namespace velk::test
