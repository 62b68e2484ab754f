// The host against the echonet-lite node and the in-process test node, each side in a network
// namespace of its own; and the value texts of writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/LoggerLog.h"
#include "echonet/ElHost.h"
#include "echonet/ElHostSteps.h"
#include "echonet/FrameBytes.h"
#include "echonet/HostPeerTest.h"
#include "echonet/MidLocal.h"
#include "support/EchonetTestNode.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using std::chrono::milliseconds;
using test::Bytes;
using test::FromHex;
using test::Hex;
using Clock = std::chrono::steady_clock;
using Json = Poco::JSON::Object::Ptr;
using test::HostPeerTest;

// The first `length` bytes of a received frame.
std::string Head(const ElFrame& frame, size_t length) {
  // Capping at the frame's size keeps the range valid, so a short frame gives fewer digits.
  // Callers skip the first 8 digits with substr(8), the two header bytes and the TID, because the
  // TID differs between requests; substr throws if fewer than 8 digits are there.
  return Hex(Bytes(frame.begin(), frame.begin() + std::min(length, frame.size())));
}

// The cast drops fractions: 499.9 ms reads as 499, so a lower bound of 500 is not met early. The
// steady clock keeps changes of the system time out of the measurement.
long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

using ElHostPeerTest = test::HostPeerTest;

TEST_F(ElHostPeerTest, DiscoveryWithoutAnAnswerEndsAfterTheWait) {
  // The wait is host state and not an argument, so it has to be set before the operation starts.
  el_host_state().wait_ms = 500;
  ASSERT_TRUE(StartNode({"--objects=plant", "--silent"})) << node_.Output();
  AsHost([&] {
    ElFrameList frames;
    const auto start = Clock::now();
    EXPECT_EQ(ElHost().RunDiscovery(&frames), -1);
    EXPECT_GE(ElapsedMs(start), 500);
    EXPECT_TRUE(frames.empty());
  });
  EXPECT_TRUE(log_->Contains(kLogLevelV, "ElHost", "<hostApp_run>:el_host_rcv() err Timeout."));
  // One request in all: running out of time leads to no second attempt.
  const auto asked = RequestsTo("0ef001");
  ASSERT_EQ(asked.size(), 1u) << node_.Output();
  EXPECT_EQ(Field(asked[0], "SEOJ"), "0ef001");
  EXPECT_EQ(Field(asked[0], "ESV"), "62");
  EXPECT_EQ(Field(asked[0], "DETAIL"), "d600");
}

TEST_F(ElHostPeerTest, DiscoveryReadsEveryObjectOfTheFirstNode) {
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  ElFrameList frames;
  // A failed ASSERT inside the lambda leaves only the lambda, not the test. The size check that
  // follows is what stops the test before it indexes into `frames`.
  AsHost([&] { ASSERT_EQ(ElHost().RunDiscovery(&frames), 0); });
  ASSERT_EQ(frames.size(), 4u) << node_.Output();
  // The node profile's instance list, then one answer per object, in the list's order.
  EXPECT_EQ(Head(frames[0], 10).substr(8), "0ef0010ef001");
  // From byte 10 on: ESV 72, one property, EPC d6, PDC 0a. The ten bytes are the count 03 and
  // three objects of three bytes (1 + 3 * 3), which makes 14 bytes with the four before them.
  EXPECT_EQ(Hex(Bytes(frames[0].begin() + 10, frames[0].begin() + 24)),
            "7201d60a03027901027d01028801");
  const char* objects[] = {"027901", "027d01", "028801"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(objects[i]);
    // frames[0] is the node profile's, so object i is found at i + 1. Digits 8 to 13 are bytes
    // 4-6, the SEOJ.
    EXPECT_EQ(Head(frames[i + 1], 7).substr(8), objects[i]);
    // Byte 10 is the ESV, after 2 header bytes, 2 of TID, 3 of SEOJ and 3 of DEOJ.
    EXPECT_EQ(frames[i + 1][10], kEsvGetRes);
    const auto asked = RequestsTo(objects[i]);
    ASSERT_EQ(asked.size(), 2u) << node_.Output();
    // The version and the Get map first, then everything the map lists.
    EXPECT_EQ(Field(asked[0], "DETAIL"), "82009f00");
    // The second request is built from the object's own Get map, so the test looks for two known
    // entries and does not fix the whole list. In a Get each EPC is followed by a PDC of 00.
    EXPECT_NE(Field(asked[1], "DETAIL").find("8a00"), std::string::npos);
    EXPECT_NE(Field(asked[1], "DETAIL").find("9f00"), std::string::npos);
  }
  // Results are handed over in `frames` alone; the host's list of remotes is empty once discovery
  // has returned.
  EXPECT_TRUE(el_host_state().remotes.empty());
}

