/*
 * Builds request frames from an ordered list of field variables and reads device replies against
 * such a list, for Modbus RTU, Modbus TCP and text protocols. A running offset or write position
 * walks the list, so its order must be the order on the wire, and the sizes decide where the next
 * field falls. Both Modbus protocols go through ParseModbus, which only locates the data bytes,
 * while the text parser also splits them and stores the pieces in the controller's Variables by
 * address. Parse picks the parser from the protocol name, and ParseAgain reuses an earlier Modbus
 * result when the controller still gives the same addresses.
 */
#include "devicedef/DeviceProtocolUtility.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/CheckSum.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/Query.h"
#include "devicedef/Variables.h"

namespace velk {

namespace {

const char kTagRtu[] = "DevPcModRTU";
const char kTagTcp[] = "DevPcModTCP";
const char kTagAscii[] = "DevPcASCII";
const char kTagUtil[] = "DevPcUtil";

enum class Kind { kRtu, kTcp, kAscii };

// The value of a reply variable read at a byte offset of the frame. The variable is shared by
// the devices of a model, so its address stays as it is: the base is moved instead.
int64_t DecodeAt(const VariablePtr& v, const uint8_t* reply, int32_t length, int32_t offset,
                 int32_t* error) {
  // The position read is the variable's address minus the base, so address 40 at offset 3 gives
  // base 37. The subtraction is done in 64 bits because an extreme address could overflow 32.
  const int64_t base = static_cast<int64_t>(v->GetAddress()) - offset;
  if (base >= INT32_MIN && base <= INT32_MAX) {
    return v->Decode(reply, length, static_cast<int32_t>(base), error);
  }
  // Fallback for a base that does not fit 32 bits: a private copy takes the offset as its address
  // and is read with base 0, which lands on the same byte without touching the shared variable.
  VariablePtr moved = v->CloneShared();
  moved->SetProperties(v->GetProperties());
  moved->SetBit(v->GetBit());
  moved->SetAddress(offset);
  return moved->Decode(reply, length, 0, error);
}

// Tells whether a field is left out of a request. Both passes of WriteRequest must ask this same
// question, or the size computed in the first would not match what the second writes.
bool Skipped(const Variableinformation& v, const FrameFormat& format) {
  if (v.IsDefaultValueNone()) return true;
  return format.protocol == FrameFormat::Protocol::kModbusRtu &&
         v.GetRequestRole() == Variableinformation::RequestRole::kErrorCheck &&
         format.modbus_check == FrameFormat::ModbusCheck::kNone;
}

// The Modbus check code of the first n reply bytes into code (room for two), low byte first;
// returns its length.
uint32_t ModbusCheck(const std::string& errorCheck, const uint8_t* reply, int32_t n,
                     uint8_t* code) {
  // FCC gives one byte and FCS a 16-bit value; every other name, even an unknown one, falls
  // through to the Modbus CRC. A value of 0x1234 is stored as 0x34, 0x12.
  const uint32_t count = static_cast<uint32_t>(n);
  if (StringUtil::ICompare(errorCheck, "FCC") == 0) {
    code[0] = CheckSum::Bcc(reply, count);
    return 1;
  }
  const uint16_t value = StringUtil::ICompare(errorCheck, "FCS") == 0
                             ? CheckSum::Fcs16Value(reply, count)
                             : CheckSum::Crc16ModbusValue(reply, count);
  code[0] = static_cast<uint8_t>(value & 0xFF);
  code[1] = static_cast<uint8_t>(value >> 8);
  return 2;
}

// The mask keeps the result at two digits, since a negative value would otherwise print as eight
// and be cut by the buffer.
std::string Hex2(int value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%02x", value & 0xFF);
  return text;
}

// The part a reply variable plays in a Modbus frame, which its name gives.
enum class Field { kOther, kByteCount, kSlaveAddress, kUnitId, kFunction, kData, kErrorCheck };

// Names outside this list become kOther, which ParseModbus steps over by size without checking the
// content.
Field FieldOf(const std::string& name) {
  if (StringUtil::IsText(name, "ByteCount")) return Field::kByteCount;
  if (StringUtil::IsText(name, "SlaveAddress")) return Field::kSlaveAddress;
  if (StringUtil::IsText(name, "UnitID")) return Field::kUnitId;
  if (StringUtil::IsText(name, "Function")) return Field::kFunction;
  if (StringUtil::IsText(name, "Data")) return Field::kData;
  if (StringUtil::IsText(name, "ErrorCheck")) return Field::kErrorCheck;
  return Field::kOther;
}

// Walks the variables and the reply in step. A mismatch of address or function, an exception or a
// short data field ends the walk, whereas a wrong check code does not. Only the position and
// length of the data are recorded; no value is stored in a variable.
ParsedResponse ParseModbus(Kind kind, DeviceOperationInterface& controller,
                           const std::string& errorCheck, const uint8_t* reply, int32_t length,
                           const VariableList& variables, const ExpectedReply& expected) {
  const char* tag = kind == Kind::kRtu ? kTagRtu : kTagTcp;
  const bool checked = !StringUtil::IsText(errorCheck, "None");
  ParsedResponse parsed;
  // A checked RTU reply counts as bad until its check code matches, so leaving the loop early, or
  // a reply that ends before the check field, keeps the error. The other cases start as good and
  // must set the error themselves.
  parsed.error = kind == Kind::kRtu && checked;
  // With length 0 the offset test below skips every variable, so a null reply is not read.
  if (reply == nullptr || length < 0) length = 0;
  int32_t offset = 0;
  int64_t byteCount = 0;
  // False once a line other than "ErrorCheck skip" is logged.
  bool quiet = true;
  for (const auto& v : variables) {
    if (v->IsDefaultValueNone() || offset >= length) continue;
    Field field = FieldOf(v->GetName());
    // The address fields and the check code are those of the one protocol only.
    if ((field == Field::kSlaveAddress || field == Field::kErrorCheck) && kind != Kind::kRtu) {
      // Treated as an ordinary field, it is still stepped over by its size, which keeps the later
      // offsets right.
      field = Field::kOther;
    }
    if (field == Field::kUnitId && kind != Kind::kTcp) field = Field::kOther;
    if (field == Field::kByteCount) {
      int32_t error = 0;
      byteCount = DecodeAt(v, reply, length, offset, &error);
      // A count that cannot be decoded acts as 0, and the Data branch then neither records data
      // nor moves the offset.
      if (error != 0) byteCount = 0;
      offset += v->GetSize();
    } else if (field == Field::kSlaveAddress) {
      const int64_t received = DecodeAt(v, reply, length, offset, nullptr);
      const int32_t wanted =
          expected.slave_address ? *expected.slave_address : controller.GetSlaveAddress();
      // A frame asking twice is not replayed: ParseAgain asks once.
      if (parsed.slave_address) quiet = false;
      // Recorded before the comparison, so ParseAgain knows that an address was used and which
      // one.
      parsed.slave_address = wanted;
      if (received != wanted) {
        VELK_LOG_D(tag, controller.GetName() + " SlaveAddr is not match " + std::to_string(wanted) +
                            ":" + std::to_string(received));
        quiet = false;
        break;
      }
      offset += v->GetSize();
    } else if (field == Field::kUnitId) {
      const int64_t received = DecodeAt(v, reply, length, offset, nullptr);
      const int32_t wanted = expected.unit_id ? *expected.unit_id : controller.GetUnitId();
      if (parsed.unit_id) quiet = false;
      parsed.unit_id = wanted;
      if (received != wanted) {
        VELK_LOG_D(tag, controller.GetName() + " UnitId is not match " + std::to_string(wanted) +
                            ":" + std::to_string(received));
        quiet = false;
        // Needed here because a TCP parse starts without an error and has no check code to decide
        // the matter later.
        parsed.error = true;
        break;
      }
      offset += v->GetSize();
    } else if (field == Field::kFunction) {
      // One byte is read whatever the variable's size; the test at the top of the loop has made
      // sure that it lies within the reply.
      const int32_t function = reply[offset];
      if ((function & 0x80) != 0) {
        // A Modbus exception: function | 0x80, then the exception code.
        parsed.device_exception = true;
        // For the bytes 0x83 0x02 the code is 2. It is -1 when the reply stops right after the
        // function byte.
        parsed.exception_code = offset + 1 < length ? reply[offset + 1] : -1;
        parsed.error = true;
        VELK_LOG_D(tag, controller.GetName() + " device exception. function:0x" + Hex2(function) +
                            " exception code:" + std::to_string(parsed.exception_code));
        quiet = false;
        break;
      }
      if (expected.function_code >= 0 && function != expected.function_code) {
        VELK_LOG_D(tag, controller.GetName() + " Function is not match " +
                            std::to_string(expected.function_code) + ":" +
                            std::to_string(function));
        quiet = false;
        parsed.error = true;
        break;
      }
      offset += v->GetSize();
    } else if (field == Field::kData) {
      // A zero count leaves data null and the offset unmoved, so the next field is taken from this
      // same position.
      if (byteCount != 0) {
        // The sum is done in 64 bits, so a huge count cannot wrap past the test. With length 7 and
        // offset 3, a count of 4 ends at 7 and fits, while 5 ends at 8 and is refused.
        if (byteCount < 0 || offset + byteCount > length) {
          VELK_LOG_D(tag, controller.GetName() +
                              " Rcv dat short. count:" + std::to_string(byteCount) +
                              " rest:" + std::to_string(length - offset));
          quiet = false;
          parsed.error = true;
          break;
        }
        parsed.data = reply + offset;
        parsed.data_length = static_cast<int32_t>(byteCount);
        offset += static_cast<int32_t>(byteCount);
      }
    } else if (field == Field::kErrorCheck) {
      if (checked) {
        uint8_t code[2];
        // The code covers everything before this field, so it depends on the earlier fields having
        // moved the offset correctly. In a 7-byte reply with the check field at offset 5, bytes 0
        // to 4 are summed and bytes 5 and 6 compared.
        const uint32_t size = ModbusCheck(errorCheck, reply, offset, code);
        const bool fits = offset + static_cast<int32_t>(size) <= length;
        // The fit is tested first because memcmp would otherwise read past the end of a cut reply.
        if (fits && std::memcmp(reply + offset, code, size) == 0) {
          parsed.error = false;
        } else {
          VELK_LOG_D(tag,
                     "[" + std::to_string(controller.GetSlaveAddress()) + "] Err chk not match.");
          quiet = false;
        }
      } else {
        VELK_LOG_V(tag, "ErrorCheck skip");
        // Counted so that ParseAgain can write the same number of log lines without parsing.
        ++parsed.skipped_checks;
      }
      offset += v->GetSize();
    } else {
      offset += v->GetSize();
    }
  }
  // After an early exit this is the offset of the field that stopped the walk, not the length of
  // the whole frame. It can also exceed the reply length when the last field was cut short.
  parsed.frame_length = offset;
  parsed.replayable = quiet;
  return parsed;
}

// The parse in a holder of its own (the protocols' public form).
std::shared_ptr<ParsedResponse> SharedParse(Kind kind, DeviceOperationInterface& controller,
                                            const std::string& errorCheck, const uint8_t* reply,
                                            int32_t length, const VariableList& variables,
                                            const ExpectedReply& expected) {
  return std::make_shared<ParsedResponse>(
      ParseModbus(kind, controller, errorCheck, reply, length, variables, expected));
}

// The name or the type is enough, so a data field with another name is still found when its type
// is CSV or unknownbinary.
bool IsDataVariable(const Variableinformation& v) {
  const std::string type = v.GetProperty("Type");
  return v.GetName() == "Data" || type == "CSV" || type == "unknownbinary";
}

// All variables at one address receive the same text. A variable named "unit" whose own bit is set
// after taking the text also passes its unit on, so the text must be stored before the bit is
// tested.
void TakeField(Variables& status, const VariableList& found, const std::string& field) {
  for (const auto& v : found) {
    v->SetTextValue(field);
    if (v->GetName() == "unit" && v->IsOwnBitSet()) DeviceProtocolASCII::ApplyUnit(status, *v);
  }
}

}  // namespace

// ---- Modbus RTU / TCP ----

std::shared_ptr<ParsedResponse> DeviceProtocolModbusRTU::ParseResponse(
    DeviceOperationInterface& controller, const std::string& errorCheck, const uint8_t* reply,
    int32_t length, const VariableList& variables, int32_t, const ExpectedReply& expected) {
  // The start address is not passed on, because the Modbus parse stores nothing by address.
  return SharedParse(Kind::kRtu, controller, errorCheck, reply, length, variables, expected);
}

std::shared_ptr<ParsedResponse> DeviceProtocolModbusTCP::ParseResponse(
    DeviceOperationInterface& controller, const std::string& errorCheck, const uint8_t* reply,
    int32_t length, const VariableList& variables, int32_t, const ExpectedReply& expected) {
  return SharedParse(Kind::kTcp, controller, errorCheck, reply, length, variables, expected);
}

// ---- ASCII ----

std::string DeviceProtocolASCII::CheckCode(const uint8_t* frame, int32_t n,
                                           const std::string& errorCheck) {
  // An empty result stands for bad input as well as for an unknown check name; WriteRequest then
  // writes no check code, and VerifyCheckCode fails on its size test.
  if (frame == nullptr || n < 0) return std::string();
  const uint32_t count = static_cast<uint32_t>(n);
  auto text = [](const std::shared_ptr<ByteDataHolder>& code) {
    return code == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(code->data_), code->size_);
  };
  if (StringUtil::ICompare(errorCheck, "BCC-1") == 0) {
    // A single raw byte, which may be zero, so callers must go by the string's size and not treat
    // it as a C string. The other kinds are text made from the sum.
    return std::string(1, static_cast<char>(CheckSum::Bcc7FromSecond(frame, count)));
  }
  if (StringUtil::ICompare(errorCheck, "BCC-2") == 0) {
    return text(CheckSum::SumHexFromSecond(frame, count, true));
  }
  if (StringUtil::ICompare(errorCheck, "BCC-3") == 0 ||
      StringUtil::ICompare(errorCheck, "BCC-5") == 0) {
    return text(CheckSum::SumHex(frame, count, true));
  }
  if (StringUtil::ICompare(errorCheck, "BCC-4") == 0) {
    return text(CheckSum::Bcc7Hex(frame, count, true));
  }
  return std::string();
}

