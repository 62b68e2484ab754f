// The engine's share of one poll: build an FC3 request for 10 registers and judge its reply.
// bus_pct sets that CPU time against the exchange's bus time at 115200 baud 8E1: 33 characters
// of 11 bits plus two 1.75 ms gaps, 6.65 ms. BM_DevicePoll_RtuFc3x10 runs a device controller's
// whole share of one poll (cycle start, request into the block entry, reply record judged by
// the device state) and the fan-out of its ten values into the summary device, the latest-value
// store and the controls of the function modes; its budget is 67 us of CPU per poll
// (us_per_poll). BM_JudgeStatusCodes_Rtu judges a reply and reads its status codes twice (the
// battery controls and the status code store), the codes parsing the reply again (0) or taking
// the parse the judging kept (1).

#include <Poco/DOM/DOMParser.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchRoot.h"
#include "core/CheckSum.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/Query.h"
#include "devicedef/QueryInfo.h"
#include "devicedef/Response.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/ResponseInfo.h"
#include "devicedef/Variables.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LayerSeams.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/MeasurementValueManager.h"
#include "polling/RS485DeviceController.h"
#include "server/SummaryDevice.h"
#include "server/SummaryManager.h"

namespace {

// The 33 characters are the 8-byte RTU request and the 25-byte reply (3 header bytes, 20 data
// bytes, 2 CRC bytes): 363 bits take 3.15 ms, and the gaps add 3.5 ms. The TCP benchmark is set
// against this serial time as well.
constexpr double kBusSeconds = 33.0 * 11.0 / 115200.0 + 2 * 0.00175;

// The fragments use the lggrdev prefix without declaring it, so the declaration is inserted right
// after the root tag's name: "<lggrdev:Variables>" becomes "<lggrdev:Variables
// xmlns:lggrdev=...>". This needs a body that starts with its root tag, with no leading blank or
// XML declaration. Callers dereference the returned temporary, so the node lives only to the end
// of the calling expression.
std::unique_ptr<velk::XmlNode> Parse(const std::string& body) {
  std::string text = body;
  text.insert(text.find_first_of(" >/", 1), " xmlns:lggrdev=\"urn:velk:devicedef\"");
  Poco::XML::DOMParser parser;
  auto document = velk::XmlNode::ParseString(parser, text);
  return std::make_unique<velk::XmlNode>(nullptr, document->documentElement());
}

// Takes the place of a real device controller, so the engine benchmarks time no fan-out: a
// measured value is just added to sum. The fixed slave address and unit id of 1 match the address
// bytes in the replies MakePoll builds.
class Controller : public velk::DeviceOperationInterface {
 public:
  void SetMeasurementValue(const std::string&, const std::string&, int32_t, double value,
                           const std::string&, const std::string&, const std::string&) override {
    sum += value;
  }
  velk::DeviceOperation* GetDeviceOperation() override { return operation; }
  int32_t GetSlaveAddress() override { return 1; }
  int32_t GetUnitId() override { return 1; }
  // Not owned; MakePoll points it at the operation in the same Poll.
  velk::DeviceOperation* operation = nullptr;
  double sum = 0.0;
};

// Holds what one simulated exchange needs. Because controller points at the sibling operation, a
// copied or moved Poll would still refer to the old object; MakePoll therefore builds it on the
// heap and hands out the owning pointer.
struct Poll {
  velk::DeviceOperation operation;
  Controller controller;
  std::shared_ptr<velk::Query> query;
  std::vector<uint8_t> reply;
};

// statusCodes: register 101 (value 2 in the reply) shows a status code.
std::unique_ptr<Poll> MakePoll(bool tcp, bool statusCodes = false) {
  auto poll = std::make_unique<Poll>();
  poll->operation.SetRS485Mode(tcp ? "ModbusTCP" : "ModbusRTU");
  poll->controller.operation = &poll->operation;
  // The TCP header's Length default of 6 counts what follows that field in the request: unit id 1,
  // function 1, address 2 and number 2 bytes. Request and reply layouts share this header.
  const std::string header =
      tcp ? R"(<lggrdev:VariableInfo Name="TransactionID" Type="uint16" DefaultValue="1"/>
            <lggrdev:VariableInfo Name="ProtocolID" Type="uint16" DefaultValue="0"/>
            <lggrdev:VariableInfo Name="Length" Type="uint16" DefaultValue="6"/>
            <lggrdev:VariableInfo Name="UnitID" Type="char"/>)"
          : R"(<lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>)";
  // Only the RTU layouts end in a check field, so the TCP reply below gets no CRC either.
  const std::string check = tcp ? "" : R"(<lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/>)";
  poll->operation.AddQueryInfo(
      velk::QueryInfo::FromXml(*Parse(R"(<lggrdev:QueryInfo Name="r" QueryId="1">)" + header +
                                      R"(<lggrdev:VariableInfo Name="Function" Type="char"/>
                <lggrdev:VariableInfo Name="Address" Type="uint16"/>
                <lggrdev:VariableInfo Name="Number" Type="uint16"/>)" +
                                      check + "</lggrdev:QueryInfo>")));
  std::string replyHeader = header;
  poll->operation.AddResponseInfo(velk::ResponseInfo::FromXml(
      *Parse(R"(<lggrdev:ResponseInfo Name="r" ResponseId="1">)" + replyHeader +
             R"(<lggrdev:VariableInfo Name="Function" Type="char"/>
                <lggrdev:VariableInfo Name="ByteCount" Type="char"/>
                <lggrdev:VariableInfo Name="Data" Type="unknown"/>)" +
             check + "</lggrdev:ResponseInfo>")));
  std::string variables = "<lggrdev:Variables>";
  // V0 to V9 cover registers 100 to 109, exactly the range the query below requests, under
  // measurement ids 101100 to 101109.
  for (int i = 0; i < 10; ++i) {
    variables += R"(<lggrdev:VariableInfo Name="V)" + std::to_string(i) +
                 R"(" Type="uint16" Address=")" + std::to_string(100 + i) + R"(" MeasurementId=")" +
                 std::to_string(101100 + i) + R"("/>)";
  }
  // Off by default, so the plain poll benchmarks do not carry the cost of this extra variable.
  if (statusCodes) {
    variables += R"(<lggrdev:VariableInfo Name="Run" Type="uint16" Address="101" Index="2"
                    StatusCode="RUN" DeviceNumber="1"/>)";
  }
  // State shares register 100 with V0. The reply puts 1 there while the query's error condition
  // compares State with 7, so the condition does not hold and the reply can be judged normal.
  variables += R"(<lggrdev:VariableInfo Name="State" Type="uint16" Address="100" Index="7"
                  ErrCode="E1" ErrLevel="1"/></lggrdev:Variables>)";
  poll->operation.SetVariables(velk::Variables::FromXml(*Parse(variables)));
  // QueryId and ResponseId must match the ids of the layouts added to the operation above.
  poll->query = velk::Query::FromXml(*Parse(R"(<lggrdev:OperationInfo Mode="m" OperationId="1">
      <lggrdev:Query QueryId="1" Function="3" Address="100" Number="10"/>
      <lggrdev:Response><lggrdev:ResponseId>1</lggrdev:ResponseId>
      <lggrdev:Error><lggrdev:Condition><lggrdev:CompareValue>
      <lggrdev:CompareVariableName>State</lggrdev:CompareVariableName>
      <lggrdev:CompareVariableValue>7</lggrdev:CompareVariableValue></lggrdev:CompareValue>
      </lggrdev:Condition></lggrdev:Error></lggrdev:Response></lggrdev:OperationInfo>)"));
  if (tcp) {
    // The length field, 23, counts the unit id, function and byte count plus 20 data bytes; the
    // last three bytes here are those fields: unit 1, function 3, count 20.
    poll->reply = {0, 1, 0, 0, 0, 23, 1, 3, 20};
  } else {
    poll->reply = {1, 3, 20};
  }
  // Registers go high byte first, so registers 100 to 109 hold 1 to 10. Register 101 thus holds 2,
  // the Index of the Run variable.
  for (int i = 0; i < 10; ++i) {
    poll->reply.push_back(0);
    poll->reply.push_back(static_cast<uint8_t>(i + 1));
  }
  if (!tcp) {
    // The CRC covers the 23 bytes from the slave address to the last register, so it is computed
    // once the data is complete and before its own two bytes are appended.
    auto crc =
        velk::CheckSum::Crc16Modbus(poll->reply.data(), static_cast<uint32_t>(poll->reply.size()));
    poll->reply.push_back(crc->data_[0]);
    poll->reply.push_back(crc->data_[1]);
  }
  return poll;
}

