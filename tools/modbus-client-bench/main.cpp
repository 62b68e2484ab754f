// A plain libmodbus client against a libmodbus server on loopback, polling the way the daemon
// polls the measured plant: every cycle it reads the same holding registers of each device in
// turn, then sleeps until the next cycle. It prints the CPU its own polling thread used per
// poll (user and system time, syscalls included); the server's thread is not counted, as the
// simulator is not counted for the daemon.
//
//   modbus-client-bench [--devices N] [--seconds N] [--cycle-ms N] [--address N] [--registers N]
//
// Last line: client_us_per_poll=X polls=N errors=N
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

struct Options {
  int devices = 248;
  int seconds = 60;
  int cycle_ms = 1000;
  int address = 0;
  int registers = 8;
};

bool ParseInt(const char* text, int min, int* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > 1000000) return false;
  *out = static_cast<int>(value);
  return true;
}

bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    int* slot = nullptr;
    int min = 1;
    if (name == "--devices")
      slot = &options->devices;
    else if (name == "--seconds")
      slot = &options->seconds;
    else if (name == "--cycle-ms")
      slot = &options->cycle_ms;
    else if (name == "--address") {
      slot = &options->address;
      min = 0;
    } else if (name == "--registers")
      slot = &options->registers;
    if (slot == nullptr || i + 1 >= argc || !ParseInt(argv[++i], min, slot)) {
      std::fprintf(stderr, "bad or unknown option: %s\n", name.c_str());
      return false;
    }
  }
  if (options->registers > MODBUS_MAX_READ_REGISTERS ||
      options->address + options->registers > 0x10000) {
    std::fprintf(stderr, "register range out of bounds\n");
    return false;
  }
  return true;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Answers every unit id from one register table, one connection at a time, until `stop`.
void Serve(int listener, const std::atomic<bool>& stop) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
  modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 0x10000, 0);
  if (ctx == nullptr || mapping == nullptr) {
    std::fprintf(stderr, "server set-up failed\n");
    std::exit(1);
  }
  for (int i = 0; i < 0x10000; ++i) mapping->tab_registers[i] = static_cast<uint16_t>(i * 7);
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  while (!stop) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    modbus_set_socket(ctx, fd);
    for (;;) {
      const int length = modbus_receive(ctx, query);
      if (length > 0) {
        modbus_reply(ctx, query, length, mapping);
      } else if (length < 0) {
        break;
      }
    }
    ::close(fd);
  }
  modbus_mapping_free(mapping);
  modbus_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) return 2;

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::thread server(Serve, listener, std::cref(stop));

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", ntohs(address.sin_port));
  if (ctx == nullptr || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "connect failed: %s\n", modbus_strerror(errno));
    return 1;
  }
  uint16_t values[MODBUS_MAX_READ_REGISTERS];
  long polls = 0;
  long errors = 0;
  const auto cycle = std::chrono::milliseconds(options.cycle_ms);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  auto next = std::chrono::steady_clock::now();
  const double cpu0 = ThreadCpuSeconds();
  while (next < end) {
    for (int device = 1; device <= options.devices; ++device) {
      modbus_set_slave(ctx, 1 + (device - 1) % 247);
      if (modbus_read_registers(ctx, options.address, options.registers, values) !=
          options.registers) {
        ++errors;
      }
      ++polls;
    }
    next += cycle;
    std::this_thread::sleep_until(next);
  }
  const double cpu = ThreadCpuSeconds() - cpu0;

  modbus_close(ctx);
  modbus_free(ctx);
  stop = true;
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
  std::printf("client_us_per_poll=%.1f polls=%ld errors=%ld\n",
              polls > 0 ? 1e6 * cpu / static_cast<double>(polls) : 0.0, polls, errors);
  return errors == 0 ? 0 : 1;
}
