// Requests to this node's own objects, local reads and writes, the defaults and notifications.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "echonet/EchonetPeer.h"
#include "echonet/FrameBytes.h"
#include "echonet/MidClasses.h"
#include "echonet/MidLocal.h"
#include "echonet/MidRegistry.h"
#include "echonet/MidRequest.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using test::Bytes;
using test::FromHex;
using test::Hex;

// The built-in objects with their defaults; the built-in table again afterwards.
class LocalObjects : public ::testing::Test {
 protected:
  // Keeps the address and size of the table in use before any test installs its own, for TearDown
  // to put back. The default calls then rewrite the stores, so what one test wrote, such as 31 in
  // EPC 80, does not show in the next. A failed assertion here makes gtest skip the test body.
  void SetUp() override {
    ASSERT_EQ(MidGetObjectTable(&builtin_, &builtinCount_), kMidOk);
    ASSERT_EQ(MidSetDefNodeProf(), kMidOk);
    ASSERT_EQ(MidSetDefDevObj(0), kMidOk);
  }
  // Several tests install tables and stores that are locals of the test body. Those are gone when
  // this runs, so without the restore the registry would keep pointers to dead objects.
  void TearDown() override { MidSetObjectTable(builtin_, builtinCount_); }

  // Reads through the raw call, which applies no value test, so even a stored value outside its
  // range can be compared. A failure comes back as text such as "status N", which matches no
  // expected hex and shows the code in the test output.
  static std::string Stored(uint32_t eoj, uint8_t epc) {
    uint8_t value[kMidEdtSize] = {};
    int length = 0;
    const int status = MidGetLocalPropertyRaw(eoj, epc, &length, value);
    return status == kMidOk ? Hex(value, length) : "status " + std::to_string(status);
  }

  // Points at the table the registry handed out; the fixture does not own it and must not free it.
  MidObjInfo* builtin_ = nullptr;
  int builtinCount_ = 0;
};

struct Outcome {
  int status = -1;
  Bytes response;
};

// The buffer is kMidFrameSize bytes whatever the room; the limit reaches the call only through
// length, which goes in as the room and comes back as the bytes written. The 0xEE filling makes a
// byte that was counted but not written show as ee in the comparison. A refused request has to
// bring length back to 0, or the response would not be empty.
Outcome Process(const Bytes& request, int room = kMidFrameSize, uint32_t mask = 0) {
  Outcome outcome;
  Bytes response(kMidFrameSize, 0xEE);
  int length = room;
  outcome.status = MidProcessRequest(request.data(), static_cast<int>(request.size()),
                                     response.data(), &length, mask);
  outcome.response.assign(response.begin(), response.begin() + length);
  return outcome;
}

// One request with the answer expected from freshly set defaults. Both frames are hex text whose
// spaces only separate the fields.
struct RequestCase {
  std::string name;
  std::string request;
  // Access mask handed on to MidProcessRequest. With 0 no access test is made and a SetC of the
  // Get-only EPC 82 succeeds; with 3 the same service is refused with 51.
  uint32_t mask;
  // Bytes offered for the response. The header takes 2+2+3+3+1+1 = 12, so 15 leaves space for the
  // one entry 80 01 30: the second entry is left out, OPC becomes 1 and the ESV turns to 52. With
  // 11 not even the header fits and the call fails.
  int room;
  // Tells whether the frame could be processed, not whether its properties were accepted: a
  // refused SetC, answered with 51, still gives kMidOk.
  int status;
  std::string response;  // "" for none
};

