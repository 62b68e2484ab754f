/*
 * Answers request blocks that arrive over a UNIX stream socket from the current scenario. Run
 * accepts connections, and each gets a detached thread that takes one block, sends at most one
 * reply block and ends. Serve reads and checks the block, ServeBlock fills the reply, and
 * ServeEntry picks the device for each entry and has AnswerModbus or AnswerAscii answer. Blocks of
 * one channel run one after another under its mutex, which also guards the faults and tables of
 * its devices. Listen must succeed before Run, and a scenario must be set before the first block
 * is served.
 */
#include "SimServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace velk::sim {

namespace {

// Enough of a block to judge it: the size at offset 0, the channel at 8 and the type byte at 12.
constexpr int kHeaderSize = 13;
constexpr int kMaxEntryFrame = 126;
constexpr int kMaxReplyFrame = 438;
// Receive-status bits of a reply record.
constexpr uint8_t kStatusTimeout = 0x04;
constexpr uint8_t kStatusParity = 0x08;
constexpr uint8_t kStatusFraming = 0x10;
// Our own bit: the entry itself was unusable (its length field runs past the entry).
constexpr uint8_t kStatusBadEntry = 0x80;
constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400};

int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void WriteInt32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint16_t ReadUint16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads exactly `size` bytes; false on end of stream, error or time-out.
bool ReadFull(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFull(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0xF];
  }
  return text;
}

std::string Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm utc{};
  ::gmtime_r(&ts.tv_sec, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long>(ts.tv_nsec / 1000));
  return text;
}

// Sleeps in short steps so that a stop does not wait for a long delay.
void SleepMs(long ms, const std::atomic<bool>& stopping) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(ms, 20)));
  }
}

// Takes one use of the first active fault of each kind in `faults`; returns the taken ones. A
// fault still waiting for its start counts this exchange off instead.
std::vector<Fault> TakeFaults(std::vector<Fault>& faults) {
  std::vector<Fault> taken;
  for (Fault& fault : faults) {
    if (fault.remaining == 0) continue;
    // With wait 2 and remaining 1 the first two exchanges only count wait down, the third takes
    // the fault and sets remaining to 0, and later ones pass it over.
    if (fault.wait > 0) {
      --fault.wait;
      continue;
    }
    bool seen = false;
    for (const Fault& t : taken) seen = seen || t.kind == fault.kind;
    // A second fault of the same kind keeps its count until the first is used up.
    if (seen) continue;
    if (fault.remaining > 0) --fault.remaining;
    taken.push_back(fault);
  }
  return taken;
}

const Fault* FindFault(const std::vector<Fault>& faults, Fault::Kind kind) {
  for (const Fault& fault : faults) {
    if (fault.kind == kind) return &fault;
  }
  return nullptr;
}

// Bytes that libmodbus wrote into our end of the pair.
std::vector<uint8_t> DrainPair(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t buffer[512];
  while (true) {
    // Does not block: an empty pair ends the loop. That is enough because libmodbus writes its
    // answer in the same thread before AnswerModbus reads it.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

}  // namespace

SimServer::SimServer(std::string socketPath, std::string recordPath, bool busTiming)
    : socket_path_(std::move(socketPath)),
      record_path_(std::move(recordPath)),
      bus_timing_(busTiming) {}

// Connection threads are detached and use this object, so it must outlive them; Stop returning
// true tells that they have ended.
SimServer::~SimServer() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (record_file_ != nullptr) std::fclose(record_file_);
}

