/*
 * Hands the outcome of one raw exchange to whoever waits on the future. CreateAccessRequest ties
 * the exchange to this object, OnResponse picks the record of the wanted address out of the reply,
 * and SetResult releases the waiters. Every failure ends as an empty pointer, so a waiter is
 * released but learns the reason only from the log, if at all.
 */
#include "polling/RS485SendCommandRequest.h"

#include <cstring>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/RS485AccessRequest.h"

namespace velk {

namespace {
const char* const kTag = "485SndCmdReq";

// Logs a record whose length field cannot be true; it counts as no answer.
void LogGarbledRecord(const uint8_t* reply, int address) {
  const uint8_t* record = DeviceComProcessReply::GetRecord(reply, address);
  if (record == nullptr) return;
  // The length is little-endian: bytes 0x2C 0x01 give 300.
  const int length = record[0] | record[1] << 8;
  if (length > DeviceComProcessReply::kMaxFrameLength) {
    LoggerLog::W(kTag, "OnResponse record length err. addr:" + std::to_string(address) +
                           " len:" + std::to_string(length));
  }
}
}  // namespace

// The future is taken from the promise, so promise_ must stay declared before future_.
RS485SendCommandRequest::RS485SendCommandRequest(int address)
    : address_(address), future_(promise_.get_future().share()) {}

RS485AccessRequest* RS485SendCommandRequest::CreateAccessRequest() {
  auto* request = new RS485AccessRequest(this);
  // For an object no shared pointer owns, lock() gives an empty pointer, where shared_from_this()
  // would throw.
  request->SetCallbackOwner(weak_from_this().lock());
  return request;
}

void RS485SendCommandRequest::OnResponse(int result, const uint8_t* reply) {
  if (reply == nullptr || result != 0 ||
      DeviceComProcessReply::GetStatus(reply) != DeviceComProcessReply::kStatusServed) {
    SetResult(nullptr);
    return;
  }
  DeviceComProcessReply::Record record;
  if (!DeviceComProcessReply::ReadRecord(reply, address_, &record) ||
      record.status >= DeviceComProcessReply::kReceiveNoAnswer) {
    LogGarbledRecord(reply, address_);
    SetResult(nullptr);
    return;
  }
  // Waiters may read the result after this call has ended, so they get their own copy.
  auto copy = std::make_shared<ByteDataHolder>(DeviceComProcessReply::kRecordSize);
  std::memcpy(copy->data_, DeviceComProcessReply::GetRecord(reply, address_),
              DeviceComProcessReply::kRecordSize);
  SetResult(copy);
}

void RS485SendCommandRequest::SetResult(std::shared_ptr<ByteDataHolder> result) {
  // A second set_value would throw; the atomic exchange lets just the first caller through.
  if (done_.exchange(true)) return;
  promise_.set_value(std::move(result));
}

}  // namespace velk
