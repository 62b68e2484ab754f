#include "outputcontrol/OutputControlSendCommandRequest.h"

#include <cstring>
#include <exception>
#include <string>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "outputcontrol/OutputControlAccessRequest.h"
#include "outputcontrol/OutputControlRecords.h"

namespace velk {

namespace {
const char kTag[] = "OCSndCmdRq";
}  // namespace

OutputControlSendCommandRequest::OutputControlSendCommandRequest(int requestType)
    : request_type_(requestType), future_(promise_.get_future().share()) {}

OutputControlAccessRequest* OutputControlSendCommandRequest::CreateAccessRequest() {
  auto* request = new OutputControlAccessRequest(this);
  request->SetCallbackOwner(weak_from_this().lock());
  return request;
}

void OutputControlSendCommandRequest::OnResponse(int result, const uint8_t* data) {
  namespace R = OutputControlRecords;
  try {
    if (result != 0 || data == nullptr) {
      VELK_LOG_D(kTag, "communication error : " + std::to_string(result));
      SetResult(nullptr);
      return;
    }
    const int type = R::ReadInt32(data, R::kReceiveBufferSize, 4);
    const int size = R::ReplySizeOfType(type);
    if (size == 0) {
      VELK_LOG_D(kTag, "Response type[" + std::to_string(type) + "] is Unknown");
      SetResult(nullptr);
      return;
    }
    // A reply of another type has another layout than the caller reads: no reply.
    if (type != request_type_) {
      VELK_LOG_D(kTag, "Response type[" + std::to_string(type) + "] is not request type[" +
                           std::to_string(request_type_) + "]");
      SetResult(nullptr);
      return;
    }
    // The buffer is 512 zero-filled bytes, so the largest record is always inside it and the
    // fields a short reply lacks read as zero.
    auto copy = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(size));
    std::memcpy(copy->data_, data, static_cast<size_t>(size));
    SetResult(copy);
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnResponse err. ") + e.what());
    SetResult(nullptr);
  }
}

void OutputControlSendCommandRequest::SetResult(std::shared_ptr<ByteDataHolder> result) {
  if (done_.exchange(true)) return;
  promise_.set_value(std::move(result));
}

}  // namespace velk