// The node that answers first is recorded; the other one is never asked.
TEST_F(ElHostPeerTest, OnlyTheFirstAnsweringNodeIsRecorded) {
  ASSERT_TRUE(test::NamespacePair::AddAddress(namespaces_.b(), "198.18.0.3"));
  ASSERT_TRUE(StartNode({"--objects=plant", "--second=198.18.0.3"})) << node_.Output();
  ElFrameList frames;
  AsHost([&] { ASSERT_EQ(ElHost().RunDiscovery(&frames), 0); });
  ASSERT_EQ(frames.size(), 2u) << node_.Output();
  // PDC 04 is the count 01 and the single instance 028802. The plant's own meter is 028801, so
  // this value tells which of the two nodes was recorded. With one object in the list, two frames
  // are the full result.
  EXPECT_EQ(Hex(Bytes(frames[0].begin() + 10, frames[0].begin() + 18)), "7201d60401028802");
  EXPECT_EQ(Head(frames[1], 7).substr(8), "028802");
  EXPECT_TRUE(RequestsTo("027901").empty()) << node_.Output();
  EXPECT_TRUE(RequestsTo("028801").empty()) << node_.Output();
  size_t second = 0;
  for (const Json& frame : node_.Frames()) second += frame->has("node") ? 1 : 0;
  EXPECT_EQ(second, 2u) << node_.Output();
}

// A node of more than 84 instances is asked for its whole list.
TEST_F(ElHostPeerTest, LongInstanceListIsAskedForWhole) {
  // A PDC is one byte. 84 instances take 1 + 84 * 3 = 253 bytes and still fit in d6, while 85
  // would need 256. With 90 the host cannot get them all from d6 and sends a second request, ESV
  // 63 for d5.
  ASSERT_TRUE(StartNode({"--instances=90"})) << node_.Output();
  ElFrameList frames;
  AsHost([&] { ASSERT_EQ(ElHost().RunDiscovery(&frames), 0); });
  const auto asked = RequestsTo("0ef001");
  ASSERT_EQ(asked.size(), 2u) << node_.Output();
  EXPECT_EQ(Field(asked[1], "ESV"), "63");
  EXPECT_EQ(Field(asked[1], "DETAIL"), "d500");
  // One frame for the instance list and one for each of the 90 objects. The last instance is 90,
  // or 0x5a, and lies beyond the 84 that d6 can hold; it is read with the same two requests as an
  // object of a short list.
  ASSERT_EQ(frames.size(), 91u);
  EXPECT_EQ(Head(frames[90], 7).substr(8), "02795a");
  EXPECT_EQ(RequestsTo("02795a").size(), 2u);
}

TEST_F(ElHostPeerTest, ReadAsksForTheMakerAndTheSerialToo) {
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  ElFrameList frames;
  AsHost([&] { ASSERT_EQ(ElHost().RunRead(&frames, 0x027901, {0xE0}), 0); });
  const auto asked = RequestsTo("027901");
  ASSERT_EQ(asked.size(), 1u) << node_.Output();
  EXPECT_EQ(Field(asked[0], "ESV"), "62");
  // The caller's E0 comes first, then 8a and 8d, which the host appends itself. These two count
  // towards the limit on the length of a list.
  EXPECT_EQ(Field(asked[0], "DETAIL"), "e0008a008d00");
  ASSERT_EQ(frames.size(), 1u);
  // A returned frame has the full buffer size whatever the length of the answer, so comparisons
  // take just its head.
  EXPECT_EQ(frames[0].size(), static_cast<size_t>(kMidFrameSize));
  // The TID is copied from the frame under test because its value is not known beforehand. The 12
  // bytes end with the ESV 72 and the OPC 03, one for each property asked for.
  EXPECT_EQ(Head(frames[0], 12), "1081" + Head(frames[0], 4).substr(4) + "0279010ef0017203");
}

