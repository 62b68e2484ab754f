// The byte layout of the communication daemon's request and reply blocks, the port records, the
// result carriers and the write check, on blocks built in memory.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoChannel.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485AccessRequest.h"
#include "polling/RS485ChannelSendCommandRequest.h"
#include "polling/RS485DeviceSetPortParamsUtility.h"
#include "polling/RS485SendCommandRequest.h"
#include "polling/SendDeviceSettingCommandResult.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"

namespace velk {
namespace {

// Reads a little-endian number: BD 10 00 00 is 0x10BD = 4285. The top byte is cast to unsigned
// before the shift, because as a promoted int a value from 0x80 on would be shifted into the sign
// bit.
int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Gives 62 numbers, two per address: the first byte of the record and then that of the entry.
// Address a is found at 2(a - 1) and the index after it, so address 5 is at 8 and 9. The block
// must be of type 1 or 2, since the bytes are read without a null check.
std::vector<int> AddressBytes(DeviceComProcessAccessData& block) {
  std::vector<int> bytes;
  for (int a = 1; a <= 31; ++a) {
    uint8_t* record = block.GetType() == 1 ? block.GetPortRecord(a) : block.GetDeviceRecord(a);
    bytes.push_back(record[0]);
    bytes.push_back(block.GetEntry(a)[0]);
  }
  return bytes;
}

class LinkBlockTest : public ::testing::Test {
 protected:
  // Closes the logs after each test so that none stays open into the next.
  void TearDown() override { test::CloseAllLogs(); }
};

// One baud rate index with the communication type and the block size that must follow from it.
struct LayoutCase {
  const char* name;
  int baud_index;
  int type;
  int size;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class BlockLayoutTest : public LinkBlockTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BlockLayoutTest, SizeTypeAndHeaderFollowTheBaudRateIndex) {
  const LayoutCase& c = GetParam();
  LoggingInfoChannel channel(2, c.baud_index, 1000, "", {});
  ASSERT_EQ(channel.GetCommunicationType(), c.type);
  // The type comes from the channel and not from the case, so the path from baud rate index to
  // block is tested as one.
  DeviceComProcessAccessData block(2, channel.GetCommunicationType());
  // An ASSERT, because the checks below read up to the end of the block and would leave the buffer
  // if the size were wrong.
  ASSERT_EQ(block.GetSize(), c.size);
  // The header holds the total size at 0, a zero at 4, the channel number at 8 and the type as a
  // single byte at 12. All that follows starts out as zero.
  EXPECT_EQ(Int32At(block.GetData()), c.size);
  EXPECT_EQ(Int32At(block.GetData() + 4), 0);
  EXPECT_EQ(Int32At(block.GetData() + 8), 2);
  EXPECT_EQ(block.GetData()[12], c.type);
  for (int i = 13; i < block.GetSize(); ++i) ASSERT_EQ(block.GetData()[i], 0) << i;
  // Records and entries of address 31 end exactly at the block's end.
  EXPECT_EQ(block.GetEntry(31) + 129, block.GetData() + c.size);
  if (c.type == 1) {
    // Port records take 7 bytes each: 69 + 31 * 7 = 286, where the entries begin. With 129 bytes
    // per entry the block ends at 286 + 31 * 129 = 4285.
    EXPECT_EQ(block.GetPortRecord(1), block.GetData() + 69);
    EXPECT_EQ(block.GetPortRecord(31) + 7, block.GetEntry(1));
    EXPECT_EQ(block.GetEntry(1), block.GetData() + 286);
  } else {
    // Device records take 29 bytes each: 68 + 31 * 29 = 967, and 967 + 31 * 129 = 4966. They start
    // one byte earlier than the port records do.
    EXPECT_EQ(block.GetDeviceRecord(1), block.GetData() + 68);
    EXPECT_EQ(block.GetDeviceRecord(31) + 29, block.GetEntry(1));
    EXPECT_EQ(block.GetEntry(1), block.GetData() + 967);
  }
}

// The values lie on both sides of the change of type: indexes 0 to 5 give type 1 and 6 to 255 give
// type 2, with both ends of each range included.
INSTANTIATE_TEST_SUITE_P(
    Link, BlockLayoutTest,
    ::testing::Values(LayoutCase{"Index0", 0, 1, 4285}, LayoutCase{"Index3", 3, 1, 4285},
                      LayoutCase{"Index5", 5, 1, 4285}, LayoutCase{"Index6", 6, 2, 4966},
                      LayoutCase{"Index254", 254, 2, 4966}, LayoutCase{"Index255", 255, 2, 4966}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(LinkBlockTest, UnknownTypeHasNoBlock) {
  // Type 3 gets no buffer at all, so each operation has to cope with null data: SetFrame reports
  // false, SelectAddress does nothing and GetEntry returns null.
  DeviceComProcessAccessData block(1, 3);
  EXPECT_EQ(block.GetData(), nullptr);
  EXPECT_EQ(block.GetSize(), 0);
  const uint8_t request[4] = {2, 0, 1, 2};
  EXPECT_FALSE(block.SetFrame(1, request, 4));
  block.SelectAddress(1);
  EXPECT_EQ(block.GetEntry(1), nullptr);
}

TEST_F(LinkBlockTest, SelectAddressLeavesOnlyThatRecordAndEntry) {
  for (int type : {1, 2}) {
    DeviceComProcessAccessData block(1, type);
    // Address 9 is selected first only to show that selecting 5 clears it again.
    block.SelectAddress(9);
    block.SelectAddress(5);
    std::vector<int> expected(62, 0);
    expected[8] = 5;
    expected[9] = 5;
    EXPECT_EQ(AddressBytes(block), expected) << type;
    // An address outside 1..31 selects nothing and writes nothing outside the block.
    block.SelectAddress(32);
    // The earlier selection of address 5 is gone as well: an address out of range still clears
    // before it selects nothing.
    EXPECT_EQ(AddressBytes(block), std::vector<int>(62, 0));
    block.SelectAddress(0);
    block.SelectAddress(-3);
    EXPECT_EQ(AddressBytes(block), std::vector<int>(62, 0));
  }
}

TEST_F(LinkBlockTest, SetFrameCopiesIntoTheHoldingRecordOnly) {
  DeviceComProcessAccessData block(1, 1);
  // SetFrame looks for a record that already holds the address, so selecting it has to come first.
  block.SelectAddress(4);
  // WithCount puts a two-byte length, low byte first, in front of the frame. An 8-byte RTU frame
  // becomes a 10-byte request.
  const auto request = test::WithCount(test::RtuFrame(4, 3, 0, 2));
  ASSERT_TRUE(block.SetFrame(4, request.data(), static_cast<int>(request.size())));
  EXPECT_EQ(block.GetEntry(4)[0], 4);
  // The entry's first byte is the address; length and frame follow from its second byte on.
  EXPECT_EQ(std::memcmp(block.GetEntry(4) + 1, request.data(), request.size()), 0);

  // No record holds address 6: false, and every address byte is cleared.
  EXPECT_FALSE(block.SetFrame(6, request.data(), static_cast<int>(request.size())));
  EXPECT_EQ(AddressBytes(block), std::vector<int>(62, 0));
}

TEST_F(LinkBlockTest, SetFrameBeyond128BytesChangesNothing) {
  DeviceComProcessAccessData block(1, 1);
  block.SelectAddress(2);
  std::vector<uint8_t> request(129, 0xAB);
  // The snapshot shows that an oversized request is turned down before any clearing. This differs
  // from an unknown address, which costs the block its selection.
  const std::vector<uint8_t> before(block.GetData(), block.GetData() + block.GetSize());
  EXPECT_FALSE(block.SetFrame(2, request.data(), 129));
  EXPECT_EQ(std::vector<uint8_t>(block.GetData(), block.GetData() + block.GetSize()), before);
  // 128 bytes fit exactly: the entry's last byte is the block's next entry's neighbour.
  EXPECT_TRUE(block.SetFrame(2, request.data(), 128));
  // An entry is 1 address byte plus 128 bytes of request, so index 128 is its last. The count
  // inside these bytes matches nothing, yet SetFrame takes them as given; the comparison of count
  // and length shows only in WriteEntry.
  EXPECT_EQ(block.GetEntry(2)[128], 0xAB);
  EXPECT_EQ(block.GetEntry(3)[0], 0);
}

TEST_F(LinkBlockTest, WriteEntryRefusesWhatDoesNotFitAndClearsTheEntry) {
  DeviceComProcessAccessData block(1, 1);
  const auto request = test::WithCount(test::RtuFrame(7, 3, 0, 2));
  // Unlike SetFrame, WriteEntry needs no earlier selection: it sets the address byte of the entry
  // itself.
  ASSERT_TRUE(block.WriteEntry(7, request.data(), static_cast<int>(request.size())));
  EXPECT_EQ(block.GetEntry(7)[0], 7);

  // Too long for the entry: refused, and the old frame is no longer sent.
  std::vector<uint8_t> tooLong(130, 0);
  // The count is true here, 128 bytes after the 2 count bytes, so it is the total of 130 alone
  // that leads to the refusal.
  tooLong[0] = 128;
  EXPECT_FALSE(block.WriteEntry(7, tooLong.data(), static_cast<int>(tooLong.size())));
  EXPECT_EQ(block.GetEntry(7)[0], 0);

  // A count that runs past the bytes given is refused the same way.
  ASSERT_TRUE(block.WriteEntry(7, request.data(), static_cast<int>(request.size())));
  std::vector<uint8_t> lying = request;
  // The request carries an 8-byte frame, so a count of 100 would reach far past its end.
  lying[0] = 100;
  EXPECT_FALSE(block.WriteEntry(7, lying.data(), static_cast<int>(lying.size())));
  EXPECT_EQ(block.GetEntry(7)[0], 0);

  ByteDataHolder holder(200);
  EXPECT_FALSE(block.WriteEntry(7, holder));
  // Addresses 0 and 32 are the nearest ones outside the range 1 to 31.
  EXPECT_FALSE(block.WriteEntry(0, request.data(), static_cast<int>(request.size())));
  EXPECT_FALSE(block.WriteEntry(32, request.data(), static_cast<int>(request.size())));
}

TEST_F(LinkBlockTest, DeviceRecordRefusesAnIpTextTooLong) {
  DeviceComProcessAccessData block(2, 2);
  const auto request = test::WithCount(test::TcpFrame(1, 3, 0, 2));
  ASSERT_TRUE(block.SetDeviceRecord(3, "192.168.100.200", 502, 1, 1000));
  ASSERT_TRUE(block.WriteEntry(3, request.data(), static_cast<int>(request.size())));
  // This pointer goes into the block itself, so the checks after the later calls see their changes
  // through it.
  const uint8_t* record = block.GetDeviceRecord(3);
  EXPECT_EQ(record[0], 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(record + 1), "192.168.100.200");
  // The IP text begins at 1. Behind it come the port in four bytes at 19, the next argument in
  // four bytes at 23 and the last one in two bytes at 27, which completes the 29 bytes.
  EXPECT_EQ(Int32At(record + 19), 502);
  EXPECT_EQ(Int32At(record + 23), 1);
  EXPECT_EQ(record[27] | record[28] << 8, 1000);

  // A text of 18 characters is refused, and the refusal clears both the record and the entry, so
  // the frame written above is no longer selected either.
  EXPECT_FALSE(block.SetDeviceRecord(3, "1234567890.1234567", 502, 1, 1000));
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(block.GetEntry(3)[0], 0);
  // 16 characters still fit with their terminating zero.
  EXPECT_TRUE(block.SetDeviceRecord(3, "1234567890123456", 16001, 2, 500));
  // Sixteen characters fill 1 to 16, so the terminating zero is at 17.
  EXPECT_EQ(record[17], 0);
}

TEST_F(LinkBlockTest, CloneCopiesTheBlockIntoANewObject) {
  DeviceComProcessAccessData block(3, 1);
  block.SelectAddress(2);
  auto clone = block.Clone();
  // Different buffers with equal content: a later change to the clone must not show in the
  // original, which the last check confirms.
  EXPECT_NE(clone->GetData(), block.GetData());
  EXPECT_EQ(std::memcmp(clone->GetData(), block.GetData(), 4285), 0);
  clone->SelectAddress(3);
  EXPECT_EQ(block.GetEntry(2)[0], 2);
}

// Only the three line settings vary. The remaining values reappear as fixed bytes in the packed
// record, so changing one here changes that expectation.
LoggingInfoDevice Device(int16_t dataBits, int16_t stopBits, int16_t parity) {
  LoggingInfoDevice device;
  device.address_ = 6;
  device.data_bits_ = dataBits;
  device.stop_bits_ = stopBits;
  device.parity_ = parity;
  device.timeout_ = 1000;
  device.delimiter_type_ = 2;
  device.delimiter_bytes_ = 0x10;
  device.com_interval_ = 10;
  device.com_interval_unit_ = 0;
  return device;
}

TEST_F(LinkBlockTest, PortRecordPacking) {
  uint8_t record[7] = {};
  // The seven bytes are the address 6, the line settings 0x13, the timeout 1000 = 0x03E8 with its
  // low byte first, delimiter type 2, delimiter bytes 0x10 and the interval 0x7D.
  RS485DeviceSetPortParamsUtility::SetPortParams(record, Device(3, 0, 0));
  EXPECT_EQ(std::vector<uint8_t>(record, record + 7),
            (std::vector<uint8_t>{6, 0x13, 0xE8, 0x03, 2, 0x10, 0x7D}));
  RS485DeviceSetPortParamsUtility::SetPortParams(nullptr, Device(3, 0, 0));

  struct LineCase {
    int16_t data, stop, parity;
    uint8_t line;
  };
  // Data bits go into the low two bits, stop bits into the next two and parity into 0x10 for 0 or
  // 0x30 for 1. So 3, 0, 1 gives 0x03 + 0x30 = 0x33, and 0, 1, 0 gives 0x04 + 0x10 = 0x14. Values
  // outside the known ones add nothing rather than being masked: 7, 9, 9 gives 0.
  for (const LineCase& c : {LineCase{3, 0, 1, 0x33}, LineCase{2, 2, 255, 0x0A},
                            LineCase{0, 1, 0, 0x14}, LineCase{7, 9, 9, 0x00}}) {
    EXPECT_EQ(RS485DeviceSetPortParamsUtility::EncodeLineParams(Device(c.data, c.stop, c.parity)),
              c.line)
        << c.data << "/" << c.stop << "/" << c.parity;
  }
  // The result is one byte, held at 255 above and at 0 for negative input. With unit 0 the results
  // fit a factor of 12.5 with the fraction cut off: 10 gives 125, 3 gives 37, and 1000 would give
  // 12500 and is capped.
  EXPECT_EQ(RS485DeviceSetPortParamsUtility::EncodeComInterval(1200, 1), 255);
  EXPECT_EQ(RS485DeviceSetPortParamsUtility::EncodeComInterval(3, 0), 37);
  EXPECT_EQ(RS485DeviceSetPortParamsUtility::EncodeComInterval(1000, 0), 255);
  EXPECT_EQ(RS485DeviceSetPortParamsUtility::EncodeComInterval(7, 1), 1);
  EXPECT_EQ(RS485DeviceSetPortParamsUtility::EncodeComInterval(-8, 1), 0);
}

// A reply block with the status and the given records (address -> status, frame).
std::vector<uint8_t> Reply(
    int32_t status,
    const std::vector<std::pair<int, std::pair<int, std::vector<uint8_t>>>>& records) {
  // A reply is 68 bytes of header and 31 records of 441 bytes: 68 + 31 * 441 = 13739.
  std::vector<uint8_t> reply(13739, 0);
  reply[64] = static_cast<uint8_t>(status);
  for (const auto& [address, content] : records) {
    // Within a record, bytes 0 and 1 are the length, byte 2 is the receive status and the frame
    // starts at 3. Only the low length byte is set here, so frames must be shorter than 256 bytes;
    // tests that need more write the high byte themselves.
    uint8_t* record = reply.data() + 68 + 441 * (address - 1);
    record[0] = static_cast<uint8_t>(content.second.size());
    record[2] = static_cast<uint8_t>(content.first);
    if (!content.second.empty()) {
      std::memcpy(record + 3, content.second.data(), content.second.size());
    }
  }
  return reply;
}

TEST_F(LinkBlockTest, ReplyRecordLengthIsReadUnsignedAndBounded) {
  auto reply = Reply(0, {{2, {0, {1, 2, 3}}}});
  DeviceComProcessReply::Record record;
  ASSERT_TRUE(DeviceComProcessReply::ReadRecord(reply.data(), 2, &record));
  EXPECT_EQ(record.length, 3);
  // The frame points into the reply and is not a copy, so the reply has to outlive the record.
  EXPECT_EQ(record.frame, reply.data() + 68 + 441 + 3);
  // 0xFFFF would read as -1 if signed; 439 is one byte more than a record holds.
  for (uint16_t length : {439, 0x8000, 0xFFFF}) {
    reply[68 + 441] = static_cast<uint8_t>(length);
    reply[68 + 441 + 1] = static_cast<uint8_t>(length >> 8);
    EXPECT_FALSE(DeviceComProcessReply::ReadRecord(reply.data(), 2, &record)) << length;
  }
  // 438 is the largest length that fits, since 3 + 438 = 441. It is written as 0xB6 and 0x01.
  reply[68 + 441] = 438 & 0xFF;
  reply[68 + 441 + 1] = 438 >> 8;
  EXPECT_TRUE(DeviceComProcessReply::ReadRecord(reply.data(), 2, &record));
  // Addresses on either side of 1 to 31 have no record, and a null reply gives a null record.
  EXPECT_FALSE(DeviceComProcessReply::ReadRecord(reply.data(), 0, &record));
  EXPECT_FALSE(DeviceComProcessReply::ReadRecord(reply.data(), 32, &record));
  EXPECT_EQ(DeviceComProcessReply::GetRecord(nullptr, 1), nullptr);
}

TEST_F(LinkBlockTest, SingleAddressCarrierTakesOnlyAnsweredRecords) {
  struct Case {
    int result;
    int32_t status;
    int receive;
    bool delivered;
  };
  // Three things must hold for delivery: a result of 0, a block status of 0 and an accepted
  // receive status, for which 0 and 3 pass while 4 and 0x80 do not. The last two cases carry a
  // good record and still deliver nothing.
  for (const Case& c : {Case{0, 0, 3, true}, Case{0, 0, 0, true}, Case{0, 0, 4, false},
                        Case{0, 0, 0x80, false}, Case{0, 10, 0, false}, Case{-4, 0, 0, false}}) {
    auto carrier = std::make_shared<RS485SendCommandRequest>(5);
    const auto reply = Reply(c.status, {{5, {c.receive, {5, 3, 2, 0, 1}}}});
    // OnResponse has to run before get, which would otherwise wait for an answer that no other
    // thread supplies.
    carrier->OnResponse(c.result, reply.data());
    auto result = carrier->GetFuture().get();
    EXPECT_EQ(result != nullptr, c.delivered) << c.result << "/" << c.status << "/" << c.receive;
    if (result) {
      // What is delivered is the whole 441-byte record with its length and status, not just the
      // frame. Address 5 starts at 68 + 441 * 4.
      ASSERT_EQ(result->size_, 441u);
      EXPECT_EQ(std::memcmp(result->data_, reply.data() + 68 + 441 * 4, 441), 0);
    }
  }
  // A record whose length cannot be true is no answer, and it is logged.
  {
    ScopedLogCapture log;
    auto garbled = Reply(0, {{5, {0, {5, 3, 2, 0, 1}}}});
    // This sets the high length byte while the low one stays 5, so the length reads 0x8005 =
    // 32773, the number in the log lines below.
    garbled[68 + 441 * 4 + 1] = 0x80;
    auto single = std::make_shared<RS485SendCommandRequest>(5);
    single->OnResponse(0, garbled.data());
    EXPECT_EQ(single->GetFuture().get(), nullptr);
    auto several = std::make_shared<RS485ChannelSendCommandRequest>(std::vector<int>{5});
    several->OnResponse(0, garbled.data());
    // The two carriers report the same failure differently: the single one gives null, the one for
    // several addresses gives a holder that starts with 0.
    EXPECT_EQ(several->GetFuture().get()[0]->data_[0], 0);
    EXPECT_TRUE(log->Contains(kLogLevelW, "485SndCmdReq",
                              "OnResponse record length err. addr:5 len:32773"));
    EXPECT_TRUE(log->Contains(kLogLevelW, "485ChSndCmdReq",
                              "OnResponse record length err. addr:5 len:32773"));
  }
  auto carrier = std::make_shared<RS485SendCommandRequest>(1);
  carrier->OnResponse(0, nullptr);
  EXPECT_EQ(carrier->GetFuture().get(), nullptr);
  // A second answer does not touch the fulfilled promise.
  carrier->OnResponse(0, nullptr);
}

TEST_F(LinkBlockTest, ChannelCarrierStopsAtTheFirstUnansweredAddress) {
  // The results follow the order of this list and not that of the addresses in the reply.
  auto carrier = std::make_shared<RS485ChannelSendCommandRequest>(std::vector<int>{3, 1, 7});
  // Address 1 has the receive status 0x04, which ends the evaluation. Address 7 has a good record
  // but comes later in the list, so its holder stays zero too.
  const auto reply =
      Reply(0, {{3, {0, {3, 6, 0, 1, 0, 2}}}, {1, {0x04, {}}}, {7, {0, {7, 6, 0, 1, 0, 2}}}});
  carrier->OnResponse(0, reply.data());
  const auto result = carrier->GetFuture().get();
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(std::memcmp(result[0]->data_, reply.data() + 68 + 441 * 2, 441), 0);
  const std::vector<uint8_t> zeros(441, 0);
  EXPECT_EQ(std::memcmp(result[1]->data_, zeros.data(), 441), 0);
  EXPECT_EQ(std::memcmp(result[2]->data_, zeros.data(), 441), 0);

  // A block status of 10 voids the good record of address 3. Address 40 has no record at all, and
  // it must still get its zeroed holder without a read outside the reply.
  auto busy = std::make_shared<RS485ChannelSendCommandRequest>(std::vector<int>{3, 40});
  const auto busyReply = Reply(10, {{3, {0, {3, 6}}}});
  busy->OnResponse(0, busyReply.data());
  for (const auto& holder : busy->GetFuture().get()) {
    EXPECT_EQ(std::memcmp(holder->data_, zeros.data(), 441), 0);
  }
}

// The holder is exactly as long as the bytes, which matters where the write check judges the size
// of what was sent.
std::shared_ptr<ByteDataHolder> Holder(const std::vector<uint8_t>& bytes) {
  auto holder = std::make_shared<ByteDataHolder>(static_cast<uint32_t>(bytes.size()));
  std::memcpy(holder->data_, bytes.data(), bytes.size());
  return holder;
}

// A 441-byte reply record holding the frame.
std::shared_ptr<ByteDataHolder> RecordHolder(const std::vector<uint8_t>& frame) {
  // Only the low length byte is written, so the frame must be shorter than 256 bytes.
  auto holder = std::make_shared<ByteDataHolder>(441);
  holder->data_[0] = static_cast<uint8_t>(frame.size());
  std::memcpy(holder->data_ + 3, frame.data(), frame.size());
  return holder;
}

TEST_F(LinkBlockTest, WriteCheckComparesTheEcho) {
  const auto sent = test::WithCount(test::RtuFrame(2, 6, 0x10, 0x1234));
  SendDeviceSettingCommandResult check(Holder(sent), 1);
  // In the request the frame follows the two count bytes, in the reply record it follows two
  // length bytes and the status. Comparison therefore starts at 2 and at 3.
  EXPECT_EQ(check.GetSendComparePosition(), 2);
  EXPECT_EQ(check.GetReceiveComparePosition(), 3);
  EXPECT_TRUE(check.CheckReceivedData(RecordHolder(test::RtuFrame(2, 6, 0x10, 0x1234))));
  // An exception reply returns the function code with its top bit set, 6 becoming 0x86, so it
  // can't pass for an echo. The next line differs from the request only in the written value.
  EXPECT_FALSE(check.CheckReceivedData(RecordHolder(test::WithCrc({2, 0x86, 2}))));
  EXPECT_FALSE(check.CheckReceivedData(RecordHolder(test::RtuFrame(2, 6, 0x10, 0x1235))));
  EXPECT_FALSE(check.CheckReceivedData(nullptr));
  // The echo must lie inside the received frame: bytes past the record's length are no answer.
  auto stale = RecordHolder(test::RtuFrame(2, 6, 0x10, 0x1234));
  // The matching bytes are still in the holder, but a length of 3 ends the frame before the
  // register, so they don't count.
  stale->data_[0] = 3;
  EXPECT_FALSE(check.CheckReceivedData(stale));

  // Function 3 is no write: false without comparing.
  const auto read = test::WithCount(test::RtuFrame(2, 3, 0x10, 1));
  // The reply equals the request here, so the false result comes from the function code alone.
  SendDeviceSettingCommandResult readCheck(Holder(read), 1);
  EXPECT_FALSE(readCheck.CheckReceivedData(RecordHolder(test::RtuFrame(2, 3, 0x10, 1))));

  // Function 16 compares address, function, register and quantity.
  const std::vector<uint8_t> multi =
      test::WithCount(test::WithCrc({2, 0x10, 0x00, 0x10, 0x00, 0x02, 0x04, 0, 1, 0, 2}));
  // The request also carries a byte count and the data, which the reply to function 16 leaves out.
  // The checksums of the two differ for that reason, so the comparison has to end after the
  // quantity.
  SendDeviceSettingCommandResult multiCheck(Holder(multi), 1);
  EXPECT_TRUE(multiCheck.CheckReceivedData(RecordHolder(test::RtuFrame(2, 0x10, 0x10, 2))));
}

TEST_F(LinkBlockTest, WriteCheckPositionsOfModbusTcpFrames) {
  const auto tcp = test::WithCount(test::TcpFrame(1, 6, 0x20, 7));
  for (int type : {1, 2}) {
    // A Modbus TCP frame on a TCP channel, and the same frame carried over a serial channel.
    SendDeviceSettingCommandResult check(Holder(tcp), type);
    // Six bytes of the TCP header come before the unit number, so it is at 2 + 6 = 8 in the
    // request and at 3 + 6 = 9 in the reply. The function code follows at 9 in the request. Both
    // channel types give the same positions, so they depend on the frame and not on the type.
    EXPECT_EQ(check.GetSendComparePosition(), 8) << type;
    EXPECT_EQ(check.GetReceiveComparePosition(), 9) << type;
    EXPECT_EQ(check.GetSendFunctionPosition(), 9) << type;
    EXPECT_TRUE(check.CheckReceivedData(RecordHolder(test::TcpFrame(1, 6, 0x20, 7)))) << type;
    EXPECT_FALSE(check.CheckReceivedData(RecordHolder({0, 1, 0, 0, 0, 3, 1, 0x86, 2}))) << type;
  }
  // Too short to hold a function code at the TCP position.
  SendDeviceSettingCommandResult shortCheck(Holder({4, 0, 0, 1, 0, 0}), 2);
  // The function code would be at index 9, but the request has only 6 bytes. The check must stop
  // on the size before it reads there, and it logs both sizes.
  ScopedLogCapture log;
  EXPECT_FALSE(shortCheck.CheckReceivedData(RecordHolder({1})));
  EXPECT_TRUE(log->ContainsText("CheckReceivedData size err snd:6, rcv:441"));
}

TEST_F(LinkBlockTest, RequestLogNamesFramesAndBroadcasts) {
  ScopedLogCapture log;
  DeviceComProcessAccessData block(2, 1);
  const auto unicast = test::WithCount({0x03, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x28});
  const auto broadcast = test::WithCount({0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0xD8, 0x1B});
  // The entry gives the address shown in the log, so the broadcast frame, whose own first byte is
  // 0, still appears as 09.
  block.WriteEntry(3, unicast.data(), static_cast<int>(unicast.size()));
  block.WriteEntry(9, broadcast.data(), static_cast<int>(broadcast.size()));
  test::ReplyCatcher catcher;
  // AutoPtr takes over the reference that the new request starts with, so nothing here releases it
  // by hand.
  Poco::AutoPtr<RS485AccessRequest> request(new RS485AccessRequest(&catcher));
  request->SetData(block.GetData(), block.GetSize());
  // Entry 3 has operation id 12, which is printed in brackets. Entry 9 has id 0 and is printed
  // with a dash.
  request->SetOperationIdMap({{3, 12}, {9, 0}});
  request->DumpRequest();
  // The logged text begins with the two count bytes, 0800 for 8, followed by the frame; the
  // address byte of the entry is not part of it.
  EXPECT_TRUE(
      log->Contains(kLogLevelD, "485AcReq",
                    "<C2:03> PutOStream [12][080003030000000184" + std::string("28") + "]"));
  EXPECT_TRUE(
      log->Contains(kLogLevelD, "485AcReq",
                    "<C2:09> PutOStreamForBc [-][08000006000100" + std::string("00d81b") + "]"));
}

}  // namespace
}  // namespace velk
