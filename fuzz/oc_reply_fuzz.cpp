// Feeds arbitrary bytes as a reply of the output-control daemon through everything that reads
// one: the delivery to a waiting caller for every request type, and each reply record's reader,
// both on the delivered copy and on the raw bytes of any length.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ByteDataHolder.h"
#include "outputcontrol/OutputControlRecords.h"
#include "outputcontrol/OutputControlSendCommandRequest.h"

namespace {

template <class Record>
void ReadBoth(const std::shared_ptr<velk::ByteDataHolder>& holder, const uint8_t* data,
              size_t size) {
  Record record;
  if (holder) record.Read(holder->data_, holder->size_);
  record.Read(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace R = velk::OutputControlRecords;
  // The exchange always hands over the full zero-filled receive buffer.
  std::vector<uint8_t> buffer(R::kReceiveBufferSize, 0);
  if (size > 0) std::memcpy(buffer.data(), data, size < buffer.size() ? size : buffer.size());

  for (int type = R::kTypeUpdateOutputControlSchedule; type <= R::kTypeFlushLog; ++type) {
    auto request = std::make_shared<velk::OutputControlSendCommandRequest>(type);
    request->OnResponse(0, buffer.data());
    const std::shared_ptr<velk::ByteDataHolder> holder = request->GetFuture().get();
    ReadBoth<velk::ResponseFlushLog_>(holder, data, size);
    ReadBoth<velk::ResponseUpdateFixedSchedule_>(holder, data, size);
    ReadBoth<velk::ResponseCurrentTargetPower_>(holder, data, size);
  }
  return 0;
}
