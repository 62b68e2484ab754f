// Feeds arbitrary bytes as a reply block of the communication daemon through everything that
// reads one: the record reader, both raw-command result carriers and the write check.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ByteDataHolder.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/RS485ChannelSendCommandRequest.h"
#include "polling/RS485SendCommandRequest.h"
#include "polling/SendDeviceSettingCommandResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velk::DeviceComProcessReply;
  // The exchange always hands over a full, zero-filled buffer; a short stream leaves zeros.
  std::vector<uint8_t> reply(DeviceComProcessReply::kReplyBlockSize, 0);
  if (size > 0) std::memcpy(reply.data(), data, size < reply.size() ? size : reply.size());

  size_t frames = 0;
  for (int address = 0; address <= 32; ++address) {
    DeviceComProcessReply::Record record;
    if (DeviceComProcessReply::ReadRecord(reply.data(), address, &record)) {
      for (int i = 0; i < record.length; ++i) frames += record.frame[i];
    }
  }
  (void)frames;

  const int address = size > 0 ? data[0] % 34 - 1 : 1;
  auto single = std::make_shared<velk::RS485SendCommandRequest>(address);
  single->OnResponse(0, reply.data());
  std::shared_ptr<velk::ByteDataHolder> record = single->GetFuture().get();

  auto several = std::make_shared<velk::RS485ChannelSendCommandRequest>(
      std::vector<int>{address, 1, 31, 0, 17});
  several->OnResponse(0, reply.data());
  several->GetFuture().get();

  // A function-06 and a function-16 request, serial and TCP, checked against the record.
  const uint8_t rtu06[] = {8, 0, 1, 6, 0, 1, 0, 2, 0xAB, 0xCD};
  const uint8_t tcp16[] = {12, 0, 0, 1, 0, 0, 0, 6, 1, 16, 0, 1, 0, 2};
  for (const auto& [bytes, length] :
       {std::make_pair(rtu06, sizeof rtu06), std::make_pair(tcp16, sizeof tcp16)}) {
    auto sent = std::make_shared<velk::ByteDataHolder>(static_cast<uint32_t>(length));
    std::memcpy(sent->data_, bytes, length);
    for (int type : {1, 2}) {
      velk::SendDeviceSettingCommandResult check(sent, type);
      check.CheckReceivedData(record);
      if (record) {
        // A short copy of the record, as a caller with a truncated buffer would pass.
        auto part = std::make_shared<velk::ByteDataHolder>(static_cast<uint32_t>(size % 441));
        std::memcpy(part->data_, record->data_, part->size_);
        check.CheckReceivedData(part);
      }
    }
  }
  return 0;
}
