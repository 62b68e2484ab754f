// The engine against libmodbus, an independent Modbus implementation: the requests it frames
// pass libmodbus's server-side checks, and the replies libmodbus makes are judged as expected.

#include <gtest/gtest.h>
#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "devicedef/EngineTestSupport.h"
#include "devicedef/ResponseCondition.h"

namespace velk {
namespace {

using test::EngineDevice;
using test::Frame;

// Runs a real libmodbus server against the engine inside one thread, once with RTU frames and once
// with TCP frames. SetUp joins the two by a socket pair, gives the server 32 holding and 32 input
// registers with known contents, and describes matching frames to the engine. A test builds a
// request, passes it through Exchange, which lets the server check and answer it, and then has the
// same query judge the answer. Effects are checked on both sides: in the server's register mapping
// after a write, and in the controller's recorded values after a read.
struct Protocol {
  const char* name;
  bool tcp;
};

// GoogleTest picks this up by argument-dependent lookup when it prints a parameter. Without it the
// struct would be dumped as raw bytes, including a pointer value that can differ between runs.
void PrintTo(const Protocol& p, std::ostream* os) { *os << p.name; }

// The leading fields of a request. An RTU frame begins with the slave address alone, while TCP
// needs the seven-byte header. `length` must count the bytes from the unit id to the end of the
// frame, so it changes with the request: a read has 1 + 1 + 2 + 2 = 6.
std::string Header(bool tcp, int length) {
  if (!tcp) return R"(<lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>)";
  return R"(<lggrdev:VariableInfo Name="TransactionID" Type="uint16" DefaultValue="1"/>
      <lggrdev:VariableInfo Name="ProtocolID" Type="uint16" DefaultValue="0"/>
      <lggrdev:VariableInfo Name="Length" Type="uint16" DefaultValue=")" +
         std::to_string(length) + R"("/>
      <lggrdev:VariableInfo Name="UnitID" Type="char"/>)";
}

// Only RTU frames end in a CRC; Modbus TCP has no check field of its own, so nothing is added
// there.
std::string Check(bool tcp) {
  return tcp ? "" : R"(<lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/>)";
}

// Each test gets its own server, registers and engine device, so a register written in one test is
// back at its starting value in the next.
class ModbusPeerTest : public ::testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    const bool tcp = GetParam().tcp;
    // fds_[0] is the engine's end and fds_[1] the server's. An assertion that fails in SetUp still
    // leads to TearDown, which is why the members start as -1 and null.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // The address, port and serial device are never opened: no connect or listen follows, and
    // modbus_set_socket supplies the descriptor instead. The context only selects the framing
    // rules.
    server_ =
        tcp ? modbus_new_tcp("127.0.0.1", 1502) : modbus_new_rtu("/dev/null", 115200, 'E', 8, 1);
    ASSERT_NE(server_, nullptr);
    modbus_set_slave(server_, 1);
    modbus_set_socket(server_, fds_[1]);
    mapping_ = modbus_mapping_new(0, 0, 32, 32);
    ASSERT_NE(mapping_, nullptr);
    // The two tables start from different bases, so a read of the wrong table shows in the values:
    // register 4 holds 1004 as a holding register and 2004 as an input register.
    for (int i = 0; i < 32; ++i) {
      mapping_->tab_registers[i] = static_cast<uint16_t>(1000 + i);
      mapping_->tab_input_registers[i] = static_cast<uint16_t>(2000 + i);
    }