bool SimServer::Listen(std::string* error) {
  if (!record_path_.empty()) {
    record_file_ = std::fopen(record_path_.c_str(), "a");
    if (record_file_ == nullptr) {
      *error = record_path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  // The socket is bound under a temporary name and renamed once it listens. A client that finds
  // socket_path_ can thus connect at once, and a socket file left from an earlier run is replaced
  // in one step.
  const std::string temporary = socket_path_ + ".tmp" + std::to_string(::getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (temporary.size() >= sizeof address.sun_path) {
    *error = socket_path_ + ": path too long for a UNIX socket";
    return false;
  }
  std::memcpy(address.sun_path, temporary.c_str(), temporary.size());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ::unlink(temporary.c_str());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::rename(temporary.c_str(), socket_path_.c_str()) != 0) {
    *error = socket_path_ + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void SimServer::SetScenario(std::shared_ptr<Scenario> scenario) {
  std::lock_guard<std::mutex> lock(scenario_mutex_);
  scenario_ = std::move(scenario);
}

// Returns its own share of the scenario, so a block keeps the one it began with after a swap, and
// the old one is freed when its last user is done.
std::shared_ptr<Scenario> SimServer::CurrentScenario() {
  std::lock_guard<std::mutex> lock(scenario_mutex_);
  return scenario_;
}

// The one-second limit lets the loop see stopping_ even if nothing arrives. onWake has to consume
// what made wakeFd readable, or poll reports it again at once; false from it ends the loop.
void SimServer::Run(int wakeFd, const std::function<bool()>& onWake) {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, 2, 1000);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0 && !onWake()) break;
    if ((fds[0].revents & POLLIN) != 0) AcceptOne();
  }
}

bool SimServer::AcceptOne() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  {
    std::lock_guard<std::mutex> lock(active_mutex_);
    active_fds_.insert(fd);
    ++active_count_;
  }
  std::thread([this, fd] {
    Serve(fd);
    // The descriptor leaves the set and is closed under one lock. Otherwise Stop could shut down a
    // number that the system had already given to something else.
    std::lock_guard<std::mutex> lock(active_mutex_);
    active_fds_.erase(fd);
    ::close(fd);
    --active_count_;
    active_done_.notify_all();
  }).detach();
  return true;
}

// stopping_ is set first so that sleeps and WaitForPeerClose give up; the shutdown then makes a
// blocked recv return. Each thread still closes its own descriptor. False means some thread was
// still busy after 15 seconds.
bool SimServer::Stop() {
  stopping_ = true;
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  ::unlink(socket_path_.c_str());
  std::unique_lock<std::mutex> lock(active_mutex_);
  for (int fd : active_fds_) ::shutdown(fd, SHUT_RDWR);
  return active_done_.wait_for(lock, std::chrono::seconds(15),
                               [this] { return active_count_ == 0; });
}

// Creates the mutex on first use. Holding it through unique_ptr keeps the returned reference good
// while more channels are added.
std::mutex& SimServer::ChannelMutex(int channel) {
  std::lock_guard<std::mutex> lock(channels_mutex_);
  auto& slot = channel_mutexes_[channel];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

void SimServer::Record(const std::string& line) {
  if (record_file_ == nullptr) return;
  std::lock_guard<std::mutex> lock(record_mutex_);
  std::fprintf(record_file_, "%s %s\n", Now().c_str(), line.c_str());
  std::fflush(record_file_);
}

// Keeps an unanswered connection open until the peer closes it or the server stops. Data that
// still comes in is read and dropped, as recv reports the close only after it.
void SimServer::WaitForPeerClose(int fd) {
  uint8_t sink[256];
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 100);
    if (n < 0 && errno != EINTR) return;
    if (n > 0) {
      const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }
}

void SimServer::Serve(int fd) {
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  uint8_t header[kHeaderSize];
  if (!ReadFull(fd, header, sizeof header)) return;
  const int32_t size = ReadInt32(header);
  const int32_t channel = ReadInt32(header + 8);
  const int type = header[12];
  // The exact size for the type is required, because the buffer is made that large and the code
  // below reads it at fixed offsets.
  if (!((type == 1 && size == kSerialBlockSize) || (type == 2 && size == kTcpBlockSize))) {
    // A block we cannot lay out: status 1, then take whatever the peer still sends.
    std::vector<uint8_t> reply(kReplyBlockSize, 0);
    WriteInt32(reply.data() + 64, 1);
    Record("channel=" + std::to_string(channel) + " type=" + std::to_string(type) +
           " size=" + std::to_string(size) + " status=1 entries=0 refused=unknown-block");
    WriteFull(fd, reply.data(), reply.size());
    ::shutdown(fd, SHUT_WR);
    timeval shortWait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
    uint8_t sink[4096];
    // Reads at most 64 times 4096 bytes, waiting up to a second each time, so the peer can finish
    // sending and fetch the answer before the close.
    for (int i = 0; i < 64 && ::recv(fd, sink, sizeof sink, 0) > 0; ++i) {
    }
    return;
  }
  std::vector<uint8_t> block(static_cast<size_t>(size), 0);
  std::memcpy(block.data(), header, sizeof header);
  if (!ReadFull(fd, block.data() + kHeaderSize, block.size() - kHeaderSize)) return;
  ServeBlock(fd, block, channel, type);
}