TEST_F(ElHostPeerTest, LongEpcListsAreRefusedUnsent) {
  el_host_state().wait_ms = 500;
  ASSERT_TRUE(StartNode({"--objects=plant", "--silent"})) << node_.Output();
  AsHost([&] {
    ElFrameList frames;
    // The OPC is one byte and two EPCs are appended: 254 + 2 = 256 does not fit, 253 + 2 = 255
    // just does. Both calls return -1, the first because it is refused and the second because the
    // silent node lets it time out, so only the node's record tells them apart.
    EXPECT_EQ(ElHost().RunRead(&frames, 0x027901, std::vector<uint8_t>(254, 0xF0)), -1);
    EXPECT_EQ(ElHost().RunRead(&frames, 0x027901, std::vector<uint8_t>(253, 0xF0)), -1);
  });
  // The node's output arrives on its own time; counting before this line has come could miss the
  // request that was sent.
  ASSERT_TRUE(node_.WaitForLine("\"ESV\":\"62\"", milliseconds(10000), false));
  const auto asked = RequestsTo("027901");
  ASSERT_EQ(asked.size(), 1u) << node_.Output();
  EXPECT_EQ(Field(asked[0], "OPC"), "ff");
}

TEST_F(ElHostPeerTest, WriteToAMakersBatteryEnablesItFirst) {
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  AsHost([&] {
    EXPECT_EQ(ElHost().RunWrite(0xDA, "0x44", 0x027D01, "StorageBattery", "0x000C2B"), 0);
    EXPECT_EQ(ElHost().RunWrite(0xDA, "0x42", 0x027D01, "StorageBattery", "0x000077"), 0);
  });
  const auto asked = RequestsTo("027d01");
  ASSERT_EQ(asked.size(), 2u) << node_.Output();
  EXPECT_EQ(Field(asked[0], "ESV"), "61");
  // For maker 0x000C2B the one frame carries F7 with an empty value ahead of DA with the byte 44.
  // For maker 0x000077 the same write carries DA alone. The order inside the frame is what puts
  // the enabling first.
  EXPECT_EQ(Field(asked[0], "DETAIL"), "f700da0144");
  EXPECT_EQ(Field(asked[1], "DETAIL"), "da0142");
  EXPECT_EQ(log_->Count("operation_mode_setting : EPC[da] Res OK! ret[0]"), 2u);
}

TEST_F(ElHostPeerTest, RefusedWriteWaitsOnAndFails) {
  el_host_state().wait_ms = 500;
  ASSERT_TRUE(StartNode({"--objects=plant", "--sna"})) << node_.Output();
  AsHost([&] {
    // A refusal does not end the operation: the host logs it and goes on waiting for a better
    // answer, so the failure comes only when the wait runs out. RunWrite reports failure as 1,
    // where RunRead and RunDiscovery use -1.
    EXPECT_EQ(ElHost().RunWrite(0xE5, "50", 0x027901, "HouseHoldSolarPowerGeneration", "0x000C2B"),
              1);
  });
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ElHost",
                             "power_generation_limit_set_one : EPC[e5] Res Err! ret[-1]"));
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ElHost", "Rcv Srch Dat Err! Timeout"));
  EXPECT_TRUE(log_->Contains(kLogLevelV, "ElHost", "<hostApp_run>:el_host_rcv() err Timeout."));
  const auto asked = RequestsTo("027901");
  ASSERT_EQ(asked.size(), 1u);
  // The text "50" is decimal and goes out as the single byte 0x32. It is sent once; the refusal
  // brings no repeat.
  EXPECT_EQ(Field(asked[0], "DETAIL"), "e50132");
}

TEST_F(ElHostPeerTest, WritesThatCannotBeSentFail) {
  ASSERT_TRUE(StartNode({"--objects=plant", "--silent"})) << node_.Output();
  AsHost([&] {
    ElHost host;
    // No such property, no value, and a value text that is no number.
    EXPECT_EQ(host.RunWrite(0xB0, "1", 0x027901, "", ""), 1);
    EXPECT_EQ(host.RunWrite(0xE5, "", 0x027901, "", ""), 1);
    EXPECT_EQ(host.RunWrite(0xE5, "fifty", 0x027901, "", ""), 1);
  });
  // There is no line to wait for when nothing is sent. The pause gives a stray request time to
  // show up in the node's output; without it the check could pass just because the node had not
  // logged yet.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(RequestsTo("027901").empty()) << node_.Output();
  EXPECT_TRUE(log_->Contains(kLogLevelD, "ElHost", "Wrong value \"fifty\"."));
}