// Frames: EHD TID SEOJ DEOJ ESV OPC entries.
const RequestCase kCases[] = {
    {"GetToInstanceZero", "1081 0001 0ef001 05ff00 62 02 8000 8100", 0, kMidFrameSize, kMidOk,
     "1081 0001 05ff01 0ef001 72 02 800130 810100"},
    {"GetEntryWithData", "1081 0002 0ef001 05ff01 62 02 800130 8100", 0, kMidFrameSize, kMidOk,
     "1081 0002 05ff01 0ef001 52 02 8000 810100"},
    {"GetUnknownEpc", "1081 0003 0ef001 05ff01 62 02 8000 b000", 0, kMidFrameSize, kMidOk,
     "1081 0003 05ff01 0ef001 52 02 800130 b000"},
    {"SetIAccepted", "1081 0004 0ef001 05ff01 60 01 800131", 0, kMidFrameSize, kMidOk, ""},
    {"SetIRefused", "1081 0005 0ef001 05ff01 60 01 800132", 0, kMidFrameSize, kMidOk,
     "1081 0005 05ff01 0ef001 50 01 800132"},
    {"SetCRefusedByTheTest", "1081 0006 0ef001 05ff01 61 01 800132", 0, kMidFrameSize, kMidOk,
     "1081 0006 05ff01 0ef001 51 01 800132"},
    {"SetCAccepted", "1081 0007 0ef001 05ff01 61 02 800131 8f0141", 0, kMidFrameSize, kMidOk,
     "1081 0007 05ff01 0ef001 71 02 8000 8f00"},
    {"SetCWrongSize", "1081 0008 0ef001 05ff01 61 01 80023131", 0, kMidFrameSize, kMidOk,
     "1081 0008 05ff01 0ef001 51 01 80023131"},
    {"SetCGetOnlyUnderMask", "1081 0009 0ef001 05ff01 61 01 820400004a00", 3, kMidFrameSize, kMidOk,
     "1081 0009 05ff01 0ef001 51 01 820400004a00"},
    {"SetCNodeProfileNotSettable", "1081 000a 0ef001 0ef001 61 01 8a03000001", 3, kMidFrameSize,
     kMidOk, "1081 000a 0ef001 0ef001 51 01 8a03000001"},
    {"SetGet", "1081 000b 0ef001 05ff01 6e 01 800131 01 8000", 0, kMidFrameSize, kMidOk,
     "1081 000b 05ff01 0ef001 7e 01 8000 01 800131"},
    {"SetGetFailedGet", "1081 000c 0ef001 05ff01 6e 01 800131 01 b000", 0, kMidFrameSize, kMidOk,
     "1081 000c 05ff01 0ef001 5e 01 8000 01 b000"},
    {"InfReqInstanceList", "1081 000d 05ff01 0ef001 63 01 d500", 1, kMidFrameSize, kMidOk,
     "1081 000d 0ef001 05ff01 73 01 d5040105ff01"},
    {"GetAnnouncementOnly", "1081 000e 05ff01 0ef001 62 01 d500", 1, kMidFrameSize, kMidOk,
     "1081 000e 0ef001 05ff01 52 01 d500"},
    {"InfC", "1081 000f 0ef001 05ff01 74 02 800130 880142", 0, kMidFrameSize, kMidOk,
     "1081 000f 05ff01 0ef001 7a 02 8000 8800"},
    {"NodeProfileCounts", "1081 0010 05ff01 0ef001 62 04 d300 d400 d700 d600", 1, kMidFrameSize,
     kMidOk, "1081 0010 0ef001 05ff01 72 04 d303000001 d4020002 d70301 05ff d6040105ff01"},
    {"RoomForOneEntry", "1081 0011 0ef001 05ff01 62 02 8000 8100", 0, 15, kMidOk,
     "1081 0011 05ff01 0ef001 52 01 800130"},
    {"NoRoomForTheHeader", "1081 0012 0ef001 05ff01 62 01 8000", 0, 11, kMidErrSize, ""},
    {"EdtPastTheEnd", "1081 0013 0ef001 05ff01 61 01 800231", 0, kMidFrameSize, kMidErrSize, ""},
    {"PdcByteMissing", "1081 0014 0ef001 05ff01 62 02 8000 81", 0, kMidFrameSize, kMidErrSize, ""},
    {"SpareByte", "1081 0015 0ef001 05ff01 62 01 8000 00", 0, kMidFrameSize, kMidErrSize, ""},
    {"NoProperty", "1081 0016 0ef001 05ff01 62 00", 0, kMidFrameSize, kMidErrSize, ""},
    {"SetGetWithoutGetList", "1081 0017 0ef001 05ff01 6e 01 800131 00", 0, kMidFrameSize,
     kMidErrSize, ""},
    {"SetGetCutBeforeOpcGet", "1081 0018 0ef001 05ff01 6e 01 800131", 0, kMidFrameSize, kMidErrSize,
     ""},
    {"HeaderOnly", "1081 0019 0ef001 05ff01 62", 0, kMidFrameSize, kMidErrSize, ""},
    {"NotEchonetLite", "1082 001a 0ef001 05ff01 62 01 8000", 0, kMidFrameSize, kMidErrFrame, ""},
    {"UnservedEsv", "1081 001b 0ef001 05ff01 64 01 8000", 0, kMidFrameSize, kMidErrFrame, ""},
    {"ResponseEsv", "1081 001c 0ef001 05ff01 72 01 800130", 0, kMidFrameSize, kMidErrFrame, ""},
    {"NoSuchObject", "1081 001d 0ef001 027901 62 01 8000", 0, kMidFrameSize, kMidErrObject, ""},
};

