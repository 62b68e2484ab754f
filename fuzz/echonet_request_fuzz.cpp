// Requests to this node's objects and frames the host receives: answering a request, judging a
// received frame against the outstanding request, taking a node's version, map and instance
// list out of its answers, and reading devices and values out of answers never read or write
// outside their buffers, and every answer built is a well-formed frame within its room. The
// devices and values read out go on as the ECHONET channel takes them: a discovered device
// into its address element of the settings and back, a value through the device controller's
// conversion, summary and error bits, an answer text through the decoding of serial numbers.
//
// Input: a byte of flags (bits 0-1 the access mask 0, 1, 2 or 7; bit 2 a discovery; bits 3-7
// select the outstanding request), a byte for the room of the answer, then the datagram (at
// most one 2048-byte frame).

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/XmlNode.h"
#include "echonet/EchonetLite.h"
#include "echonet/EchonetLoggingInfoDevice.h"
#include "echonet/ElHostSteps.h"
#include "echonet/MidFrame.h"
#include "echonet/MidLocal.h"
#include "echonet/MidRequest.h"
#include "polling/EchonetChannelController.h"
#include "polling/EchonetDeviceController.h"
#include "settings/XmlDataChannelAddress.h"

using velk::kMidEdtSize;
using velk::kMidFrameSize;

namespace {

const uint32_t kMasks[] = {0, 1, 2, 7};
const uint8_t kGetEpcs[] = {0xD6, 0xE0, 0x8A, 0x8D, 0x82, 0x9F};
const uint8_t kSetEpcs[] = {0xF7, 0xDA, 0xE5};
const uint8_t kSetPdcs[] = {0, 1, 1};
const uint8_t kSetEdts[3][kMidEdtSize] = {{}, {0x42}, {0x32}};

// The outstanding request the received frame is judged against: a search, a read or a write.
void BuildRequest(int which, uint16_t tid, velk::ElHostLists* lists) {
  static const uint32_t kTargets[] = {0x0EF001, 0x027901, 0x027D01, 0x028801};
  const uint32_t deoj = kTargets[which % 4];
  *lists = velk::ElHostLists();
  uint8_t esv = velk::kEsvGet;
  if (which % 8 >= 4) {
    esv = velk::kEsvSetC;
    lists->set_count = 3;
    lists->set_epcs = kSetEpcs;
    lists->set_pdcs = kSetPdcs;
    lists->set_edts = kSetEdts;
  } else {
    lists->get_count = deoj == 0x0EF001 ? 1 : 4;
    lists->get_epcs = deoj == 0x0EF001 ? kGetEpcs : kGetEpcs + 1;
  }
  velk::ElHostState& state = velk::el_host_state();
  std::fill(std::begin(state.last_request), std::end(state.last_request), 0);
  int length = 0;
  velk::MidCreateRq(tid, 0x0EF001, deoj, esv, lists->get_count, lists->get_epcs, lists->set_count,
                    lists->set_epcs, lists->set_pdcs, lists->set_edts, state.last_request, &length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int flags = data[0];
  const int room = data[1] == 255 ? kMidFrameSize : velk::kMidHeaderSize - 1 + data[1] * 4;
  data += 2;
  size -= 2;
  const int length = static_cast<int>(std::min<size_t>(size, kMidFrameSize));
  velk::ElHostLock lock(velk::el_host_mutex());
  velk::MidSetDefNodeProf();
  velk::MidSetDefDevObj(0);

  // A request of exactly its length, so a read past it is caught.
  {
    std::vector<uint8_t> request(data, data + length);
    std::vector<uint8_t> response(room, 0);
    int answered = room;
    velk::MidProcessRequest(request.data(), length, response.data(), &answered, kMasks[flags & 3]);
    if (answered < 0 || answered > room) __builtin_trap();
    if (answered > 0 && !velk::MidEntriesInside(response.data(), answered)) __builtin_trap();
  }

  // The same bytes as a datagram the host receives into its frame buffer.
  std::vector<uint8_t> frame(kMidFrameSize, 0);
  std::copy(data, data + length, frame.begin());
  velk::ElHostLists lists;
  BuildRequest(flags >> 3, static_cast<uint16_t>(length > 3 ? (data[2] << 8) | data[3] : 0),
               &lists);
  velk::ether_ctx ctx{};
  ctx.peer.sin_family = AF_INET;
  inet_pton(AF_INET, "198.18.0.2", &ctx.peer.sin_addr);
  velk::ElFrameList responses;
  const int discovery = (flags & 4) != 0 ? velk::kElHostDiscovery : 0;
  velk::el_host_rcv_frame(&ctx, frame.data(), length, lists, discovery, velk::kMidPort, &responses);
  velk::el_host_write_result(frame.data(), 3, kSetEpcs, flags & 1);

  velk::el_remote_obj record{};
  uint8_t epcs[128];
  int count = -1;
  velk::get_ver_answer(frame.data(), length, &record, 0x027901, epcs, &count);
  if (count < 0 || count > 128) __builtin_trap();
  uint32_t eojs[254];
  velk::get_eoj_list_answer(frame.data(), length, eojs, 254, &count);
  if (count < 0 || count > 254) __builtin_trap();

  const auto device = velk::EchonetLite::DeviceInfoOf(frame.data());
  const std::vector<uint8_t> asked(frame.begin() + 12, frame.begin() + 20);
  const auto values = velk::EchonetLite::PropertiesOf(frame.data(), nullptr, asked);
  velk::el_host_state().remotes.clear();

  if (device) {
    const auto element =
        velk::EchonetChannelController::CreateAddressElement("4", "8", "bt", *device);
    std::shared_ptr<const velk::XmlDataChannelAddress> address =
        velk::XmlDataChannelAddress::Parse(*element);
    if (!address) __builtin_trap();
    const velk::XmlDataChannelAddress::AddressVector addresses{address};
    velk::EchonetChannelController::ChkRecordDev(device, &addresses);
  }
  if (values) {
    // The universal meter: no definition file, no network while Exec is not called.
    static const auto meter = std::make_shared<velk::EchonetDeviceController>(
        velk::EchonetLoggingInfoDevice::CreateForUniversalMeter(
            std::make_shared<velk::XmlDataChannelAddress>()),
        device);
    meter->SetSummDat(values);
    meter->SelectLogItems(values);
    for (const auto& value : *values) {
      if (!value) continue;
      velk::EchonetDeviceController::ConvertValue(value->value_, value->type_);
      if (value->epc_ == velk::EchonetDeviceController::kErrorInformationEpc) meter->ChkErr(value);
      const std::string answer = "0x" + value->value_text_;
      if (velk::EchonetChannelController::DecodeAnswerText(answer, 2, 12).size() > 6 ||
          velk::EchonetChannelController::DecodeAnswerText(answer, 14, 12).size() > 6)
        __builtin_trap();
    }
  }
  return 0;
}