// Under the 500 ms rule alone a node that keeps sending other frames would hold the operation
// for ever; one wait ends after 10 s in all.
TEST_F(ElHostPeerTest, ChatterEndsAsATimeOutAfterTenSeconds) {
  el_host_state().wait_ms = 500;
  ASSERT_TRUE(StartNode({"--objects=plant", "--silent", "--chatter"})) << node_.Output();
  AsHost([&] {
    ElFrameList frames;
    const auto start = Clock::now();
    EXPECT_EQ(ElHost().RunRead(&frames, 0x027901, {0xE0}), -1);
    const long elapsed = ElapsedMs(start);
    // With a wait of 500 ms, 10 s can only be reached if the foreign frames keep restarting it.
    // The upper bound is wide because it only has to show that the operation ends.
    EXPECT_GE(elapsed, 10000);
    EXPECT_LT(elapsed, 60000);
    EXPECT_TRUE(frames.empty());
  });
  // To keep a 500 ms wait alive for 10 s the frames must come less than 500 ms apart, which takes
  // about 20 of them (10000 / 500) or more. Each one is logged as it is passed over.
  EXPECT_GT(log_->Count("el_host_rcv: MidRcvDevChk err.("), 20u);
  EXPECT_TRUE(log_->Contains(kLogLevelV, "ElHost", "<hostApp_run>:el_host_rcv() err Timeout."));
}

// One operation at a time: two threads reading at once both get their own answer.
TEST_F(ElHostPeerTest, OperationsOfTwoThreadsTakeTurns) {
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  AsHost([&] {
    ElFrameList pv;
    ElFrameList meter;
    // -9 is neither the success value 0 nor the failure value -1, so a result that was never
    // written stands out.
    int pvResult = -9;
    int meterResult = -9;
    // Threads started here share the namespace of this one.
    std::thread a([&] { pvResult = ElHost().RunRead(&pv, 0x027901, {0xE0}); });
    std::thread b([&] { meterResult = ElHost().RunRead(&meter, 0x028801, {0xE0}); });
    // The threads write to locals of this lambda without a lock. Joining both makes the results
    // complete and visible here, and has to come before the locals go out of scope.
    a.join();
    b.join();
    EXPECT_EQ(pvResult, 0);
    EXPECT_EQ(meterResult, 0);
    ASSERT_EQ(pv.size(), 1u);
    ASSERT_EQ(meter.size(), 1u);
    // The SEOJ of each answer must match the object its own thread asked for; swapped answers
    // would still pass the checks on result and size.
    EXPECT_EQ(Head(pv[0], 7).substr(8), "027901");
    EXPECT_EQ(Head(meter[0], 7).substr(8), "028801");
  });
}

TEST_F(ElHostPeerTest, ServingModeAnnouncesItsInstancesAndKeepsThePort) {
  el_host_state().wait_ms = 500;  // the serving loop's wait, so it sees the stop soon
  ASSERT_TRUE(StartNode({"--objects=plant"})) << node_.Output();
  MidObjInfo* controller = nullptr;
  ASSERT_EQ(MidFindObject(0x05FF01, &controller), kMidOk);
  // The mark is set before the serving thread starts, so the controller is not changed from two
  // threads. The test ends by checking that the loop has brought change_count back to 0.
  MidMarkChanged(controller, 0x80);
  std::atomic<bool> stop{false};
  int result = 0;
  std::thread serving([&] {
    test::RunInNamespace(namespaces_.a(), [&] {
      // The mutex is taken here by the caller and held for as long as the loop runs, so the port
      // stays with this one context.
      ElHostLock lock(el_host_mutex());
      ether_ctx ctx{};
      ctx.sock = -1;
      result = hostApp_daemon(&ctx, kMidPort, nullptr, &stop);
    });
  });
  // Waiting comes before the stop, or the loop could end without having announced anything. The
  // outcome is kept and asserted only after the join: an ASSERT that returned while the thread was
  // still joinable would end the whole process through std::terminate.
  const bool heard = node_.WaitForLine("\"ESV\":\"73\"", milliseconds(20000), false);
  stop = true;
  serving.join();
  // -1 is also what a loop ended by `stop` returns; here it is no sign of an error.
  EXPECT_EQ(result, -1);
  ASSERT_TRUE(heard) << node_.Output();
  const auto told = RequestsTo("0ef001");
  ASSERT_EQ(told.size(), 1u) << node_.Output();
  EXPECT_EQ(Field(told[0], "SEOJ"), "0ef001");
  // PDC 04 holds the count 01 and one object of three bytes, 05ff01.
  EXPECT_EQ(Field(told[0], "DETAIL"), "d5040105ff01");
  EXPECT_EQ(controller->change_count, 0);
}