// Each case runs on a new fixture, so SetUp restores the defaults between them. That is why a case
// may expect 30 in EPC 80 although an earlier one wrote 31.
class ProcessRequestTest : public LocalObjects,
                           public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ProcessRequestTest, AnswersAsTheServiceSays) {
  const RequestCase& c = GetParam();
  const Outcome outcome = Process(FromHex(c.request), c.room, c.mask);
  EXPECT_EQ(outcome.status, c.status);
  // The expected text goes through FromHex and Hex as well, which drops its spaces and leaves both
  // sides in the same notation.
  EXPECT_EQ(Hex(outcome.response), Hex(FromHex(c.response)));
}

INSTANTIATE_TEST_SUITE_P(Vectors, ProcessRequestTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           return test::CaseName(info.index, {info.param.name});
                         });

// Every answer reads alike in the independent implementation.
TEST_F(LocalObjects, EveryResponseDecodesAlikeInThePeer) {
  // An unavailable peer fails the test with the returned text instead of letting it pass with
  // nothing compared.
  ASSERT_EQ(test::PeerMissing(), "");
  std::vector<Bytes> responses;
  std::vector<std::string> names;
  for (const RequestCase& c : kCases) {
    // SetUp ran once for the whole loop, so the device defaults are set again here. Otherwise the
    // 31 written by SetIAccepted would turn up in the answers of later cases.
    ASSERT_EQ(MidSetDefDevObj(0), kMidOk);
    const Outcome outcome = Process(FromHex(c.request), c.room, c.mask);
    // Accepted SetI requests and refused frames have nothing to decode. The name is stored
    // together with its response below, which keeps both vectors at the same index.
    if (outcome.response.empty()) continue;
    responses.push_back(outcome.response);
    names.push_back(c.name);
  }
  const auto decoded = test::DecodeWithPeer(responses);
  // Has to stop the test on a mismatch, because the loop indexes decoded with the positions of
  // responses.
  ASSERT_EQ(decoded.size(), responses.size());
  for (size_t i = 0; i < responses.size(); ++i) {
    SCOPED_TRACE(names[i]);
    test::ExpectDecodedAlike(decoded[i], responses[i]);
  }
}

TEST_F(LocalObjects, WritesOfFramesReachTheStore) {
  // An accepted SetI gets no answer, so reading the store is the only way to see that the value
  // arrived.
  EXPECT_EQ(Process(FromHex("1081 0001 0ef001 05ff01 60 01 800131")).response.size(), 0u);
  EXPECT_EQ(Stored(0x05FF01, 0x80), "31");
  // A refused value leaves the stored one; the accepted one of the same frame is applied.
  const Outcome mixed = Process(FromHex("1081 0002 0ef001 05ff01 61 02 800132 8f0141"));
  // The refused entry returns with its data, 80 01 32, and the accepted one with PDC 0. One
  // refusal is enough to turn the ESV from 71 into 51.
  EXPECT_EQ(Hex(mixed.response), Hex(FromHex("1081 0002 05ff01 0ef001 51 02 800132 8f00")));
  EXPECT_EQ(Stored(0x05FF01, 0x80), "31");
  EXPECT_EQ(Stored(0x05FF01, 0x8F), "41");
  // Without an access test a Get-only property is written.
  EXPECT_EQ(Hex(Process(FromHex("1081 0003 0ef001 05ff01 61 01 8204 01020304")).response),
            Hex(FromHex("1081 0003 05ff01 0ef001 71 01 8200")));
  EXPECT_EQ(Stored(0x05FF01, 0x82), "01020304");
}

