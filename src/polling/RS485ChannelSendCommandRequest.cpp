/*
 * Turns the one reply to a command for several addresses into a list of record holders and hands
 * it to whoever waits on the future. CreateAccessRequest() makes the request that reports back
 * here, OnResponse() builds the list from the reply, and SetResult() fulfils the promise.
 */
#include "polling/RS485ChannelSendCommandRequest.h"

#include <cstring>
#include <utility>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/RS485AccessRequest.h"

namespace velk {

namespace {
const char* const kTag = "485ChSndCmdReq";

// Logs a record whose length field cannot be true; it counts as no answer.
void LogGarbledRecord(const uint8_t* reply, int address) {
  const uint8_t* record = DeviceComProcessReply::GetRecord(reply, address);
  if (record == nullptr) return;
  // The record starts with its length, low byte first: 0x2C 0x01 gives 44 + 256 = 300.
  const int length = record[0] | record[1] << 8;
  if (length > DeviceComProcessReply::kMaxFrameLength) {
    LoggerLog::W(kTag, "OnResponse record length err. addr:" + std::to_string(address) +
                           " len:" + std::to_string(length));
  }
}
}  // namespace

RS485ChannelSendCommandRequest::RS485ChannelSendCommandRequest(std::vector<int> addresses)
    : addresses_(std::move(addresses)), future_(promise_.get_future().share()) {}

RS485AccessRequest* RS485ChannelSendCommandRequest::CreateAccessRequest() {
  auto* request = new RS485AccessRequest(this);
  // lock() gives null unless a shared_ptr already owns this object, so it must be created as
  // shared before a request is made.
  request->SetCallbackOwner(weak_from_this().lock());
  return request;
}

void RS485ChannelSendCommandRequest::OnResponse(int result, const uint8_t* reply) {
  Result holders;
  holders.reserve(addresses_.size());
  for (size_t i = 0; i < addresses_.size(); ++i) {
    // The holders exist before the reply is looked at, so a failed request also delivers one per
    // address.
    holders.push_back(std::make_shared<ByteDataHolder>(DeviceComProcessReply::kRecordSize));
  }
  if (reply == nullptr || result != 0 ||
      DeviceComProcessReply::GetStatus(reply) != DeviceComProcessReply::kStatusServed) {
    SetResult(std::move(holders));
    return;
  }
  for (size_t i = 0; i < addresses_.size(); ++i) {
    DeviceComProcessReply::Record record;
    // An address outside the block, a garbled length or an unanswered record ends the copy.
    if (!DeviceComProcessReply::ReadRecord(reply, addresses_[i], &record) ||
        record.status >= DeviceComProcessReply::kReceiveNoAnswer) {
      LogGarbledRecord(reply, addresses_[i]);
      break;
    }
    std::memcpy(holders[i]->data_, DeviceComProcessReply::GetRecord(reply, addresses_[i]),
                DeviceComProcessReply::kRecordSize);
  }
  SetResult(std::move(holders));
}

void RS485ChannelSendCommandRequest::SetResult(Result result) {
  // The first caller wins; a second set_value() on the promise would throw.
  if (done_.exchange(true)) return;
  promise_.set_value(std::move(result));
}

}  // namespace velk
