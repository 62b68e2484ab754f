#include "polling/RS485AccessRequest.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/HexUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/RS485AccessRequestCallback.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

namespace {

const char* const kTag = "485AcReq";

// Closes the descriptor when the exchange leaves, whichever way.
class SocketCloser {
 public:
  explicit SocketCloser(int fd) : fd_(fd) {}
  ~SocketCloser() { ::close(fd_); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

RS485AccessRequest::RS485AccessRequest(RS485AccessRequestCallback* callback)
    : callback_(callback) {}

void RS485AccessRequest::SetData(const uint8_t* data, int length) {
  data_ = data;
  length_ = length;
}

std::string RS485AccessRequest::GetSocketPath() {
  return RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetComSocketPath());
}

void RS485AccessRequest::Respond(int result, const uint8_t* reply) {
  if (callback_ != nullptr) callback_->OnResponse(result, reply);
}

void RS485AccessRequest::Execute() {
  if (request_number_ != 0 && callback_ != nullptr) callback_->OnRequestStarted(request_number_);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Respond(kResultSocketError, nullptr);
    return;
  }
  SocketCloser closer(fd);
  DumpRequest();

  timeval timeout{kTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = GetSocketPath();
  // The path must fit with its terminating zero; a cut path would reach another socket.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    Respond(kResultConnectError, nullptr);
    return;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    Respond(kResultConnectError, nullptr);
    return;
  }

  int written = 0;
  while (written < length_) {
    const ssize_t n =
        ::send(fd, data_ + written, static_cast<size_t>(length_ - written), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Respond(kResultWriteError, nullptr);
      return;
    }
    written += static_cast<int>(n);
  }

  uint8_t reply[DeviceComProcessReply::kReplyBlockSize] = {};
  int received = 0;
  while (received < DeviceComProcessReply::kReplyBlockSize) {
    const ssize_t n =
        ::recv(fd, reply + received,
               static_cast<size_t>(DeviceComProcessReply::kReplyBlockSize - received), 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Respond(kResultReadError, nullptr);
      return;
    }
    received += static_cast<int>(n);
  }
  // A reply cut short by the end of the stream is delivered as it is, the rest zero.
  if (received < DeviceComProcessReply::kReplyBlockSize) {
    LoggerLog::W(kTag, "Execute reply short. rcv:" + std::to_string(received) + " of " +
                           std::to_string(DeviceComProcessReply::kReplyBlockSize));
  }
  if (!no_reply_) Respond(kResultOk, reply);
}

void RS485AccessRequest::DumpRequest() {
  if (!LoggerLog::IsEnabled(kLogLevelD) || data_ == nullptr || length_ < 13) return;
  const int type = data_[DeviceComProcessAccessData::kTypeOffset];
  const int entryOffset = type == DeviceComProcessAccessData::kTypeSerial
                              ? DeviceComProcessAccessData::kSerialEntryOffset
                          : type == DeviceComProcessAccessData::kTypeTcp
                              ? DeviceComProcessAccessData::kTcpEntryOffset
                              : 0;
  if (entryOffset == 0) return;
  const int channel = static_cast<int>(
      static_cast<uint32_t>(data_[8]) | static_cast<uint32_t>(data_[9]) << 8 |
      static_cast<uint32_t>(data_[10]) << 16 | static_cast<uint32_t>(data_[11]) << 24);
  for (int i = 0; i < DeviceComProcessAccessData::kAddressCount; ++i) {
    const int offset = entryOffset + DeviceComProcessAccessData::kEntrySize * i;
    if (offset + DeviceComProcessAccessData::kEntrySize > length_) break;
    const uint8_t* entry = data_ + offset;
    if (entry[0] == 0) continue;
    const int count =
        std::min(entry[1] + 2, static_cast<int>(DeviceComProcessAccessData::kMaxRequestBytes));
    const std::string hex = HexUtil::BytesToHex(entry + 1, static_cast<size_t>(count));
    const auto id = operation_ids_.find(i + 1);
    const std::string label =
        id != operation_ids_.end() && id->second != 0 ? std::to_string(id->second) : "-";
    const int unitOffset = type == DeviceComProcessAccessData::kTypeSerial ? 0 : 6;
    const bool broadcast = entry[3 + unitOffset] == 0;
    char text[64];
    std::snprintf(text, sizeof text, "<C%d:%02d> %s [", channel, i + 1,
                  broadcast ? "PutOStreamForBc" : "PutOStream");
    VELK_LOG_D(kTag, std::string(text) + label + "][" + hex + "]");
  }
}

}  // namespace velk