// Bit 15 of the node profile's unique identifier data stays as stored.
TEST_F(LocalObjects, UniqueIdentifierKeepsItsTopBit) {
  // The stored and expected values are numbers in host byte order, while sent is the big-endian
  // EDT. The result is the stored bit 15 joined with the low 15 bits sent: 0x8000 with 1234 gives
  // 0x9234, and 0x0000 with ffff gives 0x7fff.
  const struct {
    uint16_t stored;
    std::string sent;
    uint16_t expected;
  } kCases[] = {{0x8000, "1234", 0x9234}, {0x0000, "ffff", 0x7fff}, {0x8000, "0001", 0x8001}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sent);
    // The raw write plants bit 15 itself, which a frame cannot do. It also has to clear it: the
    // first case leaves 0x9234 behind, and the second needs the bit to be 0.
    ASSERT_EQ(MidSetLocalPropertyRaw(kMidEojNodeProfile, 0xBF, 2,
                                     reinterpret_cast<const uint8_t*>(&c.stored)),
              kMidOk);
    const Outcome outcome = Process(FromHex("1081 0001 05ff01 0ef001 61 01 bf02" + c.sent));
    EXPECT_EQ(Hex(outcome.response), Hex(FromHex("1081 0001 0ef001 05ff01 71 01 bf00")));
    uint16_t now = 0;
    int length = 0;
    ASSERT_EQ(
        MidGetLocalPropertyRaw(kMidEojNodeProfile, 0xBF, &length, reinterpret_cast<uint8_t*>(&now)),
        kMidOk);
    EXPECT_EQ(now, c.expected);
  }
}

TEST_F(LocalObjects, PropertyMapsOfTheBuiltInObjects) {
  const std::string profileGet = Stored(kMidEojNodeProfile, 0x9F);
  // 34 hex digits are 17 bytes: the count and a bitmap of 16 bytes. ECHONET Lite uses this form
  // from 16 EPCs on.
  ASSERT_EQ(profileGet.size(), 34u);
  EXPECT_EQ(profileGet.substr(0, 2), "12");  // 18 EPCs, as a bitmap
  // Below 16 EPCs the count is followed by the codes themselves, here 80 and BF.
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0x9E), "0280bf");
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0x9D), "0280d5");
  const std::string controllerGet = Stored(0x05FF01, 0x9F);
  ASSERT_EQ(controllerGet.size(), 34u);
  EXPECT_EQ(controllerGet.substr(0, 2), "29");  // 41
}

TEST_F(LocalObjects, NodeProfileValuesOfTheBuiltInTable) {
  // The counts differ in what they include. D3 is 1 because the node profile is not counted as an
  // instance, while D4 is 2 because its class is counted; the class list D7 again names only 05ff.
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0xD3), "000001");
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0xD4), "0002");
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0xD7), "0105ff");
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0xD5), "0105ff01");
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0xD6), "0105ff01");
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0x80), "30");
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0x82), "010c0100");
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0x83), "fe" + std::string(32, '0'));
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0x8E), "07d00101");
  EXPECT_EQ(Stored(0x05FF01, 0x82), "00004a00");
  EXPECT_EQ(Stored(0x05FF01, 0x9A), "4100000000");
  EXPECT_EQ(Stored(0x05FF01, 0x98), "07d00101");
}

TEST_F(LocalObjects, DefaultsNeedANodeProfile) {
  // Starts zeroed so that an untouched store, still 0, can be told from one that received the
  // default 0x30.
  MidControllerStore store{};
  MidObjInfo table[1] = {};
  table[0].eoj = 0x05FF01;
  table[0].store = &store;
  table[0].in_use = 1;
  MidSetObjectTable(table, 1);
  // The table holds a controller but no node profile. The call must report that and leave the
  // controller's store as it was.
  EXPECT_EQ(MidSetDefNodeProf(), kMidErrNoNodeProfile);
  EXPECT_EQ(store.super.operating_status[0], 0);
  // Instance 02 is not in the table. An EOJ given by name has to be there, whereas 0, as used in
  // SetUp, names no single object.
  EXPECT_EQ(MidSetDefDevObj(0x05FF02), kMidErrArgument);
  EXPECT_EQ(MidSetDefDevObj(0x05FF01), kMidOk);
  EXPECT_EQ(store.super.operating_status[0], 0x30);
}