// Single frames from the in-process node: what the host passes over, and what it takes.
struct ReceivedCase {
  std::string name;
  std::string frame;  // sent first, with the request's TID unless `keep_tid`
  bool keep_tid;
  bool taken;       // else the good answer after it is
  std::string log;  // a line the host writes for it; "" for none
};

// Answers the three properties that a read of E0 asks for. Its E0 value is 0102, while several of
// the frames sent before it carry 0999, so the value shows which one was taken.
const char kGoodAnswer[] =
    "1081 0000 027901 0ef001 72 03 e0020102 8a03000c2b 8d0c5056303030303030303030303031";

// A frame is judged by header, TID, ESV and the lengths of its properties. In PdcPastTheEnd the
// second property claims three bytes and only 000c follows. Bytes after the last property do no
// harm, and neither the SEOJ nor a refusal (ESV 52) keeps a frame with the right TID from being
// taken as the answer. The node profile's own announcement is passed over without a log line.
const ReceivedCase kReceived[] = {
    {"WrongTid", "1081 fff0 027901 0ef001 72 01 e0020999", true, false,
     "el_host_rcv: MidRcvDevChk err.("},
    {"Truncated", "1081 0000 027901 0ef001 72", false, false, "el_host_rcv: MidRcvDevChk err.("},
    {"NotEchonetLite", "1082 0000 027901 0ef001 72 01 e0020999", false, false,
     "el_host_rcv: MidRcvDevChk err.("},
    {"UnknownEsv", "1081 0000 027901 0ef001 7f 01 e0020999", false, false,
     "el_host_rcv: MidRcvDevChk err.("},
    {"RequestEsv", "1081 0000 027901 0ef001 62 01 e000", false, false,
     "el_host_rcv: MidRcvDevChk err.("},
    {"PdcPastTheEnd", "1081 0000 027901 0ef001 72 02 e0020999 8a03000c", false, false,
     "el_host_rcv: frame err."},
    {"OwnNodeProfileSilently", "1081 0000 0ef001 0ef001 73 01 d5040105ff01", false, false, ""},
    {"Padded", "1081 0000 027901 0ef001 72 01 e0020999 000000", false, true, ""},
    {"AnotherObjectWithTheTid", "1081 0000 027d01 0ef001 72 01 e0040000ffff", false, true, ""},
    {"GetSna", "1081 0000 027901 0ef001 52 01 e000", false, true, ""},
};

class ElHostReceiveTest : public ElHostPeerTest,
                          public ::testing::WithParamInterface<ReceivedCase> {};