// Nothing is sent: the same prepared reply is judged in each iteration. Measure comes last because
// it takes its data, length and start address from the judged result.
void RunPoll(benchmark::State& state, bool tcp) {
  auto poll = MakePoll(tcp);
  bool normal = true;
  for (auto _ : state) {
    auto request = poll->query->BuildRequest(poll->controller);
    auto result = poll->query->JudgeResponse(poll->controller, poll->reply.data(),
                                             static_cast<int32_t>(poll->reply.size()));
    poll->operation.GetVariables()->Measure(poll->controller, result->GetResponseData(),
                                            result->GetResponseLength(), result->GetStartAddress(),
                                            true);
    // A single reply not judged normal leaves the counter at 0, which shows that the timing did
    // not cover the intended path.
    normal = normal && result->IsNormal();
    benchmark::DoNotOptimize(request);
  }
  state.counters["normal"] = normal ? 1 : 0;
  // The rate is iterations times a hundredth of the bus time, divided by the elapsed CPU time;
  // inverting it gives CPU time per poll as a percentage of bus time. A poll of 6.65 us against
  // 6.65 ms shows as 0.1.
  state.counters["bus_pct"] =
      benchmark::Counter(kBusSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void BM_EnginePoll_RtuFc3x10(benchmark::State& state) { RunPoll(state, false); }
void BM_EnginePoll_TcpFc3x10(benchmark::State& state) { RunPoll(state, true); }

BENCHMARK(BM_EnginePoll_RtuFc3x10);
BENCHMARK(BM_EnginePoll_TcpFc3x10);

void BM_JudgeStatusCodes_Rtu(benchmark::State& state) {
  auto poll = MakePoll(false, true);
  const bool keep = state.range(0) != 0;
  const int32_t length = static_cast<int32_t>(poll->reply.size());
  size_t codes = 0;
  for (auto _ : state) {
    // Made anew in each iteration, so a kept parse never carries over from an earlier reply.
    // JudgeResponse has to run first, since the visits below take the parse it left here.
    velk::JudgedReply judged;
    auto result = poll->query->JudgeResponse(poll->controller, poll->reply.data(), length,
                                             keep ? &judged : nullptr);
    for (int pass = 0; pass < 2; ++pass) {
      poll->query->VisitStatusCodes(
          poll->controller, poll->reply.data(), length,
          [&codes](const std::string&, const std::string&) { ++codes; }, keep ? &judged : nullptr);
    }
    benchmark::DoNotOptimize(result);
  }
  // The average per iteration, not the total. Run is the one variable with a status code and it is
  // visited in two passes, so 2 is the expected figure for both arguments.
  state.counters["codes_per_reply"] =
      benchmark::Counter(static_cast<double>(codes), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_JudgeStatusCodes_Rtu)->Arg(0)->Arg(1);

// The top's services in a mode whose controls all take values: fluctuation suppression,
// frequency reserve and battery mode.
class FanOutServices : public velk::DaemonServices {
 public:
  // The three bits are ORed into 56, so one value switches all three modes on together.
  int GetFuncMode() const override { return 8 | 16 | 32; }
};

void BM_DevicePoll_RtuFc3x10(benchmark::State& state) {
  // The controls, summaries and channels wired as the daemon wires them.
  velk::InstallLayerSeams();
  // Has to come before GetDeviceXmlDir below, so that the definition is written under this root.
  velk::bench::UseRootOrTemporary("enginepoll");
  // Static, so the pointer given to Install stays valid after this function returns.
  static FanOutServices services;
  velk::DaemonServices::Install(&services);
  // Values are summarised only while summaries are made.
  velk::SummaryManager::GetInstance()->StartSummary(5);
  auto info = std::make_shared<velk::LoggingInfoDevice>();
  info->address_ = 1;
  info->modbus_address_ = 1;
  info->channel_number_ = 1;
  info->device_key_ = "0101";
  info->error_waiting_time_ = 60000;
  {
    // The definition goes where the daemon reads definitions, under the run's root.
    const std::string dir = velk::FileUtil::GetInstance()->GetDeviceXmlDir();
    std::filesystem::create_directories(dir);
    std::ifstream in(std::string(VELK_BENCH_SOURCE_DIR) +
                     "/tests/fixtures/devicexml/poll_rtu10.xml");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the factory reads it.
    std::ofstream(dir + "/poll_rtu10.xml") << in.rdbuf();
  }
  info->device_operation_ = velk::DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(
      "0101", "poll_rtu10", true);
  if (!info->device_operation_) {
    // Returning before the loop reports the benchmark as failed instead of timing a controller
    // without a definition.
    state.SkipWithError("poll_rtu10.xml did not load");
    return;
  }
  velk::RS485DeviceController controller(1, info);
  velk::MeasurementValueManager::GetInstance()->RegisterDevice(controller.GetMeasurementDevice());
  // The reply record of the ten registers: state 1 (normal), then values.
  std::vector<uint8_t> frame{1, 3, 20};
  for (int i = 0; i < 10; ++i) {
    frame.push_back(0);
    // The first register is the state, 1; the others hold 7, 14 and so on up to 63, so each value
    // fits the low byte.
    frame.push_back(static_cast<uint8_t>(i == 0 ? 1 : i * 7));
  }
  auto crc = velk::CheckSum::Crc16Modbus(frame.data(), static_cast<uint32_t>(frame.size()));
  frame.push_back(crc->data_[0]);
  frame.push_back(crc->data_[1]);
  // The record has a fixed size and is zero-filled: byte 0 holds the frame length, here 25, and
  // the frame starts at byte 3. A length kept in one byte limits a frame to 255 bytes.
  std::vector<uint8_t> record(velk::DeviceComProcessReply::kRecordSize, 0);
  record[0] = static_cast<uint8_t>(frame.size());
  record[2] = 0;
  std::copy(frame.begin(), frame.end(), record.begin() + 3);
  // PutOStream gets only a pointer, so the buffer must have the full entry size.
  uint8_t entry[velk::DeviceComProcessAccessData::kEntrySize] = {};
  bool answered = true;
  for (auto _ : state) {
    // The order is that of a real poll: the cycle starts, the request is written, then the reply
    // is analysed. IsAnsweredThisCycle is asked last, as it speaks of the cycle just begun.
    controller.BeginCycle();
    controller.PutOStream(entry);
    controller.AnalyzeResponseData(record.data(), velk::TimeStamp::Now());
    answered = answered && controller.IsAnsweredThisCycle();
    benchmark::DoNotOptimize(entry);
  }
  velk::SummaryManager::GetInstance()->StopSummary(false);
  // Uninstalled so that the function modes set here do not carry over into a benchmark run later
  // in the same process.
  velk::DaemonServices::Install(nullptr);
  // Every value of the last reply reached the summary and the latest-value store.
  std::vector<std::shared_ptr<velk::MeasurementValue>> latest;
  velk::MeasurementValueManager::GetInstance()->GetDeviceValues("0101", "PCS", latest);
  state.counters["answered"] = answered ? 1 : 0;
  state.counters["summarised"] =
      static_cast<double>(controller.GetSummaryDevice()->GetTable().size());
  state.counters["latest_values"] = static_cast<double>(latest.size());
  // The same inverted rate as bus_pct, with one microsecond as the unit: at 50 us per poll the
  // rate is 0.02 and its inverse 50.
  state.counters["us_per_poll"] = benchmark::Counter(
      1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DevicePoll_RtuFc3x10);

}  // namespace