void SimServer::ServeBlock(int fd, std::vector<uint8_t>& block, int channel, int type) {
  std::shared_ptr<Scenario> scenario = CurrentScenario();
  // Held while faults are counted, delays run and entries are served, so a delayed block also
  // holds up later ones of its channel. The scenario is fetched before this wait, so a queued
  // block does not see a newer one.
  std::unique_lock<std::mutex> channelLock(ChannelMutex(channel));
  std::vector<Fault> blockFaults;
  auto it = scenario->block_faults_.find(channel);
  if (it != scenario->block_faults_.end()) blockFaults = TakeFaults(it->second);

  std::string line = "channel=" + std::to_string(channel) + " type=" + std::to_string(type);
  if (const Fault* delay = FindFault(blockFaults, Fault::kDelay)) SleepMs(delay->value, stopping_);
  if (FindFault(blockFaults, Fault::kNeverAnswer) != nullptr) {
    // Released before the wait, so other blocks of the channel go on while this connection hangs.
    channelLock.unlock();
    Record(line + " status=- entries=0 never-answer");
    WaitForPeerClose(fd);
    return;
  }

  std::vector<uint8_t> reply(kReplyBlockSize, 0);
  int32_t status = 0;
  if (const Fault* forced = FindFault(blockFaults, Fault::kStatus)) status = forced->value;
  WriteInt32(reply.data() + 64, status);
  std::string entries;
  int entryCount = 0;
  // A forced status other than 0 leaves the records zero and serves no entry, so device faults are
  // not counted down.
  if (status == 0) {
    const int entryBase = type == 1 ? 286 : 967;
    for (int index = 0; index < kAddressCount; ++index) {
      const uint8_t* entry = block.data() + entryBase + kEntrySize * index;
      if (entry[0] == 0) continue;
      ++entryCount;
      EntryResult result;
      bool broadcast = false;
      ServeEntry(*scenario, block, type, index, result, broadcast);
      uint8_t* record = reply.data() + 68 + kRecordSize * index;
      const size_t frameSize = std::min<size_t>(result.frame.size(), kMaxReplyFrame);
      // An overlong fault sets result.length, so a record can claim more than it holds: a claim of
      // 1000 with a 7-byte frame stores E8 03 and copies 7 bytes.
      const int length = result.length >= 0 ? result.length : static_cast<int>(frameSize);
      record[0] = static_cast<uint8_t>(length);
      record[1] = static_cast<uint8_t>(length >> 8);
      record[2] = result.status;
      if (frameSize > 0) std::memcpy(record + 3, result.frame.data(), frameSize);
      // Cut to the entry's limit, because a refused entry declares more than that and Hex would
      // read on.
      const int requestLength = std::min<int>(ReadUint16(entry + 1), kMaxEntryFrame);
      char status[8];
      std::snprintf(status, sizeof status, "%02x", result.status);
      entries += " " + std::to_string(index + 1) + (broadcast ? ":bc" : "") +
                 " req=" + Hex(entry + 3, static_cast<size_t>(requestLength)) + " st=" + status +
                 " rsp=" + Hex(result.frame.data(), frameSize);
    }
  }
  const Fault* cut = FindFault(blockFaults, Fault::kCloseAfter);
  const size_t written = cut != nullptr ? static_cast<size_t>(cut->value) : reply.size();
  line += " status=" + std::to_string(status) + " entries=" + std::to_string(entryCount);
  if (cut != nullptr) line += " close-after=" + std::to_string(written);
  // Recorded before the reply is sent, so a client that has its answer can count on the line being
  // written. The lock is then dropped before the send, so a slow client does not hold up the
  // channel.
  Record(line + entries);
  channelLock.unlock();
  WriteFull(fd, reply.data(), written);
}

