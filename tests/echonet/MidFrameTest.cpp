/*
 * Builds, pairs and reads frames in 2048-byte buffers and checks the number conversions beneath
 * them. A frame has its header in bytes 0-1, the TID in 2-3, SEOJ in 4-6, DEOJ in 7-9, ESV at 10
 * and the entry count at 11; entries of EPC, PDC and EDT follow from 12. The rows of kRequests go
 * through Build twice, first against the expected hex text and then through the peer's decoder,
 * which must be installed. Extract runs the answer reader, and FillTo makes frames that end close
 * to the buffer's edge.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "echonet/EchonetPeer.h"
#include "echonet/FrameBytes.h"
#include "echonet/MidConvert.h"
#include "echonet/MidFrame.h"
#include "support/ParamNames.h"

namespace velk {
namespace {

using test::Bytes;
using test::FromHex;
using test::Hex;
using test::InBuffer;

// One entry of a Set list; the length of edt becomes the PDC, so an empty one asks for PDC 0.
struct SetItem {
  uint8_t epc;
  Bytes edt;
};

// Arguments of one MidCreateRq call and its outcome. Both lists may be filled even when the
// service uses one of them, which shows which list it reads.
struct RequestCase {
  std::string name;
  uint8_t esv;
  uint32_t seoj;
  uint32_t deoj;
  Bytes get;
  std::vector<SetItem> set;
  int status;
  std::string frame;  // whole expected frame; "" for length 0
};

struct Built {
  int status = -1;
  Bytes frame;
};

// Turns the row's lists into the parallel arrays MidCreateRq takes: EPCs, PDCs and one slot of
// kMidEdtSize bytes for each value.
Built Build(uint16_t tid, const RequestCase& c) {
  std::vector<uint8_t> epcs;
  std::vector<uint8_t> pdcs;
  // The 0xEE filling makes a byte taken from beyond a value visible in the frame. The extra slot
  // keeps the pointer usable when the Set list is empty.
  std::vector<uint8_t> slots(kMidEdtSize * (c.set.size() + 1), 0xEE);
  for (size_t i = 0; i < c.set.size(); ++i) {
    epcs.push_back(c.set[i].epc);
    pdcs.push_back(static_cast<uint8_t>(c.set[i].edt.size()));
    std::copy(c.set[i].edt.begin(), c.set[i].edt.end(), slots.begin() + i * kMidEdtSize);
  }
  std::vector<uint8_t> frame(kMidFrameSize, 0);
  int length = -1;
  Built built;
  // The slots lie one after the other, so the flat buffer can be passed as rows of kMidEdtSize
  // bytes.
  built.status = MidCreateRq(tid, c.seoj, c.deoj, c.esv, static_cast<int>(c.get.size()),
                             c.get.data(), static_cast<int>(c.set.size()), epcs.data(), pdcs.data(),
                             reinterpret_cast<const uint8_t(*)[kMidEdtSize]>(slots.data()),
                             frame.data(), &length);
  // Needs a length of 0 or more also after a refusal, where MidCreateRq sets it to 0 and the frame
  // stays empty; the starting -1 would put the end before the beginning.
  built.frame.assign(frame.begin(), frame.begin() + length);
  return built;
}

// Every request the suite builds; each that succeeds is also decoded by the peer.
const RequestCase kRequests[] = {
    {"GetLeavesOutUndescribed",
     kEsvGet,
     0x05FF01,
     0x027901,
     {0x80, 0xF5, 0x12},
     {},
     kMidOk,
     "10810001 05ff01 027901 6202 8000 f500"},
    {"SetCDropsEmptyKeepsUserRange",
     kEsvSetC,
     0x05FF01,
     0x027D01,
     {},
     {{0xDA, {0x42}}, {0x80, {}}, {0xF7, {}}},
     kMidOk,
     "10810001 05ff01 027d01 6102 da0142 f700"},
    {"SetCDropsPdcAboveSize",
     kEsvSetC,
     0x05FF01,
     0x027D01,
     {},
     {{0xDA, {0x42, 0x43}}, {0xE0, {0, 0, 1, 0}}},
     kMidOk,
     "10810001 05ff01 027d01 6101 e00400000100"},
    {"SetCDropsUndescribed",
     kEsvSetC,
     0x05FF01,
     0x027D01,
     {},
     {{0x12, {1}}, {0xF0, {9, 8}}},
     kMidOk,
     "10810001 05ff01 027d01 6101 f0020908"},
    {"InfFromNodeProfileClass",
     kEsvInf,
     0x05FF01,
     0x0EF001,
     {},
     {{0xD5, {1, 0x05, 0xFF, 1}}},
     kMidOk,
     "10810001 0ef000 0ef001 7301 d50401 05ff01"},
    {"InfCFromNodeProfileClass",
     kEsvInfC,
     0x0EF001,
     0x05FF01,
     {},
     {{0x80, {0x30}}},
     kMidOk,
     "10810001 0ef000 05ff01 7401 800130"},
    {"InfReqOfInstanceList",
     kEsvInfReq,
     0x0EF001,
     0x0EF001,
     {0xD5},
     {},
     kMidOk,
     "10810001 0ef001 0ef001 6301 d500"},
    {"NodeProfileHasNoSuperClass",
     kEsvGet,
     0x0EF001,
     0x0EF001,
     {0x81, 0x82, 0xD6},
     {},
     kMidOk,
     "10810001 0ef001 0ef001 6202 8200 d600"},
    {"GetResIsSetForm",
     kEsvGetRes,
     0x05FF01,
     0x0EF001,
     {},
     {{0x80, {0x30}}, {0x82, {1, 0xC, 1, 0}}},
     kMidOk,
     "10810001 05ff01 0ef001 7202 800130 8204010c0100"},
    {"SetResIsGetForm",
     kEsvSetRes,
     0x05FF01,
     0x0EF001,
     {0x80},
     {{0x80, {0x31}}},
     kMidOk,
     "10810001 05ff01 0ef001 7101 8000"},
    {"SetGetBothLists",
     kEsvSetGet,
     0x05FF01,
     0x027D01,
     {0xCF, 0x80, 0x12},
     {{0xDA, {0x42}}},
     kMidOk,
     "10810001 05ff01 027d01 6e01 da0142 02 cf00 8000"},
    {"SetIToMeter",
     kEsvSetI,
     0x05FF01,
     0x028801,
     {},
     {{0xE5, {0x03}}},
     kMidOk,
     "10810001 05ff01 028801 6001 e50103"},
    {"ServiceOutOfForm", kEsvSetGet + 1, 0x05FF01, 0x027D01, {0x80}, {}, kMidErrArgument, ""},
    {"ServiceAboveRange", 0x75, 0x05FF01, 0x027D01, {0x80}, {}, kMidErrArgument, ""},
    {"ServiceBelowRange", 0x5F, 0x05FF01, 0x027D01, {0x80}, {}, kMidErrArgument, ""},
    {"InfCResIsNotARequest", kEsvInfCRes, 0x05FF01, 0x027D01, {0x80}, {}, kMidErrArgument, ""},
    {"UnknownClass", kEsvGet, 0x05FF01, 0x0FFF01, {0x80}, {}, kMidErrObject, ""},
};

// The parameterised cases run as Requests/CreateRqTest, so the plain TEST cases that share the
// name form a suite of their own and do not use this fixture.
class CreateRqTest : public ::testing::TestWithParam<RequestCase> {};

// Entries that cannot be sent are left out and the count follows: a Get of 0x80, 0xF5 and 0x12
// becomes "6202 8000 f500", since 0x12 has no description while 0xF5 is in the user range. A Set
// entry is also dropped when it is empty or longer than its property, but the user range keeps any
// length. INF and INFC take the node profile with instance 0, 0ef000, as SEOJ whatever the row
// gives.
TEST_P(CreateRqTest, BuildsTheFrame) {
  const RequestCase& c = GetParam();
  const Built built = Build(1, c);
  EXPECT_EQ(built.status, c.status);
  // Passing the expected text through FromHex and Hex removes its spaces, so both sides have the
  // same form.
  EXPECT_EQ(Hex(built.frame), Hex(FromHex(c.frame)));
}

INSTANTIATE_TEST_SUITE_P(Requests, CreateRqTest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) {
                           return test::CaseName(info.index, {info.param.name});
                         });

// 0x6F is one above SetGet and inside the range of services, but no frame form belongs to it. The
// header, TID and ESV are written before the refusal; the length is what tells a caller not to
// send.
TEST(CreateRqTest, EsvIsWrittenEvenWhenRefused) {
  std::vector<uint8_t> frame(kMidFrameSize, 0);
  // Any number but 0, so that the 0 expected below must have been written by the call.
  int length = 7;
  const uint8_t epc = 0x80;
  EXPECT_EQ(MidCreateRq(0x1234, 0x05FF01, 0x027D01, 0x6F, 1, &epc, 0, nullptr, nullptr, nullptr,
                        frame.data(), &length),
            kMidErrArgument);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(frame[10], 0x6F);
  // The EOJs of a service outside the table are left as the caller prepared them.
  EXPECT_EQ(Hex(Bytes(frame.begin(), frame.begin() + 10)), "10811234000000000000");
}

TEST(CreateRqTest, MissingPointersAreRefused) {
  std::vector<uint8_t> frame(kMidFrameSize, 0);
  int length = 0;
  const uint8_t epc = 0x80;
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvGet, 1, &epc, 0, nullptr, nullptr, nullptr,
                        nullptr, &length),
            kMidErrArgument);
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvGet, 1, &epc, 0, nullptr, nullptr, nullptr,
                        frame.data(), nullptr),
            kMidErrArgument);
  // A count above 0 needs its list, here two properties to get. The next call has an EPC for its
  // Set entry but neither PDCs nor values.
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvGet, 2, nullptr, 0, nullptr, nullptr, nullptr,
                        frame.data(), &length),
            kMidErrArgument);
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvSetC, 0, nullptr, 1, &epc, nullptr, nullptr,
                        frame.data(), &length),
            kMidErrArgument);
  // A list the service does not use may be missing.
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvGet, 1, &epc, 3, nullptr, nullptr, nullptr,
                        frame.data(), &length),
            kMidOk);
  // The 12 header bytes and one entry of EPC and PDC 0; the 3 announced Set entries are ignored.
  EXPECT_EQ(length, 14);
}

// A request that would pass the 2048-byte buffer is refused before a byte is written past it.
TEST(CreateRqTest, RequestThatDoesNotFitIsRefused) {
  // The buffer ends exactly after 2048 bytes, so a write past it is caught by the sanitizer.
  std::vector<uint8_t> frame(kMidFrameSize, 0);
  int length = -1;

  // Eight full user-range entries fit (12 + 8 * 257 = 2068 > 2048 does not: seven do).
  std::vector<uint8_t> epcs(8), pdcs(8, 255);
  std::vector<uint8_t> slots(8 * kMidEdtSize, 0x5A);
  // EPCs 0xF0 to 0xF7 lie in the user range, where 255 bytes are kept; for a described property
  // such a PDC would be dropped and the frame would stay small.
  for (int i = 0; i < 8; ++i) epcs[i] = static_cast<uint8_t>(0xF0 + i);
  const auto* edts = reinterpret_cast<const uint8_t(*)[kMidEdtSize]>(slots.data());
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvSetC, 0, nullptr, 7, epcs.data(), pdcs.data(),
                        edts, frame.data(), &length),
            kMidOk);
  // That is 1811 bytes. The eighth entry would end at 2068, and the refusal resets the length to
  // 0.
  EXPECT_EQ(length, 12 + 7 * 257);
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvSetC, 0, nullptr, 8, epcs.data(), pdcs.data(),
                        edts, frame.data(), &length),
            kMidErrSize);
  EXPECT_EQ(length, 0);

  // More entries than an OPC can count.
  std::vector<uint8_t> many(300, 0xF1);
  // Repeated EPCs are not merged, so 255 entries are counted as such. They take 12 + 255 * 2 = 522
  // bytes, which shows that the refusal of 256 comes from the one-byte count and not from the
  // buffer.
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvGet, 255, many.data(), 0, nullptr, nullptr,
                        nullptr, frame.data(), &length),
            kMidOk);
  EXPECT_EQ(frame[11], 255);
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvGet, 256, many.data(), 0, nullptr, nullptr,
                        nullptr, frame.data(), &length),
            kMidErrSize);

  // SetGet: the Get list after a full Set list.
  std::vector<uint8_t> gets(300, 0xF2);
  // The Set list ends at 1811 and the Get count takes one more byte, which leaves 236 bytes or 118
  // entries. 300 entries pass that limit as well as the count's.
  EXPECT_EQ(MidCreateRq(1, 0x05FF01, 0x027D01, kEsvSetGet, 300, gets.data(), 7, epcs.data(),
                        pdcs.data(), edts, frame.data(), &length),
            kMidErrSize);
}

// Every frame the suite builds reads alike in the independent implementation.
TEST(CreateRqTest, EveryBuiltFrameDecodesAlikeInThePeer) {
  // A peer that is not installed fails the test instead of skipping it.
  const std::string missing = test::PeerMissing();
  ASSERT_EQ(missing, "");
  std::vector<Bytes> frames;
  std::vector<const RequestCase*> cases;
  // Starting at 0x0100 gives TIDs whose two bytes differ in most rows, so a swapped TID is
  // noticed. Refused rows use up a number too.
  uint16_t tid = 0x0100;
  for (const RequestCase& c : kRequests) {
    const Built built = Build(tid++, c);
    // Refused rows have no frame. The case is stored only together with its frame, so both vectors
    // keep the same index and the trace names the right row.
    if (built.status != kMidOk) continue;
    frames.push_back(built.frame);
    cases.push_back(&c);
  }
  const auto decoded = test::DecodeWithPeer(frames);
  // Must stop the test on a mismatch, because the loop indexes both vectors with one counter.
  ASSERT_EQ(decoded.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(cases[i]->name);
    test::ExpectDecodedAlike(decoded[i], frames[i]);
  }
}

// A request service and the answer offered for it. The request's TID is fixed at 0x1234, so
// responseTid alone decides whether the two match.
struct PairCase {
  std::string name;
  uint8_t requestEsv;
  uint8_t responseEsv;
  uint16_t responseTid;
  int status;
};

// An answer fits when its service belongs to the request's: Get, 0x62, takes 0x72 or the refusal
// 0x52. A refusal still pairs with kMidOk, so the caller has to look at the ESV to learn the
// outcome. A request code is not accepted as its own answer.
const PairCase kPairs[] = {
    {"GetRes", kEsvGet, kEsvGetRes, 0x1234, kMidOk},
    {"GetSna", kEsvGet, kEsvGetSna, 0x1234, kMidOk},
    {"GetResOtherTid", kEsvGet, kEsvGetRes, 0x1235, kMidErrArgument},
    {"SetResForGet", kEsvGet, kEsvSetRes, 0x1234, kMidErrArgument},
    {"SetGetRes", kEsvSetGet, kEsvSetGetRes, 0x1234, kMidOk},
    {"SetGetSna", kEsvSetGet, kEsvSetGetSna, 0x1234, kMidOk},
    {"GetResForSetGet", kEsvSetGet, kEsvGetRes, 0x1234, kMidErrArgument},
    {"InfCRes", kEsvInfC, kEsvInfCRes, 0x1234, kMidOk},
    {"SetISna", kEsvSetI, kEsvSetISna, 0x1234, kMidOk},
    {"SetCRes", kEsvSetC, kEsvSetRes, 0x1234, kMidOk},
    {"SetCSna", kEsvSetC, kEsvSetCSna, 0x1234, kMidOk},
    {"InfForInfReq", kEsvInfReq, kEsvInf, 0x1234, kMidOk},
    {"InfSnaForInfReq", kEsvInfReq, kEsvInfSna, 0x1234, kMidOk},
    {"RequestAsAnswer", kEsvGet, kEsvGet, 0x1234, kMidErrArgument},
    {"InfCAsAnswer", kEsvInfC, kEsvInfC, 0x1234, kMidErrArgument},
};

class RcvDevChkTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(RcvDevChkTest, PairsTheAnswer) {
  const PairCase& c = GetParam();
  // The two frames have mirrored EOJs, and their entries are the same in every row, so the verdict
  // depends on the ESV and TID patched in below.
  std::vector<uint8_t> request = InBuffer("10811234 0ef001 027d01 620180 00");
  request[10] = c.requestEsv;
  std::vector<uint8_t> response = InBuffer("10810000 027d01 0ef001 72018001 30");
  // The TID is stored high byte first, 0x1234 as 12 34.
  response[2] = static_cast<uint8_t>(c.responseTid >> 8);
  response[3] = static_cast<uint8_t>(c.responseTid);
  response[10] = c.responseEsv;
  // 15 is the 12-byte header plus the one entry 80 01 30.
  EXPECT_EQ(MidRcvDevChk(15, response.data(), request.data()), c.status);
}

INSTANTIATE_TEST_SUITE_P(Services, RcvDevChkTest, ::testing::ValuesIn(kPairs),
                         [](const auto& info) {
                           return test::CaseName(info.index, {info.param.name});
                         });

// With a null request there is nothing to pair, and what remains is the test of the length and the
// first two bytes. 12 bytes, a header without entries, is the shortest accepted length.
TEST(RcvDevChkTest, WithoutRequestAnyWellFormedFrameOfTwelveBytes) {
  const auto frame = InBuffer("10810001 027d01 0ef001 7200");
  EXPECT_EQ(MidRcvDevChk(12, frame.data(), nullptr), kMidOk);
  EXPECT_EQ(MidRcvDevChk(11, frame.data(), nullptr), kMidErrArgument);
  EXPECT_EQ(MidRcvDevChk(-1, frame.data(), nullptr), kMidErrArgument);
  EXPECT_EQ(MidRcvDevChk(12, nullptr, nullptr), kMidErrArgument);
  auto other = frame;
  other[1] = 0x82;
  EXPECT_EQ(MidRcvDevChk(12, other.data(), nullptr), kMidErrArgument);
}

// Result of one search. A length still at -1 would mean that the reader did not write it; a
// refusal is expected to give 0.
struct Found {
  int status;
  uint8_t type = 0;
  int length = -1;
  Bytes value;
  int position = 0;
};

// Without a position each call searches from the start of the list. With one, the search goes on
// behind the entry found last, and the caller's variable is updated in place.
Found Extract(const std::vector<uint8_t>& frame, uint8_t epc, int* position = nullptr) {
  Found found;
  std::vector<uint8_t> value(kMidEdtSize, 0);
  found.status = MidGetResponseProperties(frame.data(), epc, &found.type, &found.length,
                                          value.data(), position);
  if (found.length > 0) value.resize(found.length);
  // Nothing of the zeroed work buffer is handed on unless a length above 0 was reported.
  found.value = found.length > 0 ? value : Bytes{};
  if (position != nullptr) found.position = *position;
  return found;
}

TEST(GetResponsePropertiesTest, SetGetAnswerIsReadFromItsGetList) {
  // Set list {0xDA = 0x41}, Get list {0xDA empty, 0xCF = 0x42}.
  const auto frame = InBuffer("10810001 027d01 05ff01 7e01 da0141 02 da00 cf0142");
  // The Set list's 0x41 must not be taken for the answer: the Get list has an empty entry for
  // 0xDA, and that counts as not found.
  EXPECT_EQ(Extract(frame, 0xDA).status, kMidErrArgument);
  EXPECT_EQ(Extract(frame, 0xDA).length, 0);
  const Found cf = Extract(frame, 0xCF);
  EXPECT_EQ(cf.status, kMidOk);
  EXPECT_EQ(cf.type, kMidTypeU8);
  EXPECT_EQ(Hex(cf.value), "42");

  // The same lists in a Get answer are one list, read from the start.
  auto single = frame;
  // With 0x72 the byte at 11 counts the one list there is, and its single entry is da 01 41.
  single[10] = kEsvGetRes;
  EXPECT_EQ(Hex(Extract(single, 0xDA).value), "41");
}

TEST(GetResponsePropertiesTest, EmptyEntryIsNeverReturned) {
  const auto frame = InBuffer("10810001 05ff01 0ef001 5202 8000 8200");
  // An entry with PDC 0 is what a refused Get carries, so it is reported as kMidErrArgument and
  // not as a value of length 0.
  const Found found = Extract(frame, 0x80);
  EXPECT_EQ(found.status, kMidErrArgument);
  EXPECT_EQ(found.length, 0);
  // The same EPC again with data further on is found.
  const auto later = InBuffer("10810001 05ff01 0ef001 5202 8000 800131");
  EXPECT_EQ(Hex(Extract(later, 0x80).value), "31");
}

TEST(GetResponsePropertiesTest, RepeatedPropertyIsReadEntryByEntry) {
  const auto frame = InBuffer("10810001 0ef001 05ff01 7302 d504 01 05ff01 d504 01 027d01");
  int position = 0;
  const Found first = Extract(frame, 0xD5, &position);
  EXPECT_EQ(first.status, kMidOk);
  EXPECT_EQ(Hex(first.value), "0105ff01");
  // The position is the offset of the value found: the first entry starts at 12, so its EDT is at
  // 14. The second starts at 14 + 4 = 18 and has its EDT at 20. The third search begins behind
  // that and finds nothing.
  EXPECT_EQ(position, 14);
  const Found second = Extract(frame, 0xD5, &position);
  EXPECT_EQ(Hex(second.value), "01027d01");
  EXPECT_EQ(position, 20);
  EXPECT_EQ(Extract(frame, 0xD5, &position).status, kMidErrArgument);
}

TEST(GetResponsePropertiesTest, ValuesComeInHostForm) {
  // Meter instantaneous power (signed 32-bit) and currents (2 signed 16-bit).
  const auto frame = InBuffer("10810001 028801 05ff01 7202 e70400000102 e804fffe0010");
  const Found power = Extract(frame, 0xE7);
  ASSERT_EQ(power.status, kMidOk);
  EXPECT_EQ(power.type, kMidTypeS32);
  // The bytes are copied out because a byte buffer need not be aligned for a 32-bit number.
  int32_t watts;
  std::memcpy(&watts, power.value.data(), 4);
  EXPECT_EQ(watts, 0x102);
  const Found current = Extract(frame, 0xE8);
  ASSERT_EQ(current.length, 4);
  // The two numbers are converted one by one: fffe gives -2 and 0010 gives 16. Swapping the four
  // bytes as one number would also exchange their places.
  int16_t amps[2];
  std::memcpy(amps, current.value.data(), 4);
  EXPECT_EQ(amps[0], -2);
  EXPECT_EQ(amps[1], 16);
}

// For a byte string the entry's PDC counts and not the described width, so a caller may get more
// bytes than the property table names and needs a buffer of kMidEdtSize.
TEST(GetResponsePropertiesTest, ByteStringKeepsItsPdc) {
  // A node identification number of 20 bytes against a descriptor of 17.
  std::string hex = "10810001 0ef001 05ff01 7201 8314";
  for (int i = 0; i < 20; ++i) hex += "a5";
  const Found found = Extract(InBuffer(hex), 0x83);
  EXPECT_EQ(found.status, kMidOk);
  EXPECT_EQ(found.length, 20);
}

TEST(GetResponsePropertiesTest, RefusesWhatItCannotDescribe) {
  // The class is looked up from the SEOJ, since the sender of an answer owns the property. An
  // unknown class, an unknown property and a bad header have separate statuses.
  EXPECT_EQ(Extract(InBuffer("10810001 0fff01 05ff01 7201 800130"), 0x80).status, kMidErrObject);
  EXPECT_EQ(Extract(InBuffer("10810001 027d01 05ff01 7201 120130"), 0x12).status, kMidErrProperty);
  // The node profile has no installation location of the super class.
  EXPECT_EQ(Extract(InBuffer("10810001 0ef001 05ff01 7201 810100"), 0x81).status, kMidErrProperty);
  EXPECT_EQ(Extract(InBuffer("10820001 027d01 05ff01 7201 800130"), 0x80).status, kMidErrFrame);
  uint8_t type = 0;
  int length = 0;
  uint8_t value[kMidEdtSize];
  const auto frame = InBuffer("10810001 027d01 05ff01 7201 800130");
  // The four pointers are left out one at a time. The position is null throughout, which is
  // allowed.
  EXPECT_EQ(MidGetResponseProperties(nullptr, 0x80, &type, &length, value, nullptr),
            kMidErrArgument);
  EXPECT_EQ(MidGetResponseProperties(frame.data(), 0x80, nullptr, &length, value, nullptr),
            kMidErrArgument);
  EXPECT_EQ(MidGetResponseProperties(frame.data(), 0x80, &type, nullptr, value, nullptr),
            kMidErrArgument);
  EXPECT_EQ(MidGetResponseProperties(frame.data(), 0x80, &type, &length, nullptr, nullptr),
            kMidErrArgument);
}

// Filler entries (meter 0xD3) from offset 12 so that the next entry starts at `next`; the
// number of entries written.
int FillTo(std::vector<uint8_t>& frame, int next) {
  int at = kMidHeaderSize;
  int entries = 0;
  while (at < next) {
    // An entry takes at least 2 bytes and at most 257, so next must not leave a single byte over.
    // For next = 2048, seven full entries reach 12 + 7 * 257 = 1811 and an eighth with PDC 235
    // fills the rest, 8 in all.
    const int pdc = std::min(255, next - at - 2);
    frame[at] = 0xD3;
    frame[at + 1] = static_cast<uint8_t>(pdc);
    at += 2 + pdc;
    ++entries;
  }
  return entries;
}

// A meter answer of filler entries whose last entry {epc, pdc} starts at `at` (its PDC byte left
// out when it would be past the buffer).
Bytes MeterAnswerEndingAt(int at, uint8_t epc, uint8_t pdc) {
  Bytes frame = InBuffer("10810001 028801 05ff01 7200");
  // The count includes the entry under test; otherwise the walk would end before reaching it.
  frame[11] = static_cast<uint8_t>(FillTo(frame, at) + 1);
  frame[at] = epc;
  // An entry at the last byte of the buffer has an EPC but no room for its PDC.
  if (at + 1 < kMidFrameSize) frame[at + 1] = pdc;
  return frame;
}

// Entries and conversions that would reach past the 2048-byte buffer end the walk as not found.
TEST(GetResponsePropertiesTest, NothingIsReadPastTheBuffer) {
  // An entry that ends exactly with the buffer is read.
  EXPECT_EQ(Extract(MeterAnswerEndingAt(kMidFrameSize - 6, 0xE7, 4), 0xE7).status, kMidOk);
  // The last entry's EDT runs past the end of the buffer.
  EXPECT_EQ(Extract(MeterAnswerEndingAt(kMidFrameSize - 3, 0xE7, 4), 0xE7).status, kMidErrArgument);
  // Its PDC byte would be past the buffer.
  EXPECT_EQ(Extract(MeterAnswerEndingAt(kMidFrameSize - 1, 0xE7, 4), 0xE7).status, kMidErrArgument);
  // A time history (converted as its whole 103-byte layout) whose entry fits but whose
  // conversion would not.
  EXPECT_EQ(Extract(MeterAnswerEndingAt(kMidFrameSize - 20, 0xEC, 7), 0xEC).status,
            kMidErrArgument);
  // With room for the layout it is found, as long as its PDC.
  auto early = InBuffer("10810001 028801 05ff01 7201 ec07 07e8021d1e0001");
  // This EDT starts at 14 and the layout ends at 14 + 103 = 117. In the case above it starts at
  // 2030, and 2030 + 103 = 2133 passes the buffer although the 7 bytes of the entry itself end at
  // 2037.
  const Found found = Extract(early, 0xEC);
  EXPECT_EQ(found.status, kMidOk);
  EXPECT_EQ(found.length, 7);
}

// A Set list that runs past the buffer leaves no Get list to read.
TEST(GetResponsePropertiesTest, SetGetAnswerWithoutRoomForItsGetList) {
  auto frame = InBuffer("10810001 027d01 05ff01 7e00");
  // The 8 fillers take the buffer up to its last byte, so the Get count would stand at offset
  // 2048. The 0xD3 entries are in the Set list and must not be found.
  frame[11] = static_cast<uint8_t>(FillTo(frame, kMidFrameSize));
  EXPECT_EQ(Extract(frame, 0xD3).status, kMidErrArgument);
}

// 0 means that the property is listed with PDC 0. An entry with data and a property not in the
// frame both give -1, so the result does not tell these two apart.
TEST(FindEpcInFrameTest, AcceptedPropertyHasPdcZero) {
  const auto frame = InBuffer("10810001 027d01 05ff01 7102 da00 e00400000001");
  EXPECT_EQ(MidFindEpcInFrame(frame.data(), 0xDA), 0);
  EXPECT_EQ(MidFindEpcInFrame(frame.data(), 0xE0), -1);
  EXPECT_EQ(MidFindEpcInFrame(frame.data(), 0x80), -1);
  EXPECT_EQ(MidFindEpcInFrame(nullptr, 0xDA), -1);
}

TEST(FrameAccessorsTest, FieldsOfAFrame) {
  auto frame = InBuffer("1081abcd 027d01 05ff00 7200");
  EXPECT_EQ(MidGetTid(frame.data()), 0xABCD);
  EXPECT_EQ(MidGetEsv(frame.data()), 0x72);
  // The high half of the ESV gives the kind: 0x72 is 2, 0x62 is 1 and 0x5E is 3. 0x80 belongs to
  // no kind and gives 255.
  EXPECT_EQ(MidGetEsvKind(frame.data()), 2);
  EXPECT_EQ(MidGetSeoj(frame.data()), 0x027D01);
  EXPECT_EQ(MidGetDeoj(frame.data()), 0x05FF00);
  EXPECT_EQ(MidGetDeojInstance(frame.data()), 0);
  // An EOJ has three bytes, so the top byte 0x12 is dropped without an error.
  EXPECT_EQ(MidSetSeoj(frame.data(), 0x12345678), 0);
  EXPECT_EQ(MidGetSeoj(frame.data()), 0x345678);
  EXPECT_EQ(MidSetDeoj(frame.data(), 0x0EF001), 0);
  EXPECT_EQ(MidGetDeoj(frame.data()), 0x0EF001);
  EXPECT_EQ(MidSetDeoj(nullptr, 1), kMidErrArgument);
  frame[10] = 0x62;
  EXPECT_EQ(MidGetEsvKind(frame.data()), 1);
  frame[10] = 0x5E;
  EXPECT_EQ(MidGetEsvKind(frame.data()), 3);
  frame[10] = 0x80;
  EXPECT_EQ(MidGetEsvKind(frame.data()), 255);
  // With a wrong first byte the readers refuse the frame. The failure value depends on the
  // function: 255 for the ESV, its kind and the instance, -1 for the EOJs. MidGetEoj, which reads
  // three bare bytes, gives 0 for null.
  frame[0] = 0x11;
  EXPECT_EQ(MidGetEsv(frame.data()), 255);
  EXPECT_EQ(MidGetEsvKind(frame.data()), 255);
  EXPECT_EQ(MidGetSeoj(frame.data()), -1);
  EXPECT_EQ(MidGetDeoj(frame.data()), -1);
  EXPECT_EQ(MidGetDeojInstance(frame.data()), 255);
  EXPECT_EQ(MidGetTid(nullptr), -1);
  EXPECT_EQ(MidGetEsv(nullptr), 255);
  EXPECT_EQ(MidGetEoj(nullptr), 0u);
  uint8_t eoj[3];
  EXPECT_EQ(MidPutEoj(0x05FF01, eoj), 0);
  EXPECT_EQ(Hex(Bytes(eoj, eoj + 3)), "05ff01");
  EXPECT_EQ(MidGetEoj(eoj), 0x05FF01u);
}

// The return value is the number of bytes converted, 2 numbers of 2 bytes. Converting back must
// restore the bytes, which holds on a host of either byte order.
TEST(ConvertByteOrderTest, SixteenBitNumbersBothWays) {
  const uint8_t wire[] = {0x01, 0x02, 0x03, 0x04};
  uint16_t host[2] = {};
  EXPECT_EQ(
      MidConvertByteOrder(kMidTypeU16, 2, kMidWireToHost, wire, reinterpret_cast<uint8_t*>(host)),
      4);
  EXPECT_EQ(host[0], 0x0102);
  EXPECT_EQ(host[1], 0x0304);
  uint8_t back[4] = {};
  EXPECT_EQ(MidConvertByteOrder(kMidTypeU16, 2, kMidHostToWire,
                                reinterpret_cast<const uint8_t*>(host), back),
            4);
  EXPECT_EQ(Hex(Bytes(back, back + 4)), "01020304");
}

TEST(ConvertByteOrderTest, DateTimePassesUnchanged) {
  const Bytes dateTime = FromHex("07e8021d173b00");
  // The year is not swapped in either direction, so code that reads a date-time must take its high
  // byte first.
  for (const int direction : {kMidHostToWire, kMidWireToHost}) {
    uint8_t out[7] = {};
    EXPECT_EQ(MidConvertByteOrder(kMidTypeDateTime, 1, direction, dateTime.data(), out), 7);
    EXPECT_EQ(Hex(Bytes(out, out + 7)), "07e8021d173b00");
  }
  // Date-time with a value: the date-time as it is, the value swapped.
  const Bytes withValue = FromHex("07e8021d173b00 00000102");
  // 7 bytes of date-time and a 4-byte number, 11 in all.
  uint8_t out[11] = {};
  EXPECT_EQ(MidConvertByteOrder(kMidTypeDateTimeValue, 1, kMidWireToHost, withValue.data(), out),
            11);
  EXPECT_EQ(Hex(Bytes(out, out + 7)), "07e8021d173b00");
  uint32_t value;
  std::memcpy(&value, out + 7, 4);
  EXPECT_EQ(value, 0x102u);
}

TEST(ConvertByteOrderTest, ConvertsInPlace) {
  // One unit byte, then a number of 4 bytes: 00 01 02 7f becomes 0x0001027F. Source and target are
  // the same memory, so a byte must be read before its place is overwritten.
  uint8_t data[] = {0x00, 0x00, 0x01, 0x02, 0x7F};
  EXPECT_EQ(MidConvertByteOrder(kMidTypeUnitValue, 1, kMidWireToHost, data, data), 5);
  uint32_t number;
  std::memcpy(&number, data + 1, 4);
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(number, 0x0001027Fu);
}

// A refusal is reported as 0 bytes converted. That covers an unknown type, a direction that is
// neither of the two, a null pointer and a count of 0.
TEST(ConvertByteOrderTest, RefusesWhatItDoesNotKnow) {
  uint8_t in[kMidEdtSize] = {}, out[kMidEdtSize] = {};
  EXPECT_EQ(MidConvertByteOrder(0x13, 1, kMidWireToHost, in, out), 0);
  EXPECT_EQ(MidConvertByteOrder(kMidTypeU16, 1, 3, in, out), 0);
  EXPECT_EQ(MidConvertByteOrder(kMidTypeU16, 1, 0, in, out), 0);
  EXPECT_EQ(MidConvertByteOrder(kMidTypeU16, 1, kMidWireToHost, nullptr, out), 0);
  EXPECT_EQ(MidConvertByteOrder(kMidTypeU16, 1, kMidWireToHost, in, nullptr), 0);
  EXPECT_EQ(MidConvertByteOrder(kMidTypeU8, 0, kMidWireToHost, in, out), 0);
  // Past a data buffer: refused whole.
  EXPECT_EQ(MidConvertByteOrder(kMidTypeU32, 64, kMidWireToHost, in, out), 0);
  // 63 numbers take 252 bytes and fit; 64 would take 256.
  EXPECT_EQ(MidConvertByteOrder(kMidTypeU32, 63, kMidWireToHost, in, out), 252);
}

struct SizeCase {
  uint8_t type;
  int count;
  int size;
};

TEST(ConvertByteOrderTest, SizesOfTheTypes) {
  // Simple types multiply by the count, so 17 bytes of 0x91 are 17 and two of 0xF1 are 2 * 5 = 10.
  // 0xF4 is a date-time with a number, 7 + 4 = 11, and 0xF6 is the time history with 12 segments,
  // 7 + 12 * 8 = 103. A size of 0 marks a type that is not known.
  const SizeCase cases[] = {
      {0x01, 3, 3},   {0x02, 2, 4},  {0x04, 2, 8},   {0x11, 12, 12}, {0x12, 1, 2},   {0x14, 2, 8},
      {0x91, 17, 17}, {0xF1, 2, 10}, {0xF2, 1, 194}, {0xF3, 1, 8},   {0xF4, 1, 11},  {0xF5, 1, 109},
      {0xF6, 1, 103}, {0xF7, 1, 7},  {0xF8, 1, 242}, {0xF9, 1, 242}, {0xFA, 1, 242}, {0xFB, 1, 242},
      {0xFC, 1, 51},  {0xFD, 1, 3},  {0xFE, 1, 3},   {0x00, 1, 0},   {0x13, 1, 0},   {0xFF, 1, 0},
  };
  for (const SizeCase& c : cases) {
    // The cast is needed because a uint8_t would be printed as a character.
    EXPECT_EQ(MidValueSize(c.type, c.count), c.size) << std::hex << int(c.type);
  }
}

// The target comes first here, the reverse of MidConvertByteOrder, and failure is -1 instead of 0.
// The last argument is a count of elements for numbers, so 2 of 32 bits give 8 bytes, but the PDC
// for the variable layouts: 23 is a history with two segments. 100 numbers of 32 bits would need
// 400 bytes and are refused.
TEST(UnpackValueTest, LengthsByType) {
  uint8_t in[kMidEdtSize] = {}, out[kMidEdtSize] = {};
  EXPECT_EQ(MidUnpackValue(out, in, kMidTypeBytes, 5), 5);
  EXPECT_EQ(MidUnpackValue(out, in, kMidTypeU32, 2), 8);
  EXPECT_EQ(MidUnpackValue(out, in, kMidTypeUnitValue, 1), 5);
  EXPECT_EQ(MidUnpackValue(out, in, kMidTypeDayHistory, 1), 109);
  // Variable layouts are converted whole but as long as their PDC.
  EXPECT_EQ(MidUnpackValue(out, in, kMidTypeTimeHistory, 23), 23);
  EXPECT_EQ(MidUnpackValue(out, in, kMidTypeSeriesU16, 10), 10);
  EXPECT_EQ(MidUnpackValue(out, in, 0x13, 1), -1);
  EXPECT_EQ(MidUnpackValue(out, in, kMidTypeU32, 100), -1);
  EXPECT_EQ(MidUnpackValue(nullptr, in, kMidTypeU8, 1), -1);
}

}  // namespace
}  // namespace velk