// Adds up frame sizes from the end of the list back to and including ErrorCheck. A 2-character
// check code followed by a 1-character terminator gives 3. Without an ErrorCheck variable the
// result is the size of the whole list.
int32_t DeviceProtocolASCII::GetTrailerSize(const VariableList& variables) {
  int32_t size = 0;
  for (auto it = variables.rbegin(); it != variables.rend(); ++it) {
    size += (*it)->GetFrameSize();
    if ((*it)->GetName() == "ErrorCheck") break;
  }
  return size;
}

bool DeviceProtocolASCII::VerifyCheckCode(const uint8_t* reply, int32_t length,
                                          const std::string& errorCheck,
                                          const VariableList& variables) {
  if (reply == nullptr || length <= 0) return false;
  if (StringUtil::ICompare(errorCheck, "BCC-1") == 0) {
    // BCC-1 expects its code in the very last byte and covers all bytes before it, without
    // consulting the variables.
    return reply[length - 1] == CheckSum::Bcc7FromSecond(reply, static_cast<uint32_t>(length - 1));
  }
  const bool twoChars = StringUtil::ICompare(errorCheck, "BCC-2") == 0 ||
                        StringUtil::ICompare(errorCheck, "BCC-3") == 0 ||
                        StringUtil::ICompare(errorCheck, "BCC-4") == 0 ||
                        StringUtil::ICompare(errorCheck, "BCC-5") == 0;
  // An unknown check name fails here, so a text reply is accepted only under one of the five BCC
  // names.
  if (!twoChars) return false;
  // Start of the check code and also the number of bytes it covers. A 20-byte reply with a trailer
  // of 3 gives 17, so the code is read at 17 and 18.
  const int32_t m = length - GetTrailerSize(variables);
  // The first test catches a trailer longer than the reply, the second one too small to hold two
  // characters.
  if (m < 0 || m + 2 > length) return false;
  const std::string code = CheckCode(reply, m, errorCheck);
  return code.size() == 2 && reply[m] == static_cast<uint8_t>(code[0]) &&
         reply[m + 1] == static_cast<uint8_t>(code[1]);
}

