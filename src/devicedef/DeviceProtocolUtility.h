#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/ByteDataHolder.h"
#include "devicedef/FrameFormat.h"
#include "devicedef/Variableinformation.h"

namespace velk {

class DeviceOperationInterface;
class Query;
class Variables;

// What a protocol parser found in one reply.
struct ParsedResponse {
  // Inside the caller's reply bytes; null until a data field is met.
  const uint8_t* data = nullptr;
  int32_t data_length = 0;
  bool error = false;
  int32_t frame_length = 0;
  // The reply is a Modbus exception (function code with 0x80 set).
  bool device_exception = false;
  int32_t exception_code = 0;
  // What a Modbus parse asked of the controller and logged, so that a later pass over the same
  // reply can take this parse and still do what a parse of its own would (ParseAgain).
  // replayable: it logged no line but `skipped_checks` times "ErrorCheck skip".
  bool replayable = false;
  int32_t skipped_checks = 0;
  // The slave address (RTU) or unit id (TCP) the reply was compared with, when it was.
  std::optional<int32_t> slave_address;
  std::optional<int32_t> unit_id;
};

// What the parsers compare a reply with, beyond the controller's own addresses.
struct ExpectedReply {
  int32_t function_code = -1;  // -1: not compared
  // The slave address and unit id the controller gave already for this parse; they are not asked
  // again (an answer may be given once only: the broadcast address).
  std::optional<int32_t> slave_address;
  std::optional<int32_t> unit_id;
};

// Modbus RTU: frames with a CRC (or FCS/FCC) check code, replies checked for it.
class DeviceProtocolModbusRTU {
 public:
  static std::shared_ptr<ParsedResponse> ParseResponse(DeviceOperationInterface& controller,
                                                       const std::string& errorCheck,
                                                       const uint8_t* reply, int32_t length,
                                                       const VariableList& variables,
                                                       int32_t startAddress,
                                                       const ExpectedReply& expected);
};

// Modbus TCP: the MBAP header fields are request variables; no check code.
class DeviceProtocolModbusTCP {
 public:
  static std::shared_ptr<ParsedResponse> ParseResponse(DeviceOperationInterface& controller,
                                                       const std::string& errorCheck,
                                                       const uint8_t* reply, int32_t length,
                                                       const VariableList& variables,
                                                       int32_t startAddress,
                                                       const ExpectedReply& expected);
};

// Vendor text protocols: fixed-width or comma-separated fields with BCC check codes.
class DeviceProtocolASCII {
 public:
  static std::shared_ptr<ParsedResponse> ParseResponse(DeviceOperationInterface& controller,
                                                       const std::string& errorCheck,
                                                       const uint8_t* reply, int32_t length,
                                                       const VariableList& variables,
                                                       int32_t startAddress);
  static bool VerifyCheckCode(const uint8_t* reply, int32_t length, const std::string& errorCheck,
                              const VariableList& variables);
  static int32_t GetTrailerSize(const VariableList& variables);
  static bool DecodeCsvData(Variables& status, const uint8_t* data, int32_t length,
                            int32_t startAddress);
  static bool DecodeFixedWidthData(Variables& status, const uint8_t* data, int32_t length,
                                   int32_t startAddress);
  static void ApplyUnit(Variables& status, const Variableinformation& unit);
  // The check code of a text frame over its n bytes; empty for an unknown check code.
  static std::string CheckCode(const uint8_t* frame, int32_t n, const std::string& errorCheck);
};

// Chooses the protocol by its name ("ModbusRTU", "ModbusTCP", "ASCII").
class DeviceProtocolUtility {
 public:
  // Largest request frame a definition may describe, and the room a request is written into:
  // the frame and its 16-bit length.
  static constexpr uint32_t kMaxFrameBytes = 4096;
  static constexpr uint32_t kMaxRequestSize = kMaxFrameBytes + 2;
  // Writes the request of `variables` for `query` into `out` (kMaxRequestSize bytes): the frame
  // length (low byte first), the frame, then zeros up to the size the fields describe. With
  // upToNumber the frame ends after the "Number" field. Returns the bytes used; 0 for an
  // unknown protocol or a frame larger than kMaxFrameBytes. errorCheck: the definition's text,
  // which a text protocol's check code is named by.
  static uint32_t WriteRequest(DeviceOperationInterface& controller, const FrameFormat& format,
                               const std::string& errorCheck, const Query& query,
                               const VariableList& variables, bool upToNumber, uint8_t* out);
  // None for an unknown protocol.
  static std::shared_ptr<ParsedResponse> ParseResponse(
      DeviceOperationInterface& controller, const std::string& protocol,
      const std::string& errorCheck, const uint8_t* reply, int32_t length,
      const VariableList& variables, int32_t startAddress,
      const ExpectedReply& expected = ExpectedReply());
  // As ParseResponse, into *parsed without a holder of its own (the reply path's form); false
  // for an unknown protocol.
  static bool Parse(DeviceOperationInterface& controller, const std::string& protocol,
                    const std::string& errorCheck, const uint8_t* reply, int32_t length,
                    const VariableList& variables, int32_t startAddress,
                    const ExpectedReply& expected, ParsedResponse* parsed);
  // As Parse, for a reply that `earlier` is a Parse of with the same definition and expectation:
  // when it is replayable, asks the controller what it asked and logs what it logged, and takes
  // it whole if the answers are the same; otherwise parses the reply again.
  static bool ParseAgain(DeviceOperationInterface& controller, const std::string& protocol,
                         const std::string& errorCheck, const uint8_t* reply, int32_t length,
                         const VariableList& variables, int32_t startAddress,
                         const ExpectedReply& expected, const ParsedResponse& earlier,
                         ParsedResponse* parsed);
  // Printable form of received characters for log lines (others as \xNN).
  static std::string EscapeForLog(const uint8_t* data, int32_t length);
};

}  // namespace velk
