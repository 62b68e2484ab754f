// Feeds device replies to the three protocol parsers and to the judging of a response: no read
// may leave the received bytes, and nothing may throw to the caller.

#include <Poco/DOM/DOMParser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/Query.h"
#include "devicedef/QueryInfo.h"
#include "devicedef/ResponseCondition.h"
#include "devicedef/ResponseInfo.h"
#include "devicedef/Variables.h"

namespace {

std::unique_ptr<velk::XmlNode> Parse(const std::string& body) {
  std::string text = body;
  // Declares the prefix on the root element so the snippets can omit it. The search starts at 1 to
  // pass the '<': in "<lggrdev:Variables>" it stops at the '>' at index 18, and the declaration
  // goes in there. A body with none of the three characters would make insert throw.
  text.insert(text.find_first_of(" >/", 1), " xmlns:lggrdev=\"urn:velk:devicedef\"");
  Poco::XML::DOMParser parser;
  auto document = velk::XmlNode::ParseString(parser, text);
  return std::make_unique<velk::XmlNode>(nullptr, document->documentElement());
}

// Reports slave 1 and unit 1 for every device. The operation pointer is borrowed and stays null
// until MakeDevice sets it.
class Controller : public velk::DeviceOperationInterface {
 public:
  velk::DeviceOperation* GetDeviceOperation() override { return operation; }
  int32_t GetSlaveAddress() override { return 1; }
  int32_t GetUnitId() override { return 1; }
  velk::DeviceOperation* operation = nullptr;
};

// The controller points at the operation beside it, so a Device must not be copied or moved; it is
// kept on the heap behind a unique_ptr.
struct Device {
  velk::DeviceOperation operation;
  Controller controller;
  std::shared_ptr<velk::Query> read;
  std::shared_ptr<velk::Query> write;
};

// Builds a device whose definitions differ only in protocol, error check and the type of the Data
// field, CSV or unknown.
std::unique_ptr<Device> MakeDevice(const char* protocol, const char* check, bool csv) {
  auto device = std::make_unique<Device>();
  device->operation.SetRS485Mode(protocol);
  device->operation.SetErrorCheck(check);
  device->controller.operation = &device->operation;
  // The parsed node is a temporary that lives until the end of this statement, long enough for
  // FromXml to read it.
  device->operation.AddQueryInfo(velk::QueryInfo::FromXml(*Parse(
      R"(<lggrdev:QueryInfo Name="w" QueryId="2">
         <lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>
         <lggrdev:VariableInfo Name="Function" Type="char"/>
         <lggrdev:VariableInfo Name="Address" Type="uint16"/>
         <lggrdev:VariableInfo Name="WriteData" Type="uint16"/>
         <lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/></lggrdev:QueryInfo>)")));
  device->operation.AddResponseInfo(velk::ResponseInfo::FromXml(
      *Parse(std::string(R"(<lggrdev:ResponseInfo Name="r" ResponseId="1">
         <lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>
         <lggrdev:VariableInfo Name="Function" Type="char"/>
         <lggrdev:VariableInfo Name="ByteCount" Type="char"/>
         <lggrdev:VariableInfo Name="Data" Type=")") +
             (csv ? "CSV" : "unknown") + R"("/>
         <lggrdev:VariableInfo Name="ErrorCheck" Type="hexBinary2"/></lggrdev:ResponseInfo>)")));
  // Addresses 0 to 3 lie within the read query's four from address 0. S is the variable the
  // response condition compares with OK.
  device->operation.SetVariables(velk::Variables::FromXml(*Parse(
      R"(<lggrdev:Variables>
         <lggrdev:VariableInfo Name="S" Type="string" Number="2" Address="0" StatusCode="1"/>
         <lggrdev:VariableInfo Name="A" Type="uint16" Address="1" Index="Unknown" ErrCode="F"
             ErrLevel="2" MeasurementId="101"/>
         <lggrdev:VariableInfo Name="B" Type="bitfield16" Address="2" Bit="Unknown" ErrCode="B"
             ErrLevel="1"/>
         <lggrdev:VariableInfo Name="H" Type="hexBinary4" Address="3" Bit="2" ErrCode="H"
             ErrLevel="1"/></lggrdev:Variables>)")));
  const char* response = R"(<lggrdev:Response><lggrdev:ResponseId>1</lggrdev:ResponseId>
      <lggrdev:Normal><lggrdev:Condition><lggrdev:CompareValue>
      <lggrdev:CompareVariableName>S</lggrdev:CompareVariableName>
      <lggrdev:CompareVariableValue>OK</lggrdev:CompareVariableValue></lggrdev:CompareValue>
      </lggrdev:Condition></lggrdev:Normal>
      <lggrdev:UndefinedStatus>Error</lggrdev:UndefinedStatus></lggrdev:Response>)";
  device->read =
      velk::Query::FromXml(*Parse(std::string(R"(<lggrdev:OperationInfo Mode="m" OperationId="1">
         <lggrdev:Query QueryId="1" Function="3" Address="0" Number="4"/>)") +
                                  response + "</lggrdev:OperationInfo>"));
  device->write = velk::Query::FromXml(*Parse(
      R"(<lggrdev:OperationInfo Mode="w" OperationId="2">
         <lggrdev:Query QueryId="2" Function="6" Address="1" WriteData="5"/>
         </lggrdev:OperationInfo>)"));
  // A Modbus function 6 reply echoes its request, so the request is built before any reply is
  // judged.
  device->write->BuildRequest(device->controller);
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The four devices are built once and shared by all inputs, which spares parsing the XML each
  // time.
  static auto rtu = MakeDevice("ModbusRTU", "", false);
  static auto tcp = MakeDevice("ModbusTCP", "", false);
  static auto csv = MakeDevice("ASCII", "BCC-2", true);
  static auto fixed = MakeDevice("ASCII", "BCC-3", false);
  // The first byte selects the device, so an empty input has nothing to select with, and data + 1
  // would pass its end.
  if (size == 0) return 0;
  Device* devices[] = {rtu.get(), tcp.get(), csv.get(), fixed.get()};
  // A first byte of 6 gives 6 % 4 = 2, the CSV device. An input of one byte leaves an empty reply
  // of length 0.
  Device* device = devices[data[0] % 4];
  // An exact-size copy lets a sanitizer see any read past the reply.
  std::vector<uint8_t> reply(data + 1, data + size);
  const int32_t length = static_cast<int32_t>(reply.size());
  auto result = device->read->JudgeResponse(device->controller, reply.data(), length);
  // Judging may yield no result or one without data; measuring needs both.
  if (result != nullptr && result->GetResponseData() != nullptr) {
    device->operation.GetVariables()->Measure(device->controller, result->GetResponseData(),
                                              result->GetResponseLength(),
                                              result->GetStartAddress(), true);
  }
  // Runs on the raw reply even when judging gave no data, so malformed replies reach this reader
  // too.
  device->read->GetStatusCodes(device->controller, reply.data(), length);
  // The same bytes are judged again as the answer to the write.
  device->write->JudgeResponse(device->controller, reply.data(), length);
  return 0;
}