// The target is an address, and every status variable found there gets the unit held in the
// default value of the unit variable.
void DeviceProtocolASCII::ApplyUnit(Variables& status, const Variableinformation& unit) {
  for (const auto& v : status.FindVariableByAddress(unit.GetTarget())) {
    v->SetUnit(unit.GetDefaultValue());
  }
}

bool DeviceProtocolASCII::DecodeCsvData(Variables& status, const uint8_t* data, int32_t length,
                                        int32_t startAddress) {
  if (data == nullptr || length < 0) return false;
  // Starting with one empty field means that empty data still yields one field, and that a
  // trailing comma yields an empty last one. The text "12,,7" from address 100 gives "12" at 100,
  // an empty text at 101 and "7" at 102.
  std::vector<std::string> fields(1);
  for (int32_t i = 0; i < length; ++i) {
    if (data[i] == ',') {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  int32_t address = startAddress;
  for (const std::string& field : fields) {
    const VariableList found = status.FindVariableByAddress(address);
    if (found.empty()) {
      LoggerLog::W(kTagAscii, "CSV DevXml VarInf addr is skipped.");
      // Fields already stored before the gap stay stored; the false result makes ParseResponse
      // mark the whole reply as an error.
      return false;
    }
    TakeField(status, found, field);
    ++address;
  }
  return true;
}

// Cuts the data into pieces whose widths come from the variables themselves, one address per piece
// whatever its width. Empty data succeeds and stores nothing.
bool DeviceProtocolASCII::DecodeFixedWidthData(Variables& status, const uint8_t* data,
                                               int32_t length, int32_t startAddress) {
  if (data == nullptr && length > 0) return false;
  int32_t address = startAddress;
  int32_t offset = 0;
  while (offset < length) {
    const VariableList found = status.FindVariableByAddress(address);
    if (found.empty()) {
      LoggerLog::W(kTagAscii,
                   "UnknownDat DevXml VarInf addr is skipped. [" + std::to_string(address) + "]");
      return false;
    }
    // The first variable at the address sets the width for all that share it. A size of 4 means 8
    // characters, or 2 for a string. Integer division turns a string of size 1 into 2 / 4 = 0,
    // which the next test rejects.
    int32_t width = found[0]->GetSize() * 2;
    if (found[0]->GetProperty("Type") == "string") width /= 4;
    if (width <= 0) {
      // A field of no width would never move on.
      LoggerLog::W(kTagAscii,
                   "UnknownDat DevXml VarInf addr is skipped. [" + std::to_string(address) + "]");
      return false;
    }
    // The last piece may be shorter than its width: 10 characters with width 8 give pieces of 8
    // and 2. Moving on by the full width afterwards still ends the loop.
    const int32_t take = std::min(width, length - offset);
    const std::string field(reinterpret_cast<const char*>(data + offset),
                            static_cast<size_t>(take));
    offset += width;
    TakeField(status, found, field);
    ++address;
  }
  return true;
}

// Checks the whole frame first, then steps over the leading fields until it meets the data field,
// and decodes that into the controller's variables. Fields after the data are not visited.
std::shared_ptr<ParsedResponse> DeviceProtocolASCII::ParseResponse(
    DeviceOperationInterface& controller, const std::string& errorCheck, const uint8_t* reply,
    int32_t length, const VariableList& variables, int32_t startAddress) {
  auto parsed = std::make_shared<ParsedResponse>();
  DeviceOperation* operation = controller.GetDeviceOperation();
  Variables* status = operation != nullptr ? operation->GetVariables() : nullptr;
  // Done before the check code is tested, so it happens for a rejected reply too.
  if (status != nullptr) status->ClearTexts();
  // Past this point the check name is known to be one of the five BCC kinds, so one of the trailer
  // branches below is sure to apply.
  if (!VerifyCheckCode(reply, length, errorCheck, variables)) {
    parsed->error = true;
    VELK_LOG_D(kTagAscii, "[" + controller.GetDeviceKey() + "] Err chk not match.");
    return parsed;
  }
  int32_t offset = 0;
  VariablePtr dataVariable;
  for (const auto& v : variables) {
    if (offset >= length) break;
    // Such a variable takes no room in the reply, so the offset must stay where it is.
    if (v->IsDefaultValueNone()) continue;
    if (v->GetName() == "SlaveAddress") {
      const int64_t received = DecodeAt(v, reply, length, offset, nullptr);
      if (received != controller.GetSlaveAddress()) {
        VELK_LOG_D(kTagAscii, controller.GetName() + "SlaveAddr is not match ");
        parsed->error = true;
        VELK_LOG_D(kTagAscii, "[" + controller.GetDeviceKey() + "] Err chk not match.");
        return parsed;
      }
      offset += v->GetFrameSize();
    } else if (IsDataVariable(*v)) {
      // Number of bytes at the end that are not data. For BCC-1 it is fixed at 2, so the byte
      // before the check code is left out as well; BCC-3 and BCC-5 leave out one byte more than
      // the listed trailer.
      int32_t trailer = 0;
      if (StringUtil::ICompare(errorCheck, "BCC-1") == 0) {
        trailer = 2;
      } else if (StringUtil::ICompare(errorCheck, "BCC-2") == 0 ||
                 StringUtil::ICompare(errorCheck, "BCC-4") == 0) {
        trailer = GetTrailerSize(variables);
      } else if (StringUtil::ICompare(errorCheck, "BCC-3") == 0 ||
                 StringUtil::ICompare(errorCheck, "BCC-5") == 0) {
        trailer = GetTrailerSize(variables) + 1;
      }
      // A 20-byte reply with the data at offset 5 and a trailer of 3 has 12 data bytes. A negative
      // result means that header and trailer overlap; zero is allowed.
      const int32_t dataLength = length - offset - trailer;
      if (dataLength < 0) {
        parsed->error = true;
        VELK_LOG_D(kTagAscii, "[" + controller.GetDeviceKey() + "] Rcv dat length err. [" +
                                  std::to_string(dataLength) + "]");
        return parsed;
      }
      parsed->data = reply + offset;
      parsed->data_length = dataLength;
      dataVariable = v;
      break;
    } else {
      offset += v->GetFrameSize();
    }
  }
  // A reply that passes the checks but has no data field returns without an error, with null data
  // and a frame length of 0.
  if (dataVariable != nullptr) {
    VELK_LOG_D(kTagAscii,
               "Rcv dat is [" +
                   DeviceProtocolUtility::EscapeForLog(parsed->data, parsed->data_length) + "]");
    bool decoded = false;
    const std::string type = dataVariable->GetProperty("Type");
    if (type == "CSV") {
      decoded = status != nullptr &&
                DecodeCsvData(*status, parsed->data, parsed->data_length, startAddress);
    } else if (type == "unknownbinary") {
      // Nothing is decoded for this type; the bytes are only handed on through data and
      // data_length.
      decoded = true;
    } else {
      decoded = status != nullptr &&
                DecodeFixedWidthData(*status, parsed->data, parsed->data_length, startAddress);
    }
    // With no status variables there is nowhere to decode to, so CSV and fixed-width data then
    // count as an error.
    parsed->error = !decoded;
    parsed->frame_length = length;
  }
  return parsed;
}

// ---- Dispatcher ----

uint32_t DeviceProtocolUtility::WriteRequest(DeviceOperationInterface& controller,
                                             const FrameFormat& format,
                                             const std::string& errorCheck, const Query& query,
                                             const VariableList& variables, bool upToNumber,
                                             uint8_t* out) {
  using Role = Variableinformation::RequestRole;
  if (format.protocol == FrameFormat::Protocol::kUnknown) return 0;
  const bool ascii = format.protocol == FrameFormat::Protocol::kAscii;
  int64_t sum = 0;
  for (const auto& v : variables) {
    if (Skipped(*v, format)) continue;
    sum += ascii ? v->GetFrameSize() : v->GetSize();
    // Tested after each addition, so the sum cannot grow far beyond the limit. The limit also
    // keeps the frame length within the two bytes in front of the frame.
    if (sum > kMaxFrameBytes) {
      LoggerLog::W(kTagUtil, "BuildRequest frame too large. [" + v->GetName() + "]");
      return 0;
    }
    if (upToNumber && v->GetRequestRole() == Role::kNumber) break;
  }
  const uint32_t size = static_cast<uint32_t>(sum + 2);
  // Clears only the part this request uses; a field that writes less than its declared size leaves
  // zeros at the end of it.
  std::memset(out, 0, size);
  uint8_t* frame = out + 2;
  int32_t room = static_cast<int32_t>(sum);
  int32_t written = 0;
  for (const auto& v : variables) {
    if (Skipped(*v, format)) continue;
    int32_t n = 0;
    if (ascii && v->GetRequestRole() == Role::kErrorCheck) {
      // Covers the bytes written so far, so the check field must come after all the fields it
      // protects. Modbus check fields go through Encode instead, which is given the frame and its
      // current length for this.
      const std::string code = DeviceProtocolASCII::CheckCode(frame, written, errorCheck);
      const int32_t codeSize = static_cast<int32_t>(code.size());
      // A code that is empty or larger than its field is left out altogether rather than cut.
      if (codeSize > 0 && codeSize <= room && codeSize <= v->GetFrameSize()) {
        std::memcpy(frame + written, code.data(), code.size());
        n = codeSize;
      }
      written += n;
      room -= n;
      continue;
    }
    n = v->Encode(controller, frame + written, room, query, format, frame, written);
    // A failed or oversized result counts as nothing written, so the next field starts at the same
    // position and the room cannot turn negative.
    if (n < 0 || n > room) n = 0;
    written += n;
    room -= n;
    if (upToNumber && v->GetRequestRole() == Role::kNumber) break;
  }
  // This is the count really written, while the return value comes from the declared sizes. Fields
  // declared as 8 bytes that write only 6 give a stored length of 6 and a return value of 10.
  out[0] = static_cast<uint8_t>(written & 0xFF);
  out[1] = static_cast<uint8_t>((written >> 8) & 0xFF);
  return size;
}

std::shared_ptr<ParsedResponse> DeviceProtocolUtility::ParseResponse(
    DeviceOperationInterface& controller, const std::string& protocol,
    const std::string& errorCheck, const uint8_t* reply, int32_t length,
    const VariableList& variables, int32_t startAddress, const ExpectedReply& expected) {
  // The text parser already returns its own holder, so it is called directly instead of being
  // copied through Parse.
  if (protocol == "ASCII") {
    return DeviceProtocolASCII::ParseResponse(controller, errorCheck, reply, length, variables,
                                              startAddress);
  }
  auto parsed = std::make_shared<ParsedResponse>();
  if (!Parse(controller, protocol, errorCheck, reply, length, variables, startAddress, expected,
             parsed.get())) {
    return nullptr;
  }
  return parsed;
}

bool DeviceProtocolUtility::Parse(DeviceOperationInterface& controller, const std::string& protocol,
                                  const std::string& errorCheck, const uint8_t* reply,
                                  int32_t length, const VariableList& variables,
                                  int32_t startAddress, const ExpectedReply& expected,
                                  ParsedResponse* parsed) {
  // The names are compared exactly, so a different spelling or case counts as unknown and leaves
  // the result untouched.
  if (protocol == "ModbusRTU") {
    *parsed = ParseModbus(Kind::kRtu, controller, errorCheck, reply, length, variables, expected);
    return true;
  }
  if (protocol == "ModbusTCP") {
    *parsed = ParseModbus(Kind::kTcp, controller, errorCheck, reply, length, variables, expected);
    return true;
  }
  if (protocol == "ASCII") {
    *parsed = *DeviceProtocolASCII::ParseResponse(controller, errorCheck, reply, length, variables,
                                                  startAddress);
    return true;
  }
  return false;
}

bool DeviceProtocolUtility::ParseAgain(DeviceOperationInterface& controller,
                                       const std::string& protocol, const std::string& errorCheck,
                                       const uint8_t* reply, int32_t length,
                                       const VariableList& variables, int32_t startAddress,
                                       const ExpectedReply& expected, const ParsedResponse& earlier,
                                       ParsedResponse* parsed) {
  // This also covers every text reply, since that parser leaves replayable false; it has to run
  // again because it writes into the controller's variables.
  if (!earlier.replayable) {
    return Parse(controller, protocol, errorCheck, reply, length, variables, startAddress, expected,
                 parsed);
  }
  // Only a Modbus parse is replayable, and "ErrorCheck skip" is an RTU line.
  ExpectedReply asked = expected;
  bool same = true;
  // Only an address the earlier parse really compared is asked for again, so the controller sees
  // the same questions in the same order, slave address before unit id.
  if (earlier.slave_address) {
    asked.slave_address = controller.GetSlaveAddress();
    same = *asked.slave_address == *earlier.slave_address;
  }
  if (earlier.unit_id) {
    asked.unit_id = controller.GetUnitId();
    same = same && *asked.unit_id == *earlier.unit_id;
  }
  if (!same) {
    // Passes on the answers just received, so the new parse does not ask a second time. If the
    // earlier parse used address 1 and the controller now says 2, the reply is compared with 2.
    return Parse(controller, protocol, errorCheck, reply, length, variables, startAddress, asked,
                 parsed);
  }
  for (int32_t i = 0; i < earlier.skipped_checks; ++i) VELK_LOG_V(kTagRtu, "ErrorCheck skip");
  *parsed = earlier;
  return true;
}

std::string DeviceProtocolUtility::EscapeForLog(const uint8_t* data, int32_t length) {
  std::string out;
  if (data == nullptr) return out;
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t c = data[i];
    // The backslash is escaped too, as \x5c, so a received backslash cannot be mistaken for the
    // start of an escape. The byte 0x02 becomes \x02.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char text[8];
      std::snprintf(text, sizeof(text), "\\x%02x", c);
      out += text;
    }
  }
  return out;
}

}  // namespace velk
