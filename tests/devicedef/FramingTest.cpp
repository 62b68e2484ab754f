// Request frames of the three protocols, their check codes, and the walks over replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CheckSum.h"
#include "core/LoggerLog.h"
#include "devicedef/DeviceProtocolUtility.h"
#include "devicedef/EngineTestSupport.h"
#include "devicedef/VariableTestSupport.h"

namespace velk {
namespace {

using test::Bytes;
using test::EngineDevice;
using test::Frame;

// Its address and count appear high byte first in the frames below, as 00 6B and 00 03.
const char kReadOperation[] = R"(<lggrdev:OperationInfo Mode="measure" OperationId="1">
    <lggrdev:Query QueryId="1" Function="3" Address="0x006B" AddressOffset="0" Number="3"/>
    <lggrdev:Response><lggrdev:ResponseId>1</lggrdev:ResponseId></lggrdev:Response>
  </lggrdev:OperationInfo>)";

// The buffer size includes the two count bytes and any unused room, while frame holds only the
// bytes to be sent.
struct RtuFrameCase {
  const char* name;
  const char* check;
  uint32_t buffer_size;
  std::vector<uint8_t> frame;
};

// Lets GoogleTest print a case by its name instead of its raw bytes. It must stay in the namespace
// of RtuFrameCase to be found.
void PrintTo(const RtuFrameCase& c, std::ostream* os) { *os << c.name; }

class RtuFrameTest : public ::testing::TestWithParam<RtuFrameCase> {};

// Builds the same request with each check setting, so only the tail of the frame and the room
// reserved for it may differ.
TEST_P(RtuFrameTest, ReadHoldingRegisters) {
  const RtuFrameCase& c = GetParam();
  EngineDevice device("ModbusRTU", c.check);
  device.AddQueryInfo(test::RtuReadQueryInfo());
  auto query = device.MakeQuery(kReadOperation);
  ASSERT_NE(query, nullptr);
  auto buffer = query->BuildRequest(device.controller);
  ASSERT_NE(buffer, nullptr);
  // The room comes from the declared field widths, not from the bytes written. With "fcc" the
  // frame has 7 bytes, yet the buffer is still 2 + 8 = 10 because ErrorCheck is declared as
  // uint16. With "None" that field takes no room, which leaves 2 + 6 = 8.
  EXPECT_EQ(buffer->size_, c.buffer_size);
  EXPECT_EQ(Frame(*buffer), c.frame);
  // Bytes beyond the count stay zero.
  for (uint32_t i = 2 + static_cast<uint32_t>(c.frame.size()); i < buffer->size_; ++i) {
    EXPECT_EQ(buffer->data_[i], 0) << i;
  }
}

// An empty setting gives the same CRC as "CRC", and "fcs" works in either case. The CRC is sent
// low byte first. The "fcc" code is a single byte, the XOR of the frame: 01 ^ 03 ^ 00 ^ 6B ^ 00 ^
// 03 = 6A. The case names become part of the test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CheckCodes, RtuFrameTest,
    ::testing::Values(
        RtuFrameCase{"crc", "", 10, Bytes({0x01, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x74, 0x17})},
        RtuFrameCase{"crc_named", "CRC", 10,
                     Bytes({0x01, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x74, 0x17})},
        RtuFrameCase{"fcs", "fcs", 10, Bytes({0x01, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x18, 0xF0})},
        RtuFrameCase{"fcs_upper", "FCS", 10,
                     Bytes({0x01, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x18, 0xF0})},
        RtuFrameCase{"fcc", "fcc", 10, Bytes({0x01, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x6A})},
        RtuFrameCase{"none", "None", 8, Bytes({0x01, 0x03, 0x00, 0x6B, 0x00, 0x03})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramingTest, CountPrefixOfFc3) {
  EngineDevice device("ModbusRTU", "");
  device.AddQueryInfo(test::RtuReadQueryInfo());
  auto buffer = device.MakeQuery(kReadOperation)->BuildRequest(device.controller);
  // The eight frame bytes are counted without the prefix itself, and the low byte comes first.
  EXPECT_EQ(buffer->data_[0], 0x08);
  EXPECT_EQ(buffer->data_[1], 0x00);
}

TEST(FramingTest, ExpressionNoHexReadsFunctionAsHex) {
  // Only the exact spelling "Hex" makes Function="10" mean 16. With "hex" or no setting it stays
  // decimal.
  for (auto [expression, expected] :
       std::vector<std::pair<const char*, int>>{{"Hex", 16}, {"", 10}, {"hex", 10}}) {
    EngineDevice device("ModbusRTU", "None");
    device.operation.SetExpressionNo(expression);
    device.AddQueryInfo(test::RtuReadQueryInfo());
    auto query = device.MakeQuery(R"(<lggrdev:OperationInfo Mode="m" OperationId="1">
        <lggrdev:Query QueryId="1" Function="10" Address="0" Number="1"/></lggrdev:OperationInfo>)");
    auto frame = Frame(*query->BuildRequest(device.controller));
    // Stops before frame[1] is read when the request came out too short.
    ASSERT_GE(frame.size(), 2u);
    EXPECT_EQ(frame[1], expected) << expression;
  }
}

TEST(FramingTest, SlaveAddressDefaultValueAndUnwrittenFields) {
  const std::string queryInfo = R"(<lggrdev:QueryInfo Name="q" QueryId="1">
      <lggrdev:VariableInfo Name="SlaveAddress" Type="char" DefaultValue="5"/>
      <lggrdev:VariableInfo Name="CurrentUnixTime" Type="int32"/>
      <lggrdev:VariableInfo Name="Skipped" Type="int16" DefaultValue="none"/>
      <lggrdev:VariableInfo Name="Constant" Type="int16" DefaultValue="0x0A0B"/>
      <lggrdev:VariableInfo Name="ByteCount" Type="char"/>
    </lggrdev:QueryInfo>)";
  // The field's default replaces a non-zero slave address, so 3 becomes 5, but address 0 is sent
  // as it is.
  for (auto [address, expected] : std::vector<std::pair<int, int>>{{3, 5}, {0, 0}}) {
    // This protocol adds no check code, so the frame holds nothing but the fields under test.
    EngineDevice device("ModbusTCP", "");
    device.controller.slave_address = address;
    device.AddQueryInfo(queryInfo);
    auto query = device.MakeQuery(R"(<lggrdev:OperationInfo Mode="m" OperationId="1">
        <lggrdev:Query QueryId="1" Function="3" Number="4"/></lggrdev:OperationInfo>)");
    auto buffer = query->BuildRequest(device.controller);
    // 1 + 4 (unix time, not written) + 2 + 1 bytes of room; "none" takes none.
    EXPECT_EQ(buffer->size_, 10u);
    // The unwritten time field leaves no gap: the constant follows the address directly and the
    // four spare bytes end up at the end. ByteCount is worked out from the query as two bytes for
    // each register, 4 x 2 = 8.
    EXPECT_EQ(Frame(*buffer), Bytes({expected, 0x0A, 0x0B, 0x08}));
  }
}

TEST(FramingTest, ModbusTcpFrameHasNoCheckCode) {
  EngineDevice device("ModbusTCP", "");
  // The unit id comes from the controller, since UnitID has no default in the definition.
  device.controller.unit_id = 17;
  device.AddQueryInfo(test::TcpReadQueryInfo());
  auto buffer = device.MakeQuery(kReadOperation)->BuildRequest(device.controller);
  EXPECT_EQ(Frame(*buffer),
            Bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 17, 0x03, 0x00, 0x6B, 0x00, 0x03}));
}