TEST_F(LocalObjects, NotificationOfTheInstanceList) {
  const uint8_t epcs[] = {0xD5};
  Bytes frame(kMidFrameSize, 0);
  int length = kMidFrameSize;
  ASSERT_EQ(MidCreateFrame(kMidEojNodeProfile, kMidEojNodeProfile, kEsvInf, epcs, 1, 7,
                           frame.data(), &length),
            kMidOk);
  EXPECT_EQ(Hex(frame.data(), length), Hex(FromHex("1081 0007 0ef001 0ef001 73 01 d504 0105ff01")));

  // Values in wire form, undescribed EPCs passed over, the walk ends where the room does.
  const uint16_t management = 0x0102;
  // The raw write takes the 16-bit value as it lies in memory, in host order. The frame below must
  // carry it as 01 02 on any host.
  ASSERT_EQ(
      MidSetLocalPropertyRaw(0x05FF01, 0xC1, 2, reinterpret_cast<const uint8_t*>(&management)),
      kMidOk);
  const uint8_t values[] = {0x80, 0xB0, 0xC1, 0x88};
  length = kMidFrameSize;
  ASSERT_EQ(
      MidCreateFrame(0x05FF01, kMidClassNodeProfile, kEsvInf, values, 4, 8, frame.data(), &length),
      kMidOk);
  // Four EPCs were asked for, but B0 has no description in this class, so it adds no entry and OPC
  // counts 3.
  EXPECT_EQ(Hex(frame.data(), length),
            Hex(FromHex("1081 0008 05ff01 0ef000 73 03 800130 c1020102 880142")));
  // Exactly the header, 80 01 30 and c1 02 01 02. The three bytes for EPC 88 no longer fit, so the
  // frame ends with OPC 2 and the call still succeeds.
  length = 12 + 3 + 4;
  ASSERT_EQ(
      MidCreateFrame(0x05FF01, kMidClassNodeProfile, kEsvInf, values, 4, 8, frame.data(), &length),
      kMidOk);
  EXPECT_EQ(Hex(frame.data(), length),
            Hex(FromHex("1081 0008 05ff01 0ef000 73 02 800130 c1020102")));

  // The previous call left the frame's length here, so the room has to be set again. The refusals
  // that follow are an EOJ of 0, an empty EPC list and an object that is not in the table.
  length = kMidFrameSize;
  EXPECT_EQ(MidCreateFrame(0, kMidEojNodeProfile, kEsvInf, epcs, 1, 0, frame.data(), &length),
            kMidErrArgument);
  EXPECT_EQ(MidCreateFrame(kMidEojNodeProfile, kMidEojNodeProfile, kEsvInf, epcs, 0, 0,
                           frame.data(), &length),
            kMidErrArgument);
  EXPECT_EQ(
      MidCreateFrame(0x027901, kMidEojNodeProfile, kEsvInf, epcs, 1, 0, frame.data(), &length),
      kMidErrObject);
}

// A node with more than 84 instances tells them in parts of 84.
TEST_F(LocalObjects, LargeInstanceListsGoInParts) {
  constexpr int kUnits = 90;
  MidNodeProfileStore profileStore{};
  std::vector<MidSolarPowerStore> stores(kUnits);
  std::vector<MidObjInfo> table(kUnits + 1);
  table[0].eoj = kMidEojNodeProfile;
  table[0].store = &profileStore;
  table[0].in_use = 1;
  for (int i = 0; i < kUnits; ++i) {
    // Instance codes run from 01 to 5a, so adding i does not carry into the class code.
    table[i + 1].eoj = 0x027901 + i;
    table[i + 1].store = &stores[i];
    table[i + 1].in_use = 1;
  }
  ASSERT_EQ(MidSetObjectTable(table.data(), kUnits + 1), kMidOk);
  // Must follow the table change: the call in SetUp filled the built-in profile's store, and the
  // counts and lists checked below have to be those of this table in profileStore.
  ASSERT_EQ(MidSetDefNodeProf(), kMidOk);

  std::string first = "54";
  for (int i = 0; i < 84; ++i) first += "0279" + Hex(Bytes{uint8_t(1 + i)});
  std::string second = "06";
  for (int i = 84; i < kUnits; ++i) second += "0279" + Hex(Bytes{uint8_t(1 + i)});
  // Each part is its own D5 entry with its own count. The PDC is 1 + 84 * 3 = 253 (fd) for the
  // first and 1 + 6 * 3 = 19 (13) for the second. An 85th instance would make 256, more than the
  // one-byte PDC can hold.
  const std::string parts = "d5fd" + first + "d513" + second;

  // The request names D5 once, yet the answer has OPC 2, because both parts count as properties.
  const Outcome answer = Process(FromHex("1081 0001 05ff01 0ef001 63 01 d500"));
  EXPECT_EQ(Hex(answer.response), Hex(FromHex("1081 0001 0ef001 05ff01 73 02 " + parts)));

  const uint8_t epcs[] = {0xD5};
  Bytes frame(kMidFrameSize, 0);
  int length = kMidFrameSize;
  ASSERT_EQ(MidCreateFrame(kMidEojNodeProfile, kMidEojNodeProfile, kEsvInf, epcs, 1, 2,
                           frame.data(), &length),
            kMidOk);
  EXPECT_EQ(Hex(frame.data(), length), Hex(FromHex("1081 0002 0ef001 0ef001 73 02 " + parts)));

  // The stored counts: 90 instances, the list S names 84 of 90.
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0xD3), "00005a");
  // D6 leads with the full total, 5a for 90, although only 84 EOJs follow; the D5 parts each count
  // just what they carry.
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0xD6).substr(0, 2), "5a");
  EXPECT_EQ(Stored(kMidEojNodeProfile, 0xD6).size(), 2u + 84 * 6);
}

