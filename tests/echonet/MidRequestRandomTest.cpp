// Random requests and received frames, from a fixed seed, through the request processing and
// the host's receive path: nothing reads or writes outside its buffers (the AddressSanitizer
// tree watches), statuses are those of the stack, and every answer is a frame within its room.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "echonet/EchonetLite.h"
#include "echonet/ElHostSteps.h"
#include "echonet/MidFrame.h"
#include "echonet/MidLocal.h"
#include "echonet/MidRequest.h"
#include "echonet/RandomFrames.h"

namespace velk {
namespace {

// Requests to the local objects and answers of the remote classes.
const std::vector<std::vector<uint8_t>> kSeeds = {
    {0x10, 0x81, 0, 1, 0x0E, 0xF0, 0x01, 0x05, 0xFF, 0x00, 0x62, 2, 0x80, 0, 0x9F, 0},
    {0x10, 0x81, 0, 2, 0x0E, 0xF0, 0x01, 0x05, 0xFF, 0x01, 0x61, 2, 0x80, 1, 0x31, 0xC2, 2, 0, 1},
    {0x10, 0x81, 0, 3, 0x0E, 0xF0, 0x01, 0x05, 0xFF, 0x01, 0x6E, 1, 0x80, 1, 0x30, 1, 0x80, 0},
    {0x10, 0x81, 0, 4, 0x05, 0xFF, 0x01, 0x0E, 0xF0, 0x01, 0x63, 2, 0xD5, 0, 0xD6, 0},
    {0x10, 0x81, 0, 5, 0x05, 0xFF, 0x01, 0x0E, 0xF0, 0x01, 0x61, 1, 0xBF, 2, 0x12, 0x34},
    {0x10, 0x81, 0, 6, 0x0E, 0xF0, 0x01, 0x0E, 0xF0, 0x01, 0x72,
     1,    0xD6, 7, 2, 0x02, 0x79, 0x01, 0x02, 0x88, 0x01},
    {0x10, 0x81, 0,    7, 0x02, 0x79, 0x01, 0x0E, 0xF0, 0x01, 0x72, 3, 0x82, 4,
     0,    0,    0x4A, 0, 0x9F, 4,    3,    0x80, 0xE0, 0xE1, 0xE0, 2, 1,    2},
    {0x10, 0x81, 0, 8, 0x02, 0x88, 0x01, 0x0E, 0xF0, 0x01, 0x72, 3, 0xE0,
     4,    0,    0, 0, 9,    0xE1, 1,    2,    0x8A, 3,    0,    0, 0x16},
    {0x10, 0x81, 0, 9, 0x02, 0x7D, 0x01, 0x0E, 0xF0, 0x01, 0x51, 2, 0xF7, 0, 0xDA, 1, 0x42},
};

TEST(MidRequestRandomTest, RequestsAndReceivedFramesStayInTheirBuffers) {
  ASSERT_EQ(MidSetDefNodeProf(), kMidOk);
  ASSERT_EQ(MidSetDefDevObj(0), kMidOk);
  test::RandomFrames frames(20250612, kSeeds);
  const uint32_t kMasks[] = {0, 1, 2, 7};
  const uint8_t kGet[] = {0xD6, 0xE0, 0x8A, 0x8D};
  const uint8_t kSet[] = {0xF7, 0xDA};
  const uint8_t kSetPdcs[] = {0, 1};
  const uint8_t kSetEdts[2][kMidEdtSize] = {{}, {0x42}};
  ether_ctx ctx{};
  ctx.peer.sin_family = AF_INET;
  inet_pton(AF_INET, "198.18.0.2", &ctx.peer.sin_addr);
  int answers = 0;
  int taken = 0;
  ElHostLock lock(el_host_mutex());
  for (int round = 0; round < 20000; ++round) {
    int length = 0;
    const std::vector<uint8_t> frame = frames.Next(round, &length);

    // The request exactly as long as the datagram.
    const std::vector<uint8_t> request(frame.begin(), frame.begin() + length);
    const int room = round % 5 == 0 ? 12 + frames.Byte() % 32 : kMidFrameSize;
    std::vector<uint8_t> response(room, 0);
    int answered = room;
    const int status =
        MidProcessRequest(request.data(), length, response.data(), &answered, kMasks[round % 4]);
    ASSERT_TRUE(status == kMidOk || status == kMidErrArgument || status == kMidErrSize ||
                status == kMidErrFrame || status == kMidErrObject)
        << status;
    ASSERT_GE(answered, 0);
    ASSERT_LE(answered, room);
    if (answered > 0) {
      ++answers;
      ASSERT_TRUE(MidEntriesInside(response.data(), answered));
    }

    // The same bytes received by the host while a search, a read or a write is outstanding.
    ElHostLists lists;
    uint32_t deoj = 0x0EF001;
    uint8_t esv = kEsvGet;
    if (round % 3 == 0) {
      lists.get_count = 1;
      lists.get_epcs = kGet;
    } else if (round % 3 == 1) {
      deoj = 0x027901;
      lists.get_count = 3;
      lists.get_epcs = kGet + 1;
    } else {
      deoj = 0x027D01;
      esv = kEsvSetC;
      lists.set_count = 2;
      lists.set_epcs = kSet;
      lists.set_pdcs = kSetPdcs;
      lists.set_edts = kSetEdts;
    }
    ElHostState& state = el_host_state();
    int requestLength = 0;
    ASSERT_EQ(
        MidCreateRq(static_cast<uint16_t>((frame[2] << 8) | frame[3]), kMidEojNodeProfile, deoj,
                    esv, lists.get_count, lists.get_epcs, lists.set_count, lists.set_epcs,
                    lists.set_pdcs, lists.set_edts, state.last_request, &requestLength),
        kMidOk);
    ElFrameList responses;
    const int judged =
        el_host_rcv_frame(&ctx, frame.data(), length, lists, round % 3 == 0 ? kElHostDiscovery : 0,
                          kMidPort, &responses);
    ASSERT_TRUE(judged == 0 || judged == 1);
    ASSERT_EQ(responses.size(), judged == 0 ? 1u : 0u);
    taken += judged == 0 ? 1 : 0;

    el_remote_obj record{};
    uint8_t epcs[128];
    int count = -1;
    get_ver_answer(frame.data(), length, &record, deoj, epcs, &count);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 128);
    uint32_t eojs[254];
    get_eoj_list_answer(frame.data(), length, eojs, 254, &count);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 254);
    EchonetLite::DeviceInfoOf(frame.data());
    EchonetLite::PropertiesOf(frame.data(), nullptr, {0xE0, 0xE1, 0x8A, 0xDA, 0x83});
    state.remotes.clear();
  }
  // Both sides saw well-formed frames too, not only refusals.
  EXPECT_GT(answers, 200);
  EXPECT_GT(taken, 100);
}

}  // namespace
}  // namespace velk
