/*
 * Sends one prepared request block to the communication daemon and hands the callback either the
 * reply or the code of the step that failed. Execute opens, connects, writes and reads in that
 * order and returns at the first failure, so OnRequestStarted is followed by at most one
 * OnResponse. SetData must come before Execute, since the block is only pointed to and is read for
 * the log as well as for the send.
 */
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
#include "core/UnixSocketClient.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/RS485AccessRequestCallback.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

namespace {

const char* const kTag = "485AcReq";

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
  // Unnumbered exchanges say so too (0), so that no reply is taken for a numbered one's.
  if (callback_ != nullptr) callback_->OnRequestStarted(request_number_);

  UnixSocketClient socket;
  if (!socket.Open(kTimeoutSeconds)) {
    Respond(kResultSocketError, nullptr);
    return;
  }
  // Logged before connecting, so the request shows in the log even when the daemon cannot be
  // reached.
  DumpRequest();
  if (socket.Connect(GetSocketPath()) != UnixSocketClient::ConnectResult::kConnected) {
    Respond(kResultConnectError, nullptr);
    return;
  }
  if (!socket.SendAll(data_, length_)) {
    Respond(kResultWriteError, nullptr);
    return;
  }
  // The zero fill is what makes the missing tail of a short reply read as zeros. Even a result of
  // 0 bytes is delivered this way, with kResultOk.
  uint8_t reply[DeviceComProcessReply::kReplyBlockSize] = {};
  const int received = socket.ReceiveUpTo(reply, DeviceComProcessReply::kReplyBlockSize);
  if (received < 0) {
    Respond(kResultReadError, nullptr);
    return;
  }
  // A reply cut short by the end of the stream is delivered as it is, the rest zero.
  if (received < DeviceComProcessReply::kReplyBlockSize) {
    LoggerLog::W(kTag, "Execute reply short. rcv:" + std::to_string(received) + " of " +
                           std::to_string(DeviceComProcessReply::kReplyBlockSize));
  }
  // The flag is read only here, so SetNoReply still counts while the exchange is running.
  if (!no_reply_) Respond(kResultOk, reply);
}

void RS485AccessRequest::DumpRequest() {
  // The length check covers data_[8] to data_[11], which are read below.
  if (!LoggerLog::IsEnabled(kLogLevelD) || data_ == nullptr || length_ < 13) return;
  const int type = data_[DeviceComProcessAccessData::kTypeOffset];
  const int entryOffset = type == DeviceComProcessAccessData::kTypeSerial
                              ? DeviceComProcessAccessData::kSerialEntryOffset
                          : type == DeviceComProcessAccessData::kTypeTcp
                              ? DeviceComProcessAccessData::kTcpEntryOffset
                              : 0;
  if (entryOffset == 0) return;
  // The lowest byte comes first: 2, 1, 0, 0 gives 258. The casts keep the shift by 24 out of the
  // sign bit of int.
  const int channel = static_cast<int>(
      static_cast<uint32_t>(data_[8]) | static_cast<uint32_t>(data_[9]) << 8 |
      static_cast<uint32_t>(data_[10]) << 16 | static_cast<uint32_t>(data_[11]) << 24);
  for (int i = 0; i < DeviceComProcessAccessData::kAddressCount; ++i) {
    const int offset = entryOffset + DeviceComProcessAccessData::kEntrySize * i;
    if (offset + DeviceComProcessAccessData::kEntrySize > length_) break;
    const uint8_t* entry = data_ + offset;
    if (entry[0] == 0) continue;
    // The dump starts at entry[1] and takes two bytes more than the value there: 8 gives ten
    // bytes, entry[1] to entry[10], unless the cap is lower.
    const int count =
        std::min(entry[1] + 2, static_cast<int>(DeviceComProcessAccessData::kMaxRequestBytes));
    const std::string hex = HexUtil::BytesToHex(entry + 1, static_cast<size_t>(count));
    const auto id = operation_ids_.find(i + 1);
    const std::string label =
        id != operation_ids_.end() && id->second != 0 ? std::to_string(id->second) : "-";
    // The byte that is 0 for a broadcast is entry[3] in a serial block and entry[9] in a TCP one.
    const int unitOffset = type == DeviceComProcessAccessData::kTypeSerial ? 0 : 6;
    const bool broadcast = entry[3 + unitOffset] == 0;
    char text[64];
    std::snprintf(text, sizeof text, "<C%d:%02d> %s [", channel, i + 1,
                  broadcast ? "PutOStreamForBc" : "PutOStream");
    VELK_LOG_D(kTag, std::string(text) + label + "][" + hex + "]");
  }
}

}  // namespace velk