void SimServer::ServeEntry(Scenario& scenario, const std::vector<uint8_t>& block, int type,
                           int index, EntryResult& result, bool& broadcast) {
  const int entryBase = type == 1 ? 286 : 967;
  const uint8_t* entry = block.data() + entryBase + kEntrySize * index;
  const int length = ReadUint16(entry + 1);
  if (length > kMaxEntryFrame) {
    result.status = kStatusBadEntry;
    return;
  }
  const uint8_t* frame = entry + 3;
  const int channel = ReadInt32(block.data() + 8);
  if (type == 1) {
    const uint8_t* port = block.data() + 69 + 7 * index;
    const int baudIndex = block[68];
    Device* target = nullptr;
    // An ASCII device is found by the entry's position, index + 1, since its frame is not read for
    // an address. It is looked for first and so takes the entry whatever frame[0] holds.
    for (auto& device : scenario.devices_) {
      if (device->channel_ == channel && device->kind_ == Device::kAscii &&
          device->address_ == index + 1) {
        target = device.get();
      }
    }
    if (target == nullptr && length > 0 && frame[0] == 0) {
      // A broadcast reaches every slave of the bus; none of them answers.
      broadcast = true;
      for (auto& device : scenario.devices_) {
        if (device->channel_ != channel || device->kind_ != Device::kRtu) continue;
        EntryResult ignored;
        AnswerModbus(*device, frame, length, ignored);
      }
      return;
    }
    if (target == nullptr && length > 0) {
      for (auto& device : scenario.devices_) {
        if (device->channel_ == channel && device->kind_ == Device::kRtu &&
            device->address_ == frame[0]) {
          target = device.get();
        }
      }
    }
    const long timeoutMs = ReadUint16(port + 2);
    const int baud = baudIndex <= 5 ? kBaudRates[baudIndex] : 9600;
    if (target == nullptr) {
      result.status = kStatusTimeout;
      if (bus_timing_) SleepMs(timeoutMs, stopping_);
      return;
    }
    std::vector<Fault> after;
    if (ApplyFaultsBefore(*target, result, after)) {
      if (bus_timing_) SleepMs(timeoutMs, stopping_);
      return;
    }
    if ((target->baud_ >= 0 && target->baud_ != baudIndex) ||
        (target->line_ >= 0 && target->line_ != port[1])) {
      // The device hears the bytes with the wrong line settings.
      const bool parityOnly = target->baud_ < 0 || target->baud_ == baudIndex;
      // Only a pure parity difference gives the parity status. A device set to 8E1 (0x13) and a
      // port sent as 8N1 (0x03) differ by 0x10, whose low four bits are 0. Against 8N2 (0x0B) the
      // difference is 0x18, so the status is framing, as it is for a wrong baud rate.
      result.status =
          parityOnly && ((target->line_ ^ port[1]) & 0x0F) == 0 ? kStatusParity : kStatusFraming;
      return;
    }
    if (target->kind_ == Device::kAscii) {
      AnswerAscii(*target, frame, length, result);
    } else {
      AnswerModbus(*target, frame, length, result);
    }
    for (const Fault& fault : after) {
      if (fault.kind == Fault::kBadCrc && !result.frame.empty()) result.frame.back() ^= 0xFF;
      if (fault.kind == Fault::kOverlong) result.length = fault.value;
    }
    if (bus_timing_) {
      const size_t bytes = static_cast<size_t>(length) + result.frame.size();
      // Ten bits per byte at the chosen rate: an 8-byte request and a 7-byte answer at 9600 take
      // 15 * 10 * 1000 / 9600 = 15 ms, rounded down, plus 4 ms for each unit of port[6].
      SleepMs(static_cast<long>(bytes * 10 * 1000 / static_cast<size_t>(baud)) + port[6] * 4,
              stopping_);
    }
    return;
  }

  // Modbus TCP: the device record names the endpoint, frame byte 6 the unit.
  const uint8_t* record = block.data() + 68 + 29 * index;
  char ip[19] = {};
  std::memcpy(ip, record + 1, 18);
  const int port = ReadInt32(record + 19);
  // Seven header bytes and a function code are the least a request can have; the unit is read from
  // frame[6] only after this check.
  if (length < 8) {
    result.status = kStatusTimeout;
    return;
  }
  const int unit = frame[6];
  // Unit 0 goes to each TCP device with this channel, address and port; their answers are thrown
  // away.
  broadcast = unit == 0;
  Device* target = nullptr;
  for (auto& device : scenario.devices_) {
    if (device->channel_ != channel || device->kind_ != Device::kTcp || device->ip_ != ip ||
        device->port_ != port) {
      continue;
    }
    if (broadcast) {
      EntryResult ignored;
      AnswerModbus(*device, frame, length, ignored);
    } else if (device->unit_ == unit) {
      target = device.get();
    }
  }
  if (broadcast) return;
  if (target == nullptr) {
    result.status = kStatusTimeout;
    return;
  }
  std::vector<Fault> after;
  if (ApplyFaultsBefore(*target, result, after)) return;
  AnswerModbus(*target, frame, length, result);
  for (const Fault& fault : after) {
    if (fault.kind == Fault::kBadCrc && !result.frame.empty()) result.frame.back() ^= 0xFF;
    if (fault.kind == Fault::kOverlong) result.length = fault.value;
  }
}

