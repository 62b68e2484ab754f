// velkcd-sim: a stand-in for the communication daemon. It serves request blocks on a UNIX
// socket with simulated Modbus RTU, Modbus TCP and vendor-ASCII devices from a scenario file.
//
//   velkcd-sim --socket PATH --scenario FILE [--record FILE] [--bus-timing]
//
// SIGHUP re-reads the scenario (a malformed one is refused and the previous one stays);
// SIGTERM or SIGINT stop the simulator and remove the socket.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Scenario.h"
#include "SimServer.h"

namespace {

// The usage goes to standard output when asked for (--help), to standard error after a mistake.
void Usage(std::FILE* out) {
  std::fputs(
      "usage: velkcd-sim --socket PATH --scenario FILE [--record FILE] [--bus-timing]\n"
      "Serves the communication daemon's request blocks on the UNIX socket PATH with the\n"
      "simulated devices of the scenario FILE.\n"
      "  --record FILE  append one line per block served\n"
      "  --bus-timing   serial exchanges take about as long as on the bus\n"
      "  --help         print this text and exit\n"
      "SIGHUP re-reads the scenario; SIGTERM or SIGINT stop the simulator.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath;
  std::string scenarioPath;
  std::string recordPath;
  bool busTiming = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--bus-timing") {
      busTiming = true;
    } else if ((arg == "--socket" || arg == "--scenario" || arg == "--record") && i + 1 < argc) {
      (arg == "--socket"     ? socketPath
       : arg == "--scenario" ? scenarioPath
                             : recordPath) = argv[++i];
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (socketPath.empty() || scenarioPath.empty()) {
    Usage(stderr);
    return 2;
  }

  // The signals are taken through a descriptor by the main loop; every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("velkcd-sim: signalfd");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::shared_ptr<velk::sim::Scenario> scenario = velk::sim::Scenario::Load(scenarioPath, &error);
  if (!scenario) {
    std::fprintf(stderr, "velkcd-sim: %s\n", error.c_str());
    return 1;
  }
  velk::sim::SimServer server(socketPath, recordPath, busTiming);
  server.SetScenario(scenario);
  if (!server.Listen(&error)) {
    std::fprintf(stderr, "velkcd-sim: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stdout, "velkcd-sim: listening on %s\n", socketPath.c_str());
  std::fflush(stdout);

  server.Run(signalFd, [&]() {
    signalfd_siginfo info{};
    if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return true;
    if (info.ssi_signo != SIGHUP) return false;
    std::string reason;
    std::shared_ptr<velk::sim::Scenario> next = velk::sim::Scenario::Load(scenarioPath, &reason);
    if (next) {
      server.SetScenario(next);
      std::fprintf(stdout, "velkcd-sim: scenario reloaded\n");
    } else {
      std::fprintf(stderr, "velkcd-sim: reload refused, previous scenario stays: %s\n",
                   reason.c_str());
    }
    std::fflush(stdout);
    return true;
  });
  const bool ended = server.Stop();
  ::close(signalFd);
  std::fprintf(stdout, "velkcd-sim: stopped\n");
  std::fflush(stdout);
  // An exchange still running uses the server: leave without destroying it.
  if (!ended) _exit(0);
  return 0;
}
