// Feeds reply records of the communication daemon (16-bit length, receive status, frame) to a
// device controller polling a Modbus RTU meter: no read may leave the record, a bad length or
// status is only an error of the device, and nothing may throw to the caller.

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationFactory.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/RS485DeviceController.h"

namespace {

// Drives one RS485 device controller through two polling cycles against a fixed meter definition,
// with the fuzz input standing in for the daemon's answer. The definition is parsed on the first
// input and then shared by later ones, while the device info, controller and record are made anew
// for each input. In a cycle the controller is started, writes its request entry if it wants
// access, and then reads the record. The definition's query asks for 10 registers from address 0,
// which in Modbus is 20 data bytes and covers the variables at 0, 1 and 2. A State of 1 meets the
// normal condition, and any other value meets the error one.
const char kDefinition[] = R"(<lggrdev:Device xmlns:lggrdev="urn:velk:devicedef:1">
  <lggrdev:DeviceInfo><lggrdev:Type>ElectricityMeter</lggrdev:Type>
    <lggrdev:RS485Mode>ModbusRTU</lggrdev:RS485Mode></lggrdev:DeviceInfo>
  <lggrdev:Operations>
    <lggrdev:OperationSequence Mode="Measure" SequenceId="1">
      <lggrdev:OperationId>1</lggrdev:OperationId></lggrdev:OperationSequence>
    <lggrdev:OperationInfo Mode="measure" OperationId="1">
      <lggrdev:Query QueryId="1" Function="3" Address="0x0000" Number="10"/>
      <lggrdev:Response><lggrdev:ResponseId>1</lggrdev:ResponseId>
        <lggrdev:Normal><lggrdev:Condition Mode="OR"><lggrdev:CompareValue>
          <lggrdev:CompareVariableName>State</lggrdev:CompareVariableName>
          <lggrdev:CompareVariableValue>1</lggrdev:CompareVariableValue>
        </lggrdev:CompareValue></lggrdev:Condition></lggrdev:Normal>
        <lggrdev:Error><lggrdev:Condition Mode="OR"><lggrdev:CompareNotValue>
          <lggrdev:CompareVariableName>State</lggrdev:CompareVariableName>
          <lggrdev:CompareVariableValue>1</lggrdev:CompareVariableValue>
        </lggrdev:CompareNotValue></lggrdev:Condition></lggrdev:Error>
      </lggrdev:Response></lggrdev:OperationInfo>
  </lggrdev:Operations>
  <lggrdev:Properties><lggrdev:Property><lggrdev:Variables>
    <lggrdev:VariableInfo Name="State" Type="uint16" Address="0"/>
    <lggrdev:VariableInfo Name="Alarm" Type="bitfield16" Address="1" Bit="0" ErrCode="E01" ErrLevel="2"/>
    <lggrdev:VariableInfo Name="Power" Type="uint16" Address="2" MeasurementId="111202" Unit="W"/>
  </lggrdev:Variables></lggrdev:Property></lggrdev:Properties>
  <lggrdev:Queries><lggrdev:QueryInfo Name="read" QueryId="1">
    <lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>
    <lggrdev:VariableInfo Name="Function" Type="char"/>
    <lggrdev:VariableInfo Name="Address" Type="uint16"/>
    <lggrdev:VariableInfo Name="Number" Type="uint16"/>
    <lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/></lggrdev:QueryInfo></lggrdev:Queries>
  <lggrdev:Responses><lggrdev:ResponseInfo Name="read" ResponseId="1">
    <lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>
    <lggrdev:VariableInfo Name="Function" Type="char"/>
    <lggrdev:VariableInfo Name="ByteCount" Type="char"/>
    <lggrdev:VariableInfo Name="Data" Type="unknown"/>
    <lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/></lggrdev:ResponseInfo></lggrdev:Responses>
  <lggrdev:ErrorCheck>CRC</lggrdev:ErrorCheck>
</lggrdev:Device>)";

// The document and the node built from it end with this call, so the returned operation must not
// point into either. No check for a missing root is needed, as the text is a constant that has
// one.
std::shared_ptr<velk::DeviceOperation> Definition() {
  Poco::XML::DOMParser parser;
  auto document = velk::XmlNode::ParseString(parser, kDefinition);
  const velk::XmlNode device(nullptr, document->documentElement());
  return velk::DeviceOperationFactory::GetInstance()->CreateDevOpeFromNode("0101", device,
                                                                           "meter.xml");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<velk::DeviceOperation> definition = Definition();
  auto info = std::make_shared<velk::LoggingInfoDevice>();
  info->address_ = 1;
  info->modbus_address_ = 1;
  info->channel_number_ = 1;
  // Matches the key given to the factory when the shared definition was made.
  info->device_key_ = "0101";
  info->device_operation_ = definition;
  velk::RS485DeviceController controller(1, info);
  // The daemon's record is always 441 bytes; the input fills it from the start.
  std::vector<uint8_t> record(velk::DeviceComProcessReply::kRecordSize, 0);
  // Clamping to the record size cuts a longer input off, and a shorter one leaves zeros behind it:
  // 100 bytes of input are followed by 341 zero bytes.
  std::copy(data, data + std::min(size, record.size()), record.begin());
  uint8_t entry[velk::DeviceComProcessAccessData::kEntrySize] = {};
  const auto now = velk::TimeStamp::Now();
  // The second cycle sends the same record and time stamp into the state the first one left, so
  // code that depends on an earlier result runs too.
  for (int cycle = 0; cycle < 2; ++cycle) {
    controller.BeginCycle();
    // The entry is written only when the controller asks for access, but the record is analysed
    // either way, so a reply without a request is covered as well.
    if (controller.IsAccessDevice()) controller.PutOStream(entry);
    controller.AnalyzeResponseData(record.data(), now);
  }
  return 0;
}