// Takes the device's faults for this exchange and handles those due before an answer. True means
// the entry is finished with its status set. On false, `after` still holds the faults that alter
// the answer, for the caller to apply. The delay comes first, so it also holds back a mute, parity
// or framing result; of these three, mute wins, then parity.
bool SimServer::ApplyFaultsBefore(Device& device, EntryResult& result, std::vector<Fault>& after) {
  after = TakeFaults(device.faults_);
  if (const Fault* delay = FindFault(after, Fault::kDelay)) SleepMs(delay->value, stopping_);
  if (FindFault(after, Fault::kMute) != nullptr) {
    result.status = kStatusTimeout;
    return true;
  }
  if (FindFault(after, Fault::kParity) != nullptr) {
    result.status = kStatusParity;
    return true;
  }
  if (FindFault(after, Fault::kFraming) != nullptr) {
    result.status = kStatusFraming;
    return true;
  }
  // The exception answer replaces the normal one; AnswerModbus gives it.
  if (const Fault* exception = FindFault(after, Fault::kException)) {
    device.pending_exception_ = exception->value;
  }
  return false;
}

void SimServer::AnswerModbus(Device& device, const uint8_t* frame, int length,
                             EntryResult& result) {
  // libmodbus reads a request by the sizes it declares; a zeroed copy of full ADU size keeps a
  // short frame from being read past its end.
  uint8_t request[512] = {};
  // ServeEntry has already limited length to kMaxEntryFrame, so the copy fits with zeros to spare.
  std::memcpy(request, frame, static_cast<size_t>(length));
  if (device.kind_ == Device::kRtu) {
    // A slave drops a frame whose check code is wrong: to the master that is silence.
    if (length < 4 || Crc16(request, static_cast<size_t>(length - 2)) !=
                          static_cast<uint16_t>(request[length - 2] | request[length - 1] << 8)) {
      result.status = kStatusTimeout;
      return;
    }
  } else {
    // The length field counts what follows it, high byte first: a 12-byte request must declare 12
    // - 6 = 6. Bytes 2 and 3 are the protocol number, 0 for Modbus.
    const int declared = request[4] << 8 | request[5];
    if (request[2] != 0 || request[3] != 0 || declared != length - 6) {
      result.status = kStatusTimeout;
      return;
    }
  }
  // Empties the pair first, so the frame read below holds this answer alone.
  DrainPair(device.pair_[1]);
  int rc = 0;
  if (device.pending_exception_ > 0) {
    rc = modbus_reply_exception(device.ctx_, request,
                                static_cast<unsigned>(device.pending_exception_));
  } else {
    rc = modbus_reply(device.ctx_, request, length, device.mapping_);
  }
  device.pending_exception_ = 0;
  result.frame = DrainPair(device.pair_[1]);
  if (rc < 0 && result.frame.empty()) result.status = kStatusTimeout;
}

// Replies are tried in scenario order and the first that fits wins, so one with any_request hides
// those after it. Otherwise length and bytes must both be equal. If none fits, the device stays
// silent.
void SimServer::AnswerAscii(Device& device, const uint8_t* frame, int length, EntryResult& result) {
  for (const ScriptedReply& reply : device.replies_) {
    if (!reply.any_request &&
        (reply.request.size() != static_cast<size_t>(length) ||
         std::memcmp(reply.request.data(), frame, static_cast<size_t>(length)) != 0)) {
      continue;
    }
    result.frame = reply.reply;
    if (!reply.bcc.empty()) {
      // The check code covers the body alone; the suffix is added after it and not counted.
      const auto code = AsciiCheckCode(reply.bcc, reply.reply);
      result.frame.insert(result.frame.end(), code.begin(), code.end());
    }
    result.frame.insert(result.frame.end(), reply.suffix.begin(), reply.suffix.end());
    return;
  }
  result.status = kStatusTimeout;
}

}  // namespace velk::sim