TEST(FramingTest, UnknownProtocolAndMissingQueryInfo) {
  EngineDevice device("Modbus", "");
  device.AddQueryInfo(test::RtuReadQueryInfo());
  auto query = device.MakeQuery(kReadOperation);
  // A request that cannot be built gives a buffer of size 0, not a null pointer, so callers have
  // to look at size_. A query id without a definition ends the same way below.
  EXPECT_EQ(query->BuildRequest(device.controller)->size_, 0u);
  EngineDevice empty("ModbusRTU", "");
  EXPECT_EQ(empty.MakeQuery(kReadOperation)->BuildRequest(empty.controller)->size_, 0u);
  // Here the result is null, not a ParsedResponse with its error flag set, so a caller must test
  // the pointer before it reads the flag.
  EXPECT_EQ(DeviceProtocolUtility::ParseResponse(device.controller, "ascii", "", nullptr, 0, {}, 0),
            nullptr);
}

// The code is kept as text because some check types give one raw byte and others two hex digits.
struct AsciiCodeCase {
  const char* check;
  std::string code;
};

// The plain sum of all six bytes is FC, which BCC-3 and BCC-5 give for this frame. BCC-2 leaves
// out the first byte: FC - 02 = FA. BCC-1 and BCC-4 both XOR the bytes after the first, 30 ^ 31 ^
// 52 ^ 44 ^ 03 = 14, but BCC-1 gives it as one raw byte and BCC-4 as two characters. Names match
// in either case, and an unknown one gives an empty code.
TEST(FramingTest, AsciiCheckCodes) {
  const auto frame = Bytes({0x02, 0x30, 0x31, 0x52, 0x44, 0x03});
  for (const AsciiCodeCase& c :
       {AsciiCodeCase{"BCC-1", "\x14"}, AsciiCodeCase{"BCC-2", "FA"}, AsciiCodeCase{"bcc-3", "FC"},
        AsciiCodeCase{"BCC-4", "14"}, AsciiCodeCase{"BCC-5", "FC"}, AsciiCodeCase{"BCC-9", ""}}) {
    EXPECT_EQ(DeviceProtocolASCII::CheckCode(frame.data(), 6, c.check), c.code) << c.check;
  }
}