TEST_F(LocalObjects, LocalReadsAndWrites) {
  const uint8_t on = 0x31;
  const uint8_t bad = 0x33;
  // 0x33 fails the value test of the checked write, while the raw write stores it untested. The
  // checked read then refuses the stored value too, and only the raw read returns it.
  EXPECT_EQ(MidSetLocalProperty(0x05FF01, 0x80, 1, &bad), kMidErrArgument);
  EXPECT_EQ(MidSetLocalPropertyRaw(0x05FF01, 0x80, 1, &bad), kMidOk);
  uint8_t value[kMidEdtSize] = {};
  int length = 0;
  EXPECT_EQ(MidGetLocalProperty(0x05FF01, 0x80, &length, value), kMidErrArgument);
  EXPECT_EQ(MidGetLocalPropertyRaw(0x05FF01, 0x80, &length, value), kMidOk);
  EXPECT_EQ(value[0], bad);
  EXPECT_EQ(MidSetLocalProperty(0x05FF01, 0x80, 1, &on), kMidOk);
  EXPECT_EQ(MidGetLocalProperty(0x05FF01, 0x80, &length, value), kMidOk);
  EXPECT_EQ(value[0], on);

  EXPECT_EQ(MidSetLocalProperty(0x05FF01, 0x80, 1, nullptr), kMidErrArgument);
  EXPECT_EQ(MidSetLocalProperty(0x05FF01, 0x80, 0, &on), kMidErrSize);
  // The property takes exactly one byte. The size has to be refused before the data is read, since
  // `on` has no second byte.
  EXPECT_EQ(MidSetLocalProperty(0x05FF01, 0x80, 2, &on), kMidErrSize);
  // Three failures are told apart: an object that is not in the table, an EPC its class does not
  // describe, and a missing output pointer.
  EXPECT_EQ(MidSetLocalProperty(0x027901, 0x80, 1, &on), kMidErrObject);
  EXPECT_EQ(MidSetLocalProperty(0x05FF01, 0xB0, 1, &on), kMidErrProperty);
  EXPECT_EQ(MidGetLocalProperty(0x05FF01, 0xB0, &length, value), kMidErrProperty);
  EXPECT_EQ(MidGetLocalProperty(0x05FF01, 0x80, nullptr, value), kMidErrArgument);

  EXPECT_EQ(MidCheckPropertyValue(0x05FF01, 0x80, 1, &bad), kMidErrArgument);
  EXPECT_EQ(MidCheckPropertyValue(0x05FF01, 0x80, 1, &on), kMidOk);
  EXPECT_EQ(MidCheckPropertyValue(0x05FF01, 0x80, 2, &on), kMidErrSize);
  // The check depends on the class description, not on an object in the table: 0x027D01 below is
  // checked without being one of the built-in objects, while class 1234 is unknown.
  EXPECT_EQ(MidCheckPropertyValue(0x123401, 0x80, 1, &on), kMidErrObject);
  // The check works on a copy: a value replaced by the overflow code is the caller's as it was.
  int32_t big = 1000000000;
  EXPECT_EQ(MidCheckPropertyValue(0x027D01, 0xD3, 4, reinterpret_cast<uint8_t*>(&big)),
            kMidOverflow);
  EXPECT_EQ(big, 1000000000);
}

