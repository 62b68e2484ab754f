// How long a request waits while idle clients sit on the command ports, as a careful operator
// would try it before deploying: N kept-alive HTTP clients of the same address that answer
// nothing after their first request and reconnect whenever they are dropped, and N connections
// to the output-control server socket that never send a request and reconnect likewise. The
// counters give the waits of the real requests (p50, p99, max) in milliseconds. Goal: max below
// 1000 ms. Files go under VELK_ROOT when it is set, else under a fresh temporary root.
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchRoot.h"
#include "commands/LoggerServer.h"
#include "core/RootPath.h"
#include "core/UnixSocketClient.h"
#include "outputcontrol/OutputControlServer.h"
#include "settings/LoggerSettingXmlManager.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kGet[] = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
const unsigned char kSendSchedule[8] = {8, 0, 0, 0, 1, 0, 0, 0};

// Client threads that connect, do their part and then wait until the server drops them, again
// and again until stopped.
class IdleClients {
 public:
  IdleClients(int count, std::function<int()> connect, std::function<void(int)> opening)
      : connect_(std::move(connect)), opening_(std::move(opening)) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~IdleClients() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }
  long reconnects() const { return reconnects_.load(); }

 private:
  void Run() {
    while (!stop_) {
      const int fd = connect_();
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      opening_(fd);
      char buffer[4096];
      while (!stop_) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        if (::recv(fd, buffer, sizeof(buffer), 0) <= 0) break;
      }
      ::close(fd);
      ++reconnects_;
    }
  }

  std::function<int()> connect_;
  std::function<void(int)> opening_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reconnects_{0};
  std::vector<std::thread> threads_;
};

// From the loopback address `from` (host order), so the server sees it as that peer.
int ConnectTcp(unsigned short port, uint32_t from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(from);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads until `done` says the answer is complete or the server closes;
// false when nothing came within 60 s.
bool Exchange(int fd, const void* request, std::size_t size,
              const std::function<bool(const std::string&)>& done) {
  if (::send(fd, request, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return false;
  std::string answer;
  char buffer[4096];
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!done(answer) && Clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return done(answer);
}

void Report(benchmark::State& state, std::vector<double> waits, long reconnects) {
  if (waits.empty()) return;
  std::sort(waits.begin(), waits.end());
  state.counters["p50_ms"] = waits[waits.size() / 2];
  state.counters["p99_ms"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  state.counters["max_ms"] = waits.back();
  state.counters["idle_reconnects"] = static_cast<double>(reconnects);
}

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_HttpRequestBesideIdleKeptAliveClients(benchmark::State& state) {
  setenv("VELK_HTTP_PORT", "0", 1);
  velk::LoggerServer server;
  if (!server.Start()) {
    state.SkipWithError("LoggerServer did not start");
    return;
  }
  const unsigned short port = server.GetPort();
  // 127.0.0.1 like the idle clients, or an address of its own.
  const uint32_t measuredFrom = state.range(1) != 0 ? INADDR_LOOPBACK : INADDR_LOOPBACK + 1;
  auto answered = [](const std::string& text) {
    return text.find("Unknown Request\n") != std::string::npos;
  };
  std::vector<double> waits;
  long reconnects = 0;
  long refused = 0;
  {
    IdleClients idle(
        static_cast<int>(state.range(0)), [port] { return ConnectTcp(port, INADDR_LOOPBACK); },
        [&](int fd) { Exchange(fd, kGet, sizeof(kGet) - 1, answered); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state) {
      const auto start = Clock::now();
      const int fd = ConnectTcp(port, measuredFrom);
      const bool ok = fd >= 0 && Exchange(fd, kGet, sizeof(kGet) - 1, answered);
      if (fd >= 0) ::close(fd);
      if (ok) {
        waits.push_back(MillisSince(start));
      } else {
        ++refused;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reconnects = idle.reconnects();
  }
  server.Stop();
  state.counters["refused"] = static_cast<double>(refused);
  Report(state, waits, reconnects);
}
BENCHMARK(BM_HttpRequestBesideIdleKeptAliveClients)
    ->ArgNames({"idle", "same_address"})
    ->Args({16, 0})
    ->Args({34, 0})
    ->Args({16, 1})
    ->Args({34, 1})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A connection of the output-control daemon's kind, through the daemon's own client.
bool OutputControlExchange(const std::string& path) {
  velk::UnixSocketClient client;
  if (!client.Open(60) ||
      client.Connect(path) != velk::UnixSocketClient::ConnectResult::kConnected ||
      !client.SendAll(kSendSchedule, sizeof(kSendSchedule))) {
    return false;
  }
  uint8_t reply[12];
  return client.ReceiveUpTo(reply, sizeof(reply)) == static_cast<int>(sizeof(reply));
}

void BM_OutputControlRequestBesideIdleConnections(benchmark::State& state) {
  velk::bench::UseRootOrTemporary("idlebench");
  velk::LoggerSettingXmlManager::GetInstance()->SetValue("LoggerSocketPath",
                                                         "/run/velk/velko.logger");
  const std::string path = velk::RootPath::Apply("/run/velk/velko.logger");
  velk::OutputControlServer server;
  Poco::Thread thread;
  thread.start(server);
  while (!server.IsListening()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::atomic<bool> stop{false};
  std::atomic<long> reconnects{0};
  // Connections that never send a request, made again whenever the server closes them.
  std::vector<std::thread> idle;
  for (int i = 0; i < state.range(0); ++i) {
    idle.emplace_back([&] {
      while (!stop) {
        velk::UnixSocketClient client;
        if (!client.Open(1) ||
            client.Connect(path) != velk::UnixSocketClient::ConnectResult::kConnected) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        uint8_t byte;
        // -1 each second while the connection stays open, 0 once the server closed it.
        while (!stop && client.ReceiveUpTo(&byte, 1) < 0) {
        }
        ++reconnects;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> waits;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!OutputControlExchange(path)) {
      state.SkipWithError("request not answered");
      break;
    }
    waits.push_back(MillisSince(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  for (auto& t : idle) t.join();
  server.RequestStop();
  thread.join();
  Report(state, waits, reconnects.load());
}
BENCHMARK(BM_OutputControlRequestBesideIdleConnections)
    ->Arg(10)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