// The hexBinary2 defaults are sent as their two characters, so "01" becomes 30 31 and not a single
// byte 1. ErrorCheck has no default, because its content depends on the finished bytes before it.
const char kAsciiQueryInfo[] = R"(<lggrdev:QueryInfo Name="q" QueryId="1">
    <lggrdev:VariableInfo Name="STX" Type="char" DefaultValue="2"/>
    <lggrdev:VariableInfo Name="Station" Type="hexBinary2" DefaultValue="01"/>
    <lggrdev:VariableInfo Name="Command" Type="hexBinary2" DefaultValue="RD"/>
    <lggrdev:VariableInfo Name="ETX" Type="char" DefaultValue="3"/>
    <lggrdev:VariableInfo Name="ErrorCheck" Type="hexBinary2"/>
  </lggrdev:QueryInfo>)";

TEST(FramingTest, AsciiRequestCarriesItsCheckCode) {
  // The codes are those of AsciiCheckCodes, since the fields produce the same six bytes. An
  // unknown setting sends the frame without a code.
  for (auto [check, code] :
       std::vector<std::pair<const char*, std::vector<uint8_t>>>{{"BCC-2", Bytes({'F', 'A'})},
                                                                 {"BCC-1", Bytes({0x14})},
                                                                 {"BCC-4", Bytes({'1', '4'})},
                                                                 {"other", {}}}) {
    EngineDevice device("ASCII", check);
    device.AddQueryInfo(kAsciiQueryInfo);
    auto query = device.MakeQuery(R"(<lggrdev:OperationInfo Mode="m" OperationId="1">
        <lggrdev:Query QueryId="1" Function="0"/></lggrdev:OperationInfo>)");
    auto buffer = query->BuildRequest(device.controller);
    std::vector<uint8_t> expected = Bytes({0x02, 0x30, 0x31, 0x52, 0x44, 0x03});
    expected.insert(expected.end(), code.begin(), code.end());
    EXPECT_EQ(Frame(*buffer), expected) << check;
    // The room is 2 + 1 + 2 + 2 + 1 + 2 = 10 for each setting, as the code's declared width is
    // reserved even when one byte or none is written.
    EXPECT_EQ(buffer->size_, 10u) << check;
  }
}

// ---- Reply walks ----

class RtuReplyTest : public ::testing::Test {
 protected:
  // Runs one reply through the RTU walk. With fixCrc a matching CRC is appended, so a test can
  // damage another field and know that the check code is not what failed.
  std::shared_ptr<ParsedResponse> Parse(const std::string& check, std::vector<uint8_t> reply,
                                        bool fixCrc, int function = 3) {
    EngineDevice device("ModbusRTU", check);
    device.AddResponseInfo(test::RtuReadResponseInfo());
    if (fixCrc) {
      auto crc = CheckSum::Crc16Modbus(reply.data(), static_cast<uint32_t>(reply.size()));
      reply.push_back(crc->data_[0]);
      reply.push_back(crc->data_[1]);
    }
    // The parsed result points into these bytes, so they are kept in the fixture beyond this call.
    // The next Parse replaces them, after which an earlier result's data must not be read.
    reply_ = reply;
    ExpectedReply expected;
    expected.function_code = function;
    return DeviceProtocolUtility::ParseResponse(
        device.controller, "ModbusRTU", check, reply_.data(), static_cast<int32_t>(reply_.size()),
        device.operation.GetResponseInfo(1)->GetVariables(), 0x6B, expected);
  }
  std::vector<uint8_t> reply_;
  ScopedLogCapture capture_;
};