// The instance list notification is announced, never read: a Get of it fails under the access
// test, a notification request reads it.
TEST_F(LocalObjects, AnnouncementOnlyPropertyUnderTheAccessTest) {
  MidObjInfo* profile = nullptr;
  const MidClassInfo* info = nullptr;
  ASSERT_EQ(MidFindObject(kMidEojNodeProfile, &profile), kMidOk);
  ASSERT_EQ(MidFindClass(profile->eoj, &info), kMidOk);
  uint8_t edt[kMidEdtSize];
  int length = kMidEdtSize;
  // Length is the room on entry and the byte count afterwards, so it is set before each call. Mask
  // 1 refuses D5 both without and with the notify flag; it is read once the mask is 5, which adds
  // bit 4, and the flag is given.
  EXPECT_EQ(MidGetPropertyValue(profile, info, kMidEojNodeProfile, 0xD5, edt, &length, 1,
                                kMidServiceRead | kMidServiceAnswer),
            kMidErrProperty);
  length = kMidEdtSize;
  EXPECT_EQ(MidGetPropertyValue(profile, info, kMidEojNodeProfile, 0xD5, edt, &length, 1,
                                kMidServiceRead | kMidServiceAnswer | kMidServiceNotify),
            kMidErrProperty);
  length = kMidEdtSize;
  EXPECT_EQ(MidGetPropertyValue(profile, info, kMidEojNodeProfile, 0xD5, edt, &length, 5,
                                kMidServiceRead | kMidServiceAnswer | kMidServiceNotify),
            kMidOk);
  EXPECT_EQ(Hex(edt, length), "0105ff01");
  // The value needs four bytes, so three are refused for size; mask 0 keeps the access test out of
  // this result.
  length = 3;
  EXPECT_EQ(MidGetPropertyValue(profile, info, kMidEojNodeProfile, 0xD5, edt, &length, 0, 0),
            kMidErrSize);
}

TEST_F(LocalObjects, SetCallbackKinds) {
  uint8_t value = 0x31;
  uint8_t pdc = 1;
  // The read kind needs neither value nor length. Kind 3 stores nothing even with both given, and
  // the store kind insists on a value pointer.
  EXPECT_EQ(ElHostPropertySetCallback(0x05FF01, 0x80, nullptr, nullptr, kMidCallbackRead), kMidOk);
  EXPECT_EQ(ElHostPropertySetCallback(0x05FF01, 0x80, &value, &pdc, 3), kMidErrNotStored);
  EXPECT_EQ(ElHostPropertySetCallback(0x05FF01, 0x80, nullptr, &pdc, kMidCallbackStore),
            kMidErrArgument);
  EXPECT_EQ(ElHostPropertySetCallback(0x05FF01, 0x80, &value, &pdc, kMidCallbackStore), kMidOk);
  EXPECT_EQ(Stored(0x05FF01, 0x80), "31");
  value = 0x40;
  EXPECT_EQ(ElHostPropertySetCallback(0x05FF01, 0x80, &value, &pdc, kMidCallbackStore),
            kMidErrArgument);

  // A value the test takes but the store refuses is reported on standard output.
  MidSuperStore store{};
  MidObjInfo table[2] = {};
  MidNodeProfileStore profile{};
  table[0].eoj = kMidEojNodeProfile;
  table[0].store = &profile;
  table[0].in_use = 1;
  table[1].eoj = 0x013101;
  table[1].store = &store;
  table[1].in_use = 1;
  // From here the registry uses these local arrays in place of the built-in table, until TearDown
  // puts that one back.
  MidSetObjectTable(table, 2);
  const uint8_t location[17] = {0x01};
  uint8_t length = 1;
  uint8_t copy[kMidEdtSize] = {};
  std::memcpy(copy, location, sizeof(location));
  // Capturing starts right before the call and ends with GetCapturedStdout. The whole text is
  // compared, so a second message or a missing newline would fail too.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ElHostPropertySetCallback(0x013101, 0x81, copy, &length, kMidCallbackStore),
            kMidErrNotStored);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[OPT_SET]Set Property Error! eoj[0x013101] epc[0x81] len[1]\n");
}

}  // namespace
}  // namespace velk