    // device_ is constructed as RTU, so the mode is set for the parameter before any frame is
    // described.
    device_.operation.SetRS485Mode(tcp ? "ModbusTCP" : "ModbusRTU");
    // Both addresses must equal the one given to modbus_set_slave. In RTU mode libmodbus ignores a
    // request for another slave, and Exchange would get no answer.
    device_.controller.slave_address = 1;
    device_.controller.unit_id = 1;
    device_.AddQueryInfo(R"(<lggrdev:QueryInfo Name="read" QueryId="1">)" + Header(tcp, 6) +
                         R"(<lggrdev:VariableInfo Name="Function" Type="char"/>
        <lggrdev:VariableInfo Name="Address" Type="uint16"/>
        <lggrdev:VariableInfo Name="Number" Type="uint16"/>)" +
                         Check(tcp) + "</lggrdev:QueryInfo>");
    device_.AddQueryInfo(R"(<lggrdev:QueryInfo Name="write" QueryId="2">)" + Header(tcp, 6) +
                         R"(<lggrdev:VariableInfo Name="Function" Type="char"/>
        <lggrdev:VariableInfo Name="Address" Type="uint16"/>
        <lggrdev:VariableInfo Name="WriteData" Type="uint16"/>)" +
                         Check(tcp) + "</lggrdev:QueryInfo>");
    // Length 11 is unit id 1, function 1, address 2, number 2, byte count 1 and two registers of 2
    // bytes. Adding another data field means raising it too.
    device_.AddQueryInfo(R"(<lggrdev:QueryInfo Name="writes" QueryId="3">)" + Header(tcp, 11) +
                         R"(<lggrdev:VariableInfo Name="Function" Type="char"/>
        <lggrdev:VariableInfo Name="Address" Type="uint16"/>
        <lggrdev:VariableInfo Name="Number" Type="uint16"/>
        <lggrdev:VariableInfo Name="ByteCount" Type="char"/>
        <lggrdev:VariableInfo Name="WriteData" Type="uint16"/>
        <lggrdev:VariableInfo Name="Second" Type="uint16" DefaultValue="0x1234"/>)" +
                         Check(tcp) + "</lggrdev:QueryInfo>");
    const std::string replyHeader =
        tcp ? R"(<lggrdev:VariableInfo Name="TransactionID" Type="uint16"/>
        <lggrdev:VariableInfo Name="ProtocolID" Type="uint16"/>
        <lggrdev:VariableInfo Name="Length" Type="uint16"/>
        <lggrdev:VariableInfo Name="UnitID" Type="char"/>)"
            : R"(<lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>)";
    device_.AddResponseInfo(R"(<lggrdev:ResponseInfo Name="read" ResponseId="1">)" + replyHeader +
                            R"(<lggrdev:VariableInfo Name="Function" Type="char"/>
        <lggrdev:VariableInfo Name="ByteCount" Type="char"/>
        <lggrdev:VariableInfo Name="Data" Type="unknown"/>)" +
                            Check(tcp) + "</lggrdev:ResponseInfo>");
    // Addresses 4 to 6 match the read of three registers from address 4 in ReadRegisters, so each
    // register yields one measured value.
    device_.SetVariables(R"(<lggrdev:Variables>
        <lggrdev:VariableInfo Name="A" Type="uint16" Address="4" MeasurementId="101"/>
        <lggrdev:VariableInfo Name="B" Type="uint16" Address="5" MeasurementId="102"/>
        <lggrdev:VariableInfo Name="C" Type="uint16" Address="6" MeasurementId="103"/>
      </lggrdev:Variables>)");
  }

  // modbus_free releases the context but leaves the socket open, so both ends are closed here.
  void TearDown() override {
    if (mapping_ != nullptr) modbus_mapping_free(mapping_);
    if (server_ != nullptr) modbus_free(server_);
    close(fds_[0]);
    close(fds_[1]);
  }

  // Every operation names response 1, the read layout, even for writes. The write tests expect a
  // normal result all the same.
  std::shared_ptr<Query> MakeQuery(const std::string& attributes) {
    return device_.MakeQuery(R"(<lggrdev:OperationInfo Mode="m" OperationId="1">
        <lggrdev:Query )" + attributes +
                             R"(/>
        <lggrdev:Response><lggrdev:ResponseId>1</lggrdev:ResponseId></lggrdev:Response>
        </lggrdev:OperationInfo>)");
  }

  // Sends the engine's frame to the libmodbus server, lets it answer, and returns the answer.
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& frame) {
    EXPECT_EQ(write(fds_[0], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    // Cleared so that the failure message below cannot show an error left by an earlier call.
    errno = 0;
    // The whole request is already in the socket buffer, so no second thread is needed to play the
    // server.
    const int rc = modbus_receive(server_, query);
    EXPECT_GT(rc, 0) << "libmodbus refused the frame: " << modbus_strerror(errno);
    if (rc <= 0) return {};
    EXPECT_GT(modbus_reply(server_, query, rc, mapping_), 0);
    std::vector<uint8_t> reply(512);
    // modbus_reply has already sent its answer when it returns, so the bytes are waiting.
    // MSG_DONTWAIT makes a missing answer an empty vector rather than a hang.
    const ssize_t n = recv(fds_[0], reply.data(), reply.size(), MSG_DONTWAIT);
    reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return reply;
  }

  int fds_[2] = {-1, -1};
  modbus_t* server_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  EngineDevice device_{"ModbusRTU", ""};
};

TEST_P(ModbusPeerTest, ReadRegisters) {
  for (auto [function, base] : std::vector<std::pair<int, int>>{{3, 1000}, {4, 2000}}) {
    auto query = MakeQuery(R"(QueryId="1" Function=")" + std::to_string(function) +
                           R"(" Address="4" Number="3")");
    const auto reply = Exchange(Frame(*query->BuildRequest(device_.controller)));
    ASSERT_FALSE(reply.empty()) << function;
    auto result =
        query->JudgeResponse(device_.controller, reply.data(), static_cast<int32_t>(reply.size()));
    ASSERT_NE(result, nullptr) << function;
    EXPECT_TRUE(result->IsNormal()) << function;
    // The controller is shared by both rounds of the loop; without this the second round would
    // find six values instead of three.
    device_.controller.values.clear();
    device_.operation.GetVariables()->Measure(device_.controller, result->GetResponseData(),
                                              result->GetResponseLength(),
                                              result->GetStartAddress(), true);
    ASSERT_EQ(device_.controller.values.size(), 3u) << function;
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(device_.controller.values[i].value, base + 4 + i) << function;
    }
  }
}