TEST_F(RtuReplyTest, GoodReplyGivesItsData) {
  auto parsed = Parse("", Bytes({0x01, 0x03, 0x06, 0, 1, 0, 2, 0, 3}), true);
  ASSERT_NE(parsed, nullptr);
  EXPECT_FALSE(parsed->error);
  // The data starts behind slave address, function and byte count. The frame length also covers
  // those three bytes and the CRC: 3 + 6 + 2 = 11.
  EXPECT_EQ(parsed->data, reply_.data() + 3);
  EXPECT_EQ(parsed->data_length, 6);
  EXPECT_EQ(parsed->frame_length, 11);
}

TEST_F(RtuReplyTest, SwappedCrcIsAnError) {
  auto reply = Bytes({0x01, 0x03, 0x02, 0x00, 0x07});
  auto crc = CheckSum::Crc16Modbus(reply.data(), 5);
  // The correct order is data_[0] first, as Parse appends it. Passing false for fixCrc keeps Parse
  // from adding a second, valid code.
  reply.push_back(crc->data_[1]);
  reply.push_back(crc->data_[0]);
  auto parsed = Parse("", reply, false);
  EXPECT_TRUE(parsed->error);
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "DevPcModRTU", "[1] Err chk not match."));
  // With "None" no RTU reply is flagged.
  EXPECT_FALSE(Parse("None", reply, false)->error);
}

TEST_F(RtuReplyTest, ZeroByteCountGivesNoData) {
  // The byte count decides and not the bytes present: two more bytes follow the zero count, but no
  // data is reported. A caller must be ready for the null pointer.
  auto parsed = Parse("", Bytes({0x01, 0x03, 0x00, 0x00, 0x07}), true);
  EXPECT_EQ(parsed->data, nullptr);
  EXPECT_EQ(parsed->data_length, 0);
}

TEST_F(RtuReplyTest, FailedReplies) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    bool fix_crc;
  };
  // Cases marked true carry a valid CRC, so they fail only for the reason in their name. The count
  // 0x40 asks for 64 bytes where two follow, and 0xFF would be -1 if it were read as a signed
  // byte. The last case has no bytes at all.
  const Case cases[] = {
      {"other slave", Bytes({0x02, 0x03, 0x02, 0x00, 0x07}), true},
      {"byte count beyond the reply", Bytes({0x01, 0x03, 0x40, 0x00, 0x07}), true},
      {"negative-looking count", Bytes({0x01, 0x03, 0xFF, 0x00}), false},
      {"no check code", Bytes({0x01, 0x03, 0x02, 0x00, 0x07}), false},
      {"half a check code", Bytes({0x01, 0x03, 0x02, 0x00, 0x07, 0x12}), false},
      {"other function", Bytes({0x01, 0x04, 0x02, 0x00, 0x07}), true},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    auto parsed = Parse("", c.reply, c.fix_crc);
    // A reply that fails still gives a result object, even when it is empty, so the error flag is
    // what tells failure.
    ASSERT_NE(parsed, nullptr) << c.name;
    EXPECT_TRUE(parsed->error) << c.name;
  }
}

TEST_F(RtuReplyTest, ExceptionReplyIsADeviceException) {
  // An exception reply sets the top bit of the function, 0x03 | 0x80 = 0x83, and carries the
  // exception code where a byte count would stand. It must be recognised before that byte is taken
  // as a length.
  auto parsed = Parse("", Bytes({0x01, 0x83, 0x02}), true);
  EXPECT_TRUE(parsed->error);
  EXPECT_TRUE(parsed->device_exception);
  EXPECT_EQ(parsed->exception_code, 2);
  EXPECT_TRUE(capture_->ContainsText("device exception. function:0x83 exception code:2"));
  EXPECT_FALSE(capture_->ContainsText("Err chk not match."));
}

