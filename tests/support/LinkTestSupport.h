#pragma once

#include <Poco/AutoPtr.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/CheckSum.h"
#include "core/RootPath.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485AccessRequestCallback.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk::test {

// Request bytes as a frame entry holds them: a 16-bit little-endian count, then the frame.
inline std::vector<uint8_t> WithCount(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> bytes(frame.size() + 2, 0);
  bytes[0] = static_cast<uint8_t>(frame.size());
  bytes[1] = static_cast<uint8_t>(frame.size() >> 8);
  for (size_t i = 0; i < frame.size(); ++i) bytes[i + 2] = frame[i];
  return bytes;
}

// A Modbus RTU frame (slave, function, two 16-bit fields, CRC) without count.
inline std::vector<uint8_t> RtuFrame(uint8_t slave, uint8_t function, uint16_t first,
                                     uint16_t second) {
  std::vector<uint8_t> frame{slave,
                             function,
                             static_cast<uint8_t>(first >> 8),
                             static_cast<uint8_t>(first),
                             static_cast<uint8_t>(second >> 8),
                             static_cast<uint8_t>(second)};
  auto crc = CheckSum::Crc16Modbus(frame.data(), static_cast<uint32_t>(frame.size()));
  frame.push_back(crc->data_[0]);
  frame.push_back(crc->data_[1]);
  return frame;
}

// A Modbus TCP frame (transaction id 1) without count.
inline std::vector<uint8_t> TcpFrame(uint8_t unit, uint8_t function, uint16_t first,
                                     uint16_t second) {
  return {0x00,
          0x01,
          0x00,
          0x00,
          0x00,
          0x06,
          unit,
          function,
          static_cast<uint8_t>(first >> 8),
          static_cast<uint8_t>(first),
          static_cast<uint8_t>(second >> 8),
          static_cast<uint8_t>(second)};
}

// Appends the CRC an RTU answer carries.
inline std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame) {
  auto crc = CheckSum::Crc16Modbus(frame.data(), static_cast<uint32_t>(frame.size()));
  frame.push_back(crc->data_[0]);
  frame.push_back(crc->data_[1]);
  return frame;
}

// The daemon's socket under the current root, with its directory made.
inline std::string PrepareComSocketPath() {
  LoggerSettingXmlManager::GetInstance()->ReloadForTest();
  const std::string path = RS485AccessRequest::GetSocketPath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return path;
}

// Keeps what one exchange told its callback.
class ReplyCatcher : public RS485AccessRequestCallback {
 public:
  void OnResponse(int result, const uint8_t* reply) override {
    ++responses;
    this->result = result;
    had_reply = reply != nullptr;
    if (reply != nullptr) {
      this->reply.assign(reply, reply + DeviceComProcessReply::kReplyBlockSize);
    }
  }
  void OnRequestStarted(int number) override { started.push_back(number); }

  int responses = 0;
  int result = 99;
  bool had_reply = false;
  std::vector<uint8_t> reply;
  std::vector<int> started;
};

// Runs one exchange of the block on the calling thread.
inline void RunExchange(const DeviceComProcessAccessData& block,
                        RS485AccessRequestCallback* callback, bool noReply = false) {
  Poco::AutoPtr<RS485AccessRequest> request(new RS485AccessRequest(callback));
  request->SetData(block.GetData(), block.GetSize());
  request->SetNoReply(noReply);
  request->Execute();
}

// Sends raw bytes to a UNIX socket and reads until the peer closes.
inline std::vector<uint8_t> RawExchange(const std::string& path,
                                        const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> reply;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return reply;
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  uint8_t buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.insert(reply.end(), buffer, buffer + n);
  }
  ::close(fd);
  return reply;
}

}  // namespace velk::test