TEST_P(ElHostReceiveTest, PassesOverWhatDoesNotAnswer) {
  const ReceivedCase& c = GetParam();
  test::EchonetTestNode node(namespaces_.b());
  // The case's frame goes out at once and the good answer 100 ms later, both for the same request.
  // If the first is taken, the read ends there and the second is not added to `frames`.
  test::EchonetTestNode::Reply first{c.frame, 0, c.keep_tid};
  test::EchonetTestNode::Reply good{kGoodAnswer, 100, false};
  ASSERT_TRUE(node.Start({{first, good}}));
  ElFrameList frames;
  AsHost([&] { ASSERT_EQ(ElHost().RunRead(&frames, 0x027901, {0xE0}), 0); });
  ASSERT_EQ(frames.size(), 1u);
  const Bytes sent = FromHex(c.taken ? c.frame : kGoodAnswer);
  // Bytes 2-3 carry the request's TID.
  EXPECT_EQ(Head(frames[0], sent.size()).substr(8), Hex(sent).substr(8));
  const std::vector<Bytes> requests = node.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Header and TID must equal those of the request, whichever of the two frames was taken.
  EXPECT_EQ(Head(frames[0], 4), Hex(Bytes(requests[0].begin(), requests[0].begin() + 4)));
  if (!c.log.empty()) {
    EXPECT_TRUE(log_->ContainsText(c.log));
  } else {
    // For a case without a log line the check is stricter: el_host_rcv must not have written
    // anything at all.
    EXPECT_EQ(log_->Count("el_host_rcv:"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, ElHostReceiveTest, ::testing::ValuesIn(kReceived),
                         [](const auto& info) {
                           return test::CaseName(info.index, {info.param.name});
                         });

// Every frame that does not answer restarts the 500 ms wait: an answer after five gaps of
// 200 ms is taken.
TEST_F(ElHostPeerTest, EveryOtherFrameRestartsTheWait) {
  el_host_state().wait_ms = 500;
  test::EchonetTestNode node(namespaces_.b());
  std::vector<test::EchonetTestNode::Reply> replies;
  for (int i = 0; i < 4; ++i)
    replies.push_back({"1081 fff0 027d01 05ff01 73 01 e0040000ffff", 200, true});
  replies.push_back({kGoodAnswer, 200, false});
  ASSERT_TRUE(node.Start({replies}));
  AsHost([&] {
    ElFrameList frames;
    const auto start = Clock::now();
    EXPECT_EQ(ElHost().RunRead(&frames, 0x027901, {0xE0}), 0);
    // Four frames and the answer, 200 ms apart, put the answer at 1000 ms. A wait that was not
    // restarted would have ended at 500 ms, after the second frame.
    EXPECT_GE(ElapsedMs(start), 1000);
    EXPECT_EQ(frames.size(), 1u);
  });
  EXPECT_EQ(log_->Count("el_host_rcv: MidRcvDevChk err.("), 4u);
}

// `type`, `size` and `count` describe the property, with `size` in bytes for the whole value: two
// words have size 4 and count 2. `status`, `pdc` and `edt` are what the parser must give back.
struct ValueCase {
  std::string name;
  uint8_t type;
  uint8_t size;
  uint8_t count;
  std::string text;
  int status;
  int pdc;
  std::string edt;  // the first pdc bytes
};

// Numbers follow C notation, so "010" is 8. An odd hex digit count is padded in front (0x123 gives
// 0123), and excess input is cut off. A U8 list always fills its count with zeros, while a byte
// string is as long as its input. Series take two single bytes and then wider values: "1,2,3" as
// SeriesU32 gives 01, 02 and 00000003, six bytes, and SeriesU32b needs a fourth number. An unknown
// type succeeds with an empty value.
const ValueCase kValues[] = {
    {"HexBytes", kMidTypeBytes, 4, 4, "0x0102", 0, 2, "0102"},
    {"HexOddDigits", kMidTypeBytes, 17, 17, "0x123", 0, 2, "0123"},
    {"HexPastTheMaximum", kMidTypeBytes, 2, 2, "0x010203", 0, 2, "0102"},
    {"ByteList", kMidTypeU8, 3, 3, "1,2,3", 0, 3, "010203"},
    {"ByteListWithGaps", kMidTypeU8, 3, 3, "1,,\r\n9,2", 0, 3, "010200"},
    {"ByteListPastTheCount", kMidTypeU8, 2, 2, "1,2,3", 0, 2, "0102"},
    {"OneByteNumber", kMidTypeU8, 1, 1, "0x41", 0, 1, "41"},
    {"OctalNumber", kMidTypeU8, 1, 1, "010", 0, 1, "08"},
    {"ByteStringOfNumbers", kMidTypeBytes, 17, 17, "65,66", 0, 2, "4142"},
    {"HexIsANumberForWords", kMidTypeU16, 2, 1, "0x0102", 0, 2, "0102"},
    {"Words", kMidTypeU16, 4, 2, "258,3", 0, 4, "01020003"},
    {"NegativeWord", kMidTypeS16, 2, 1, "-1", 0, 2, "ffff"},
    {"DoubleWord", kMidTypeU32, 4, 1, "70000", 0, 4, "00011170"},
    {"UnitAndValue", kMidTypeUnitValue, 5, 1, "1,1000", 0, 5, "01000003e8"},
    {"U32AndTwoWords", kMidTypeU32S16S16, 8, 1, "1,2,3", 0, 8, "0000000100020003"},
    {"DateTimeAndValue", kMidTypeDateTimeValue, 11, 1, "2024,5,6,7,8,9,100", 0, 11,
     "07e8050607080900000064"},
    {"DateTimeOnly", kMidTypeDateTime, 7, 1, "2024,5,6,7,8,9,1,2", 0, 7, "07e80506070809"},
    {"TimeHistoryAsParsed", kMidTypeTimeHistory, 103, 1, "2024,5,6,7,8,9,1,2", 0, 15,
     "07e805060708090000000100000002"},
    {"SeriesU32", kMidTypeSeriesU32, 242, 1, "1,2,3", 0, 6, "010200000003"},
    {"SeriesU32TooShort", kMidTypeSeriesU32, 242, 1, "1,2", -1, 0, ""},
    {"SeriesU32bTooShort", kMidTypeSeriesU32b, 242, 1, "1,2,3", -1, 0, ""},
    {"SeriesU32b", kMidTypeSeriesU32b, 242, 1, "1,2,3,4", 0, 10, "01020000000300000004"},
    {"SeriesU16TooShort", kMidTypeSeriesU16, 242, 1, "1,2,3", -1, 0, ""},
    {"SeriesU16", kMidTypeSeriesU16, 242, 1, "1,2,3,4", 0, 6, "010200030004"},
    {"ByteAndWord", kMidTypeByteU16, 3, 1, "1,2,3", 0, 3, "010002"},
    {"NotANumber", kMidTypeU8, 1, 1, "12x", -1, 0, ""},
    {"OutOfRange", kMidTypeDateTimeValue, 11, 1, "99999999999999999999999", -1, 0, ""},
    {"Empty", kMidTypeU8, 1, 1, "", -1, 0, ""},
    {"BadHexDigits", kMidTypeBytes, 4, 4, "0x01zz", -1, 0, ""},
    {"UnknownType", 0x33, 4, 4, "1", 0, 0, ""},
};

class ParseValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParseValueTest, WireFormOfTheText) {
  const ValueCase& c = GetParam();
  // Here the size comes before the type, the other way round from ValueCase. Both are uint8_t, so
  // the compiler would not notice a swap.
  const MidPropInfo property{0, 0x80, c.size, c.type, c.count, kMidAccessSet};
  uint8_t pdc = 0xEE;
  uint8_t edt[kMidEdtSize];
  // The 0xEE filling shows up if the parser leaves a byte untouched that it should clear. The PDC
  // starts at 0xEE as well, since a failed parse must set it to 0.
  std::memset(edt, 0xEE, sizeof(edt));
  EXPECT_EQ(ElHost::ParsePropertyValue(c.text, &property, &pdc, edt), c.status);
  EXPECT_EQ(pdc, c.pdc);
  EXPECT_EQ(Hex(edt, pdc), c.edt);
  // Bytes after the value are cleared.
  if (c.status == 0) {
    EXPECT_EQ(edt[c.pdc], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseValueTest, ::testing::ValuesIn(kValues), [](const auto& info) {
  return test::CaseName(info.index, {info.param.name});
});

TEST(ParseValueTest, MissingArgumentsAndTheRangeLine) {
  const MidPropInfo property{0, 0xF4, 11, kMidTypeDateTimeValue, 1, kMidAccessSet};
  uint8_t pdc = 0;
  uint8_t edt[kMidEdtSize];
  EXPECT_EQ(ElHost::ParsePropertyValue("1", nullptr, &pdc, edt), -1);
  EXPECT_EQ(ElHost::ParsePropertyValue("1", &property, nullptr, edt), -1);
  EXPECT_EQ(ElHost::ParsePropertyValue("1", &property, &pdc, nullptr), -1);
  // Capturing starts after the calls with missing arguments, so the log holds only what the range
  // error writes. The line quotes just the offending piece, without the space before it; the valid
  // 2024 does not save the call.
  ScopedLogCapture log;
  EXPECT_EQ(ElHost::ParsePropertyValue("2024, 99999999999999999999", &property, &pdc, edt), -1);
  EXPECT_TRUE(log->Contains(kLogLevelD, "ElHost", "Wrong value \"99999999999999999999\"."));
}

}  // namespace
}  // namespace velk