TEST(TcpReplyTest, UnitIdAndFunctionAreCompared) {
  EngineDevice device("ModbusTCP", "");
  device.controller.unit_id = 1;
  device.AddResponseInfo(test::TcpReadResponseInfo());
  const auto& variables = device.operation.GetResponseInfo(1)->GetVariables();
  ExpectedReply expected;
  expected.function_code = 3;
  // Each call has its own copy of the reply, which ends when the call returns. The checks below
  // therefore use only flags and lengths, not the bytes behind data.
  auto parse = [&](std::vector<uint8_t> reply) {
    return DeviceProtocolUtility::ParseResponse(device.controller, "ModbusTCP", "", reply.data(),
                                                static_cast<int32_t>(reply.size()), variables, 0,
                                                expected);
  };
  // The length field of 5 covers unit id, function, byte count and two data bytes. In the
  // exception reply it is 3, for unit id, function and exception code.
  auto good = parse(Bytes({0, 1, 0, 0, 0, 5, 1, 3, 2, 0, 9}));
  EXPECT_FALSE(good->error);
  EXPECT_EQ(good->data_length, 2);
  // Only the unit id differs from the good reply here, and only the function in the next line.
  EXPECT_TRUE(parse(Bytes({0, 1, 0, 0, 0, 5, 2, 3, 2, 0, 9}))->error);
  EXPECT_TRUE(parse(Bytes({0, 1, 0, 0, 0, 5, 1, 4, 2, 0, 9}))->error);
  auto exception = parse(Bytes({0, 1, 0, 0, 0, 3, 1, 0x83, 2}));
  EXPECT_TRUE(exception->error);
  EXPECT_TRUE(exception->device_exception);
}

// ---- ASCII replies ----

class AsciiReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.controller.slave_address = 1;
    // The addresses 100 and 101 belong with the start address 100 that Parse passes on: reply
    // fields are stored by address, not by name.
    device_.SetVariables(R"(<lggrdev:Variables>
        <lggrdev:VariableInfo Name="Power" Type="string" Number="2" Address="100"/>
        <lggrdev:VariableInfo Name="Status" Type="hexBinary2" Address="101"/>
      </lggrdev:Variables>)");
  }
  // Frames the body with STX, station "01", ETX and a matching check code, then runs the ASCII
  // walk. The code comes from CheckCode itself, so these tests show that building and verifying
  // agree, while the fixed values are tested in AsciiCheckCodes.
  std::shared_ptr<ParsedResponse> Parse(const std::string& check, const std::string& dataType,
                                        const std::string& body) {
    const std::string info = R"(<lggrdev:ResponseInfo Name="r" ResponseId="1">
        <lggrdev:VariableInfo Name="STX" Type="hexBinary"/>
        <lggrdev:VariableInfo Name="SlaveAddress" Type="hexBinary2"/>
        <lggrdev:VariableInfo Name="Data" Type=")" +
                             dataType + R"("/>
        <lggrdev:VariableInfo Name="ETX" Type="hexBinary"/>
        <lggrdev:VariableInfo Name="ErrorCheck" Type="hexBinary2"/>
      </lggrdev:ResponseInfo>)";
    // Kept in the fixture because EveryCheckCodeVerifies uses the same layout again after Parse
    // has returned.
    variables_ = ResponseInfo::FromXml(*test::ParseXml(info))->GetVariables();
    // The literal is split after "\x02" because a hex escape takes in all the hex digits that
    // follow, and "01" would become part of it.
    std::string frame =
        "\x02"
        "01" +
        body + "\x03";
    const std::string code = DeviceProtocolASCII::CheckCode(
        reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int32_t>(frame.size()), check);
    reply_ = frame + code;
    return DeviceProtocolUtility::ParseResponse(
        device_.controller, "ASCII", check, reinterpret_cast<const uint8_t*>(reply_.data()),
        static_cast<int32_t>(reply_.size()), variables_, 100);
  }
  // The check given to Parse decides how a reply is verified. Tests with other settings pass while
  // the device itself stays at "BCC-2".
  EngineDevice device_{"ASCII", "BCC-2"};
  VariableList variables_;
  std::string reply_;
  ScopedLogCapture capture_;
};

