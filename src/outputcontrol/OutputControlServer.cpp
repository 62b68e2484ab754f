#include "outputcontrol/OutputControlServer.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "core/Channel.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

namespace {

const char kTag[] = "OCSvr";
constexpr int kBacklog = 100;
constexpr int kRequestSize = 8;
constexpr int kReplySize = 12;
constexpr int kResultNoUpdateInfo = 8;

// Serialises accept and queueing across the servers of the process.
std::mutex& AcceptMutex() {
  static std::mutex mutex;
  return mutex;
}

int32_t ReadInt32(const unsigned char* bytes) {
  return static_cast<int32_t>(
      static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
      (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}

void WriteInt32(unsigned char* bytes, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  bytes[0] = static_cast<unsigned char>(v & 0xFF);
  bytes[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  bytes[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
  bytes[3] = static_cast<unsigned char>((v >> 24) & 0xFF);
}

}  // namespace

OControlSocketWork::OControlSocketWork(int descriptor) : descriptor_(descriptor) {}

OControlSocketWork::~OControlSocketWork() { Close(); }

void OControlSocketWork::Close() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
}

void OControlSocketWork::Execute() {
  try {
    unsigned char request[kRequestSize] = {};
    const ssize_t received = ::read(descriptor_, request, sizeof(request));
    if (received < 0) {
      Close();
      return;
    }
    const int32_t type = ReadInt32(request + 4);
    if (type != OutputControlServer::kRequestTypeSendSchedule) {
      Close();
      return;
    }
    VELK_LOG_D(kTag, "rcv kRequestTypeSendSchedule.");
    // The schedule update information and the unsent schedule rows live in the output-control
    // schedule stores; without them there is no plant id to send a schedule for.
    LoggerLog::W(kTag, "OCtlSUdInf not exist.");
    const int32_t result = kResultNoUpdateInfo;
    VELK_LOG_D(kTag, "send rt:" + std::to_string(result));
    unsigned char reply[kReplySize];
    WriteInt32(reply, kReplySize);
    WriteInt32(reply + 4, OutputControlServer::kRequestTypeSendSchedule);
    WriteInt32(reply + 8, result);
    if (::write(descriptor_, reply, sizeof(reply)) != static_cast<ssize_t>(sizeof(reply))) {
      LoggerLog::W(kTag, "send reply failed.");
    }
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OControlSocketWork fail.") + e.what());
  }
  Close();
}

OutputControlServer::OutputControlServer() : channel_(std::make_unique<Channel>(1)) {
  channel_->Start();
}

OutputControlServer::~OutputControlServer() {
  RequestStop();
  channel_.reset();
}

void OutputControlServer::RequestStop() {
  stop_requested_ = true;
  std::lock_guard<std::mutex> lock(socket_mutex_);
  // Shutting the listening socket down wakes a select or accept in progress at once; the loop
  // itself closes the descriptor, so it is never reused under its feet.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
}

void OutputControlServer::run() {
  const std::string path =
      RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetLoggerSocketPath());
  int fd = -1;
  try {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
      LoggerLog::E(kTag, "socket path err. [" + RootPath::Strip(path) + "]");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(socket_mutex_);
      if (stop_requested_) return;
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        LoggerLog::E(kTag, std::string("socket err. [") + std::strerror(errno) + "]");
        return;
      }
      listen_fd_ = fd;
    }
    const std::string parent = FileUtil::GetParentDirectory(path);
    if (!FileUtil::Exists(parent)) FileUtil::CreateDirectories(parent, true);
    ::unlink(path.c_str());
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      LoggerLog::E(kTag, "bind err. [" + RootPath::Strip(path) + "] " + std::strerror(errno));
    }
    if (::listen(fd, kBacklog) != 0) {
      LoggerLog::E(kTag, std::string("listen err. [") + std::strerror(errno) + "]");
    } else {
      listening_ = true;
      while (!stop_requested_) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{5, 500};
        const int ready = ::select(fd + 1, &readable, nullptr, nullptr, &timeout);
        if (stop_requested_) break;
        if (ready <= 0 || !FD_ISSET(fd, &readable)) continue;
        std::lock_guard<std::mutex> lock(AcceptMutex());
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) break;
        channel_->Enqueue(new OControlSocketWork(connection));
      }
    }
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("run fail.") + e.what());
  }
  listening_ = false;
  std::lock_guard<std::mutex> lock(socket_mutex_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    // Only the socket file this loop bound is removed.
    ::unlink(path.c_str());
  }
}

}  // namespace velk
