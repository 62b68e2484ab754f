/*
 * Turns short XML snippets into parsed nodes and wires them into a device and controller that the
 * protocol tests can drive without a full definition file. Snippets pass through ParseXml, which
 * binds the namespace prefix, and then through the FromXml factories into the device operation.
 * The query and response definitions for RTU and TCP are shared text, so tests that use them agree
 * on field order and widths. A built request starts with a byte count, which Frame removes before
 * bytes are compared.
 */
#pragma once

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>

#include <memory>
#include <string>
#include <vector>

#include "core/XmlNode.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/Query.h"
#include "devicedef/QueryInfo.h"
#include "devicedef/RecordingController.h"
#include "devicedef/ResponseInfo.h"
#include "devicedef/Variables.h"

namespace velk::test {

// Parses a definition snippet; the "lggrdev" prefix is bound on the snippet's root.
inline std::unique_ptr<XmlNode> ParseXml(const std::string& body) {
  std::string text = body;
  // The search starts behind the opening bracket and stops at the end of the root's name. For
  // "<lggrdev:Device>" that is index 15, where the declaration is inserted. The snippet must
  // therefore begin directly with its root element.
  const size_t end = text.find_first_of(" >/", 1);
  text.insert(end, " xmlns:lggrdev=\"urn:velk:devicedef\"");
  Poco::XML::DOMParser parser;
  auto document = XmlNode::ParseString(parser, text);
  return std::make_unique<XmlNode>(nullptr, document->documentElement());
}

inline std::string Var(const std::string& attributes) {
  return "<lggrdev:VariableInfo " + attributes + "/>";
}

// One device definition put together from snippets, and a controller that drives it.
class EngineDevice {
 public:
  EngineDevice(const std::string& protocol, const std::string& errorCheck) {
    operation.SetRS485Mode(protocol);
    operation.SetErrorCheck(errorCheck);
    // The controller points at this object's own operation, so a copied or moved EngineDevice
    // would still refer to the old one.
    controller.device_operation = &operation;
  }
  void AddQueryInfo(const std::string& xml) {
    operation.AddQueryInfo(QueryInfo::FromXml(*ParseXml(xml)));
  }
  void AddResponseInfo(const std::string& xml) {
    operation.AddResponseInfo(ResponseInfo::FromXml(*ParseXml(xml)));
  }
  void SetVariables(const std::string& xml) {
    operation.SetVariables(Variables::FromXml(*ParseXml(xml)));
  }
  // Takes the whole OperationInfo element, not just its Query child, and does not add the result
  // to the operation.
  std::shared_ptr<Query> MakeQuery(const std::string& operationXml) {
    return Query::FromXml(*ParseXml(operationXml));
  }

  // Declared before the controller so that it is destroyed after it.
  DeviceOperation operation;
  RecordingController controller;
};

// Read-holding-registers request and reply definitions of a Modbus RTU device.
inline const char* RtuReadQueryInfo() {
  return R"(<lggrdev:QueryInfo Name="read" QueryId="1">
      <lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>
      <lggrdev:VariableInfo Name="Function" Type="char"/>
      <lggrdev:VariableInfo Name="Address" Type="uint16"/>
      <lggrdev:VariableInfo Name="Number" Type="uint16"/>
      <lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/>
    </lggrdev:QueryInfo>)";
}

inline const char* RtuReadResponseInfo() {
  // Data has no width of its own; the ByteCount in front of it gives its length.
  return R"(<lggrdev:ResponseInfo Name="read" ResponseId="1">
      <lggrdev:VariableInfo Name="SlaveAddress" Type="char"/>
      <lggrdev:VariableInfo Name="Function" Type="char"/>
      <lggrdev:VariableInfo Name="ByteCount" Type="char"/>
      <lggrdev:VariableInfo Name="Data" Type="unknown"/>
      <lggrdev:VariableInfo Name="ErrorCheck" Type="uint16"/>
    </lggrdev:ResponseInfo>)";
}

inline const char* TcpReadQueryInfo() {
  // The default Length of 6 counts what follows it: unit id 1, function 1, address 2 and number 2.
  return R"(<lggrdev:QueryInfo Name="read" QueryId="1">
      <lggrdev:VariableInfo Name="TransactionID" Type="uint16" DefaultValue="1"/>
      <lggrdev:VariableInfo Name="ProtocolID" Type="uint16" DefaultValue="0"/>
      <lggrdev:VariableInfo Name="Length" Type="uint16" DefaultValue="6"/>
      <lggrdev:VariableInfo Name="UnitID" Type="char"/>
      <lggrdev:VariableInfo Name="Function" Type="char"/>
      <lggrdev:VariableInfo Name="Address" Type="uint16"/>
      <lggrdev:VariableInfo Name="Number" Type="uint16"/>
    </lggrdev:QueryInfo>)";
}

inline const char* TcpReadResponseInfo() {
  return R"(<lggrdev:ResponseInfo Name="read" ResponseId="1">
      <lggrdev:VariableInfo Name="TransactionID" Type="uint16"/>
      <lggrdev:VariableInfo Name="ProtocolID" Type="uint16"/>
      <lggrdev:VariableInfo Name="Length" Type="uint16"/>
      <lggrdev:VariableInfo Name="UnitID" Type="char"/>
      <lggrdev:VariableInfo Name="Function" Type="char"/>
      <lggrdev:VariableInfo Name="ByteCount" Type="char"/>
      <lggrdev:VariableInfo Name="Data" Type="unknown"/>
    </lggrdev:ResponseInfo>)";
}

inline std::vector<uint8_t> Frame(const ByteDataHolder& buffer) {
  if (buffer.size_ < 2) return {};
  // The count is stored low byte first, so 0x08 0x00 means 8. The buffer must hold that many bytes
  // after the prefix; room beyond them is left out of the result.
  const uint32_t count = buffer.data_[0] | (buffer.data_[1] << 8);
  return std::vector<uint8_t>(buffer.data_ + 2, buffer.data_ + 2 + count);
}

}  // namespace velk::test