TEST_F(AsciiReplyTest, CsvFieldsGoToTheirAddresses) {
  // The first field goes to address 100 and the second to 101. With BCC-2 the data part still
  // includes ETX, as the logged text shows, but it does not end up in the last value.
  auto parsed = Parse("BCC-2", "CSV", "12.5,1F");
  ASSERT_NE(parsed, nullptr);
  EXPECT_FALSE(parsed->error);
  Variables* status = device_.operation.GetVariables();
  EXPECT_EQ(status->FindVariable("Power")->GetTextValue(), "12.5");
  EXPECT_EQ(status->FindVariable("Status")->GetTextValue(), "1F");
  EXPECT_TRUE(capture_->Contains(kLogLevelD, "DevPcASCII", "Rcv dat is [12.5,1F\\x03]"));
}

TEST_F(AsciiReplyTest, OneCsvFieldTooMany) {
  // Counting from 100, the third field belongs to address 102, which no variable has.
  EXPECT_TRUE(Parse("BCC-2", "CSV", "1,2,3")->error);
  EXPECT_TRUE(capture_->Contains(kLogLevelW, "DevPcASCII", "CSV DevXml VarInf addr is skipped."));
}

TEST_F(AsciiReplyTest, EveryCheckCodeVerifies) {
  for (const char* check : {"BCC-1", "BCC-2", "BCC-3", "BCC-4", "BCC-5"}) {
    auto parsed = Parse(check, "CSV", "7,01");
    EXPECT_FALSE(parsed->error) << check;
    // A changed character fails the check.
    reply_[3] = '9';
    EXPECT_FALSE(DeviceProtocolASCII::VerifyCheckCode(
        reinterpret_cast<const uint8_t*>(reply_.data()), static_cast<int32_t>(reply_.size()), check,
        variables_))
        << check;
  }
}

TEST_F(AsciiReplyTest, FixedWidthFields) {
  // With BCC-3 the data part stops before ETX (with BCC-2 the ETX would be read as a field).
  auto parsed = Parse("BCC-3", "unknown", "12345A");
  ASSERT_NE(parsed, nullptr);
  // The data part ends where the trailer (ETX and the check code) begins.
  EXPECT_EQ(parsed->data_length, 6);
  ASSERT_FALSE(parsed->error);
  Variables* status = device_.operation.GetVariables();
  // A string field is GetSize x 2 / 4 characters wide, a hexBinary2 field four.
  EXPECT_EQ(status->FindVariable("Power")->GetTextValue(), "12");
  EXPECT_EQ(status->FindVariable("Status")->GetTextValue(), "345A");
}

TEST_F(AsciiReplyTest, OtherSlaveAndNegativeDataLength) {
  device_.controller.slave_address = 2;
  // The frame names station 01 while the controller now expects 2. The address is set back
  // afterwards so that it cannot be the cause of the next failure.
  EXPECT_TRUE(Parse("BCC-2", "CSV", "1,2")->error);
  device_.controller.slave_address = 1;
  // A reply shorter than its trailer leaves no room for data.
  const std::string info = R"(<lggrdev:ResponseInfo Name="r" ResponseId="1">
      <lggrdev:VariableInfo Name="Data" Type="CSV"/>
      <lggrdev:VariableInfo Name="Pad" Type="hexBinary4"/>
      <lggrdev:VariableInfo Name="ErrorCheck" Type="hexBinary"/>
    </lggrdev:ResponseInfo>)";
  auto variables = ResponseInfo::FromXml(*test::ParseXml(info))->GetVariables();
  // Two bytes are fewer than Pad and ErrorCheck need together, so the length left for Data falls
  // below zero. That has to end as an error with no data pointer.
  const std::string reply = std::string("\x30") + static_cast<char>(0x30);
  auto parsed = DeviceProtocolUtility::ParseResponse(device_.controller, "ASCII", "BCC-1",
                                                     reinterpret_cast<const uint8_t*>(reply.data()),
                                                     2, variables, 100);
  EXPECT_TRUE(parsed->error);
  EXPECT_EQ(parsed->data, nullptr);
}

TEST(EscapeForLogTest, NonPrintableBytesAreEscaped) {
  // The backslash is printable but is escaped too, so an escape in the log cannot be confused with
  // the same characters in the data. The zero byte does not end the text, because the length is
  // passed in.
  const auto bytes = Bytes({'A', 0x0A, 0x00, 0xFF, '\\'});
  EXPECT_EQ(DeviceProtocolUtility::EscapeForLog(bytes.data(), 5), "A\\x0a\\x00\\xff\\x5c");
}

}  // namespace
}  // namespace velk