TEST_P(ModbusPeerTest, WriteSingleRegister) {
  auto query = MakeQuery(R"(QueryId="2" Function="6" Address="7" WriteData="4321")");
  const auto reply = Exchange(Frame(*query->BuildRequest(device_.controller)));
  EXPECT_EQ(mapping_->tab_registers[7], 4321);
  auto result =
      query->JudgeResponse(device_.controller, reply.data(), static_cast<int32_t>(reply.size()));
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsNormal());
}

TEST_P(ModbusPeerTest, WriteMultipleRegisters) {
  auto query = MakeQuery(R"(QueryId="3" Function="16" Address="9" Number="2" WriteData="77")");
  const auto reply = Exchange(Frame(*query->BuildRequest(device_.controller)));
  EXPECT_EQ(mapping_->tab_registers[9], 77);
  // The second register comes from the DefaultValue of the "Second" field, as the query attributes
  // give only one WriteData.
  EXPECT_EQ(mapping_->tab_registers[10], 0x1234);
  auto result =
      query->JudgeResponse(device_.controller, reply.data(), static_cast<int32_t>(reply.size()));
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsNormal());
}

TEST_P(ModbusPeerTest, ExceptionReplyIsADeviceException) {
  ScopedLogCapture capture;
  // Registers beyond the mapping: libmodbus answers "illegal data address".
  auto read = MakeQuery(R"(QueryId="1" Function="3" Address="30" Number="5")");
  auto reply = Exchange(Frame(*read->BuildRequest(device_.controller)));
  auto result =
      read->JudgeResponse(device_.controller, reply.data(), static_cast<int32_t>(reply.size()));
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsParseError());
  // 0x83 is function 3 with the high bit set, the Modbus mark of an exception. The read wants
  // registers 30 to 34, but the mapping ends at 31.
  EXPECT_TRUE(capture->ContainsText("device exception. function:0x83 exception code:2"));

  auto write = MakeQuery(R"(QueryId="2" Function="6" Address="40" WriteData="1")");
  reply = Exchange(Frame(*write->BuildRequest(device_.controller)));
  result =
      write->JudgeResponse(device_.controller, reply.data(), static_cast<int32_t>(reply.size()));
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsParseError());
}

INSTANTIATE_TEST_SUITE_P(Protocols, ModbusPeerTest,
                         ::testing::Values(Protocol{"rtu", false}, Protocol{"tcp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk
