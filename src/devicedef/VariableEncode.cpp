// The request roles of a variable: which value a field of a request carries, by its name.

#include <Poco/Format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "core/CheckSum.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/FrameFormat.h"
#include "devicedef/Query.h"
#include "devicedef/Variableinformation.h"
#include "settings/FunctionMode.h"

namespace velk {

namespace {

// Turns the request fields of a variable into bytes, with the field's role deciding where the
// value comes from. ResolveRequestValues converts the text properties that role needs into typed
// values ahead of time. Encode then combines them with the live state of the controller and the
// query. The role has to be set before either runs, and the values must be resolved again when a
// property changes, because Encode does not reread those texts. A result of 0 means that the field
// adds no bytes to the frame, which is also how a failed conversion or a caught exception ends.
const char kTag[] = "VarInf";

// A whole base-10 number within int32 (leading blanks and a sign allowed, nothing after it).
std::optional<int32_t> Base10(const std::string& text) {
  // strtol leaves end at the first character it did not use, so "12x" stops at 'x' and is refused.
  // Text of blanks alone is refused too, as end then stays at the first blank.
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test because end then points at the terminator and would look fully
  // read. The int32 limits matter where long has 64 bits and strtol accepts more.
  if (text.empty() || errno != 0 || *end != '\0' || value > INT32_MAX || value < INT32_MIN) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::optional<double> Decimal(const std::string& text) {
  int32_t error = 0;
  const double value = StringUtil::ToDouble(text, &error);
  if (error != 0) return std::nullopt;
  return value;
}

// Rounds to one decimal, halves away from zero: 12.34 becomes 123.4, then 123, then 12.3.
double Tenth(double value) { return std::round(value * 10.0) / 10.0; }

std::optional<double> DecimalTenth(const std::string& text) {
  const std::optional<double> value = Decimal(text);
  if (!value) return std::nullopt;
  return Tenth(*value);
}

// Rounding to a tenth comes before the cut toward zero, so "9.96" becomes 10.0 and gives 10, while
// "9.94" becomes 9.9 and gives 9.
std::optional<int32_t> DecimalTenthTruncated(const std::string& text) {
  const std::optional<double> value = DecimalTenth(text);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

// The Modbus RTU check code over the frame written so far.
int32_t EncodeRtuCheck(FrameFormat::ModbusCheck check, uint8_t* buffer, int32_t room,
                       const uint8_t* frame, int32_t frameLength) {
  if (check == FrameFormat::ModbusCheck::kNone) {
    VELK_LOG_V(kTag, "ErrorCheck skip");
    return 0;
  }
  // A negative length counts as an empty frame; cast directly it would become a huge unsigned
  // count.
  const uint32_t n = static_cast<uint32_t>(frameLength < 0 ? 0 : frameLength);
  // This check code takes a single byte, the two handled below take two bytes with the low one
  // first.
  if (check == FrameFormat::ModbusCheck::kFcc) {
    if (buffer == nullptr || room < 1) return 0;
    buffer[0] = CheckSum::Bcc(frame, n);
    return 1;
  }
  if (frame == nullptr || buffer == nullptr || room < 2) return 0;
  CheckSum::PutLowByteFirst(check == FrameFormat::ModbusCheck::kFcs
                                ? CheckSum::Fcs16Value(frame, n)
                                : CheckSum::Crc16ModbusValue(frame, n),
                            buffer);
  return 2;
}

// A number of the definition that is none: the field writes nothing.
int32_t Unconverted(const std::string& name) {
  // The 0 returned after this tells the caller that the field takes no room in the frame.
  VELK_LOG_D(kTag, "Encode " + name + " skipped. [conversion]");
  return 0;
}

}  // namespace

// The match is exact and case-sensitive. A name outside the table is no error: its field sends the
// variable's own default value, and an empty name sends nothing.
Variableinformation::RequestRole Variableinformation::RequestRoleOf(const std::string& name) {
  static const std::unordered_map<std::string, RequestRole> kRoles = {
      {"SlaveAddress", RequestRole::kSlaveAddress},
      {"UnitID", RequestRole::kUnitId},
      {"Function", RequestRole::kFunction},
      {"Address", RequestRole::kAddress},
      {"CurrentUnixTime", RequestRole::kCurrentUnixTime},
      {"Number", RequestRole::kNumber},
      {"ByteCount", RequestRole::kByteCount},
      {"WriteData", RequestRole::kWriteData},
      {"Limit", RequestRole::kLimit},
      {"Limit_Bat", RequestRole::kLimitBat},
      {"LimitSet", RequestRole::kLimitSet},
      {"ARControl", RequestRole::kArControl},
      {"ErrorCheck", RequestRole::kErrorCheck},
  };
  if (name.empty()) return RequestRole::kNone;
  const auto found = kRoles.find(name);
  return found == kRoles.end() ? RequestRole::kOwnValue : found->second;
}

// Fills just the values that the current role uses. A number that does not convert is stored as an
// empty optional instead of being reported here; Encode checks for it when the field is written.
void Variableinformation::ResolveRequestValues() {
  const std::string defaultValue = GetDefaultValue();
  RequestValues values;
  // Stays false when the role has nothing to keep, so that no value object is allocated.
  bool any = false;
  switch (request_role_) {
    case RequestRole::kSlaveAddress:
      values.fixed_address = Base10(defaultValue);
      any = values.fixed_address.has_value();
      break;
    case RequestRole::kOwnValue:
      values.own_value = defaultValue;
      any = !defaultValue.empty();
      break;
    case RequestRole::kLimit: {
      const std::string minimum = GetProperty("ValueMin");
      // A missing minimum becomes -1, while one that is present but not a number assigns nothing.
      // A fraction is cut toward zero, so "10.7" gives 10.
      if (minimum.empty()) {
        values.limit_minimum = -1;
      } else if (const std::optional<double> parsed = Decimal(minimum)) {
        values.limit_minimum = static_cast<int32_t>(*parsed);
      }
      // Both forms are kept because the operating mode is known only at encoding time: EncodeLimit
      // takes the whole numbers in mode kOc and the tenths otherwise. "100.5" has no whole form,
      // so it serves only the other modes.
      values.value0_whole = Base10(GetProperty("Value0"));
      values.value100_whole = Base10(GetProperty("Value100"));
      values.value0_tenth = DecimalTenth(GetProperty("Value0"));
      values.value100_tenth = DecimalTenth(GetProperty("Value100"));
      any = true;
      break;
    }
    case RequestRole::kLimitSet:
      values.on_value = GetProperty("ValueOn");
      values.off_value = GetProperty("ValueOff");
      any = true;
      break;
    case RequestRole::kArControl:
      values.on_value = GetProperty("ControlOn");
      values.off_value = GetProperty("ControlOff");
      any = true;
      break;
    case RequestRole::kLimitBat:
      // These bounds become whole numbers because the control mode value they limit is an integer.
      values.battery_lower = DecimalTenthTruncated(GetProperty("Value-100"));
      values.battery_upper = DecimalTenthTruncated(GetProperty("Value100"));
      any = true;
      break;
    default:
      break;
  }
  // The old set is replaced as a whole and the new one is const, so a holder of the earlier
  // pointer never sees it change.
  request_values_ = any ? std::make_shared<const RequestValues>(std::move(values)) : nullptr;
}

int32_t Variableinformation::Encode(DeviceOperationInterface& controller, uint8_t* buffer,
                                    int32_t room, const Query& query, const FrameFormat& format,
                                    const uint8_t* frameStart, int32_t frameLength) {
  // Stands in when nothing was resolved, so the cases below can read values without a null test.
  static const RequestValues kNoValues;
  const RequestValues& values = request_values_ != nullptr ? *request_values_ : kNoValues;
  // A std::exception from a controller, query or encoding call ends in the handler below as 0
  // bytes. Side effects that came before it, such as SetArControl, are not undone.
  try {
    switch (request_role_) {
      case RequestRole::kNone:
        return 0;
      case RequestRole::kSlaveAddress: {
        const int32_t address = controller.GetSlaveAddress();
        // The address of the definition replaces the controller's only when the latter is not 0.
        // With a controller address of 0, a fixed address of 5 is ignored and 0 is written.
        if (address != 0 && values.fixed_address) {
          return EncodeInt(*values.fixed_address, buffer, room, 0);
        }
        return EncodeInt(address, buffer, room, 0);
      }
      case RequestRole::kUnitId:
        return EncodeInt(controller.GetUnitId(), buffer, room, 0);
      case RequestRole::kFunction:
        if (!format.hex_function) return EncodeText(query.GetFunction(), buffer, room, 0);
        // Without a prepared hex text the field is left out; the plain function text is not used
        // in its place.
        if (!query.GetHexFunctionText()) return 0;
        return EncodeText(*query.GetHexFunctionText(), buffer, room, 0);
      case RequestRole::kAddress:
        // The frame carries the address relative to the query's offset: 40010 with an offset of
        // 40001 is written as 9.
        return EncodeUInt(static_cast<uint32_t>(query.GetAddress() - query.GetAddressOffset()),
                          buffer, room, 0);
      case RequestRole::kCurrentUnixTime:
        return 0;
      case RequestRole::kNumber:
        return EncodeInt(query.GetNumber(), buffer, room, 0);
      case RequestRole::kByteCount:
        // Two bytes for each counted item, so a number of 3 gives 6.
        return EncodeInt(query.GetNumber() * 2, buffer, room, 0);
      case RequestRole::kWriteData:
        // Data given with the query wins; the default number of the definition is the fallback.
        if (!query.GetWriteData().empty()) {
          return EncodeText(query.GetWriteData(), buffer, room, 0);
        }
        return EncodeInt(GetDefaultNumber(), buffer, room, 0);
      case RequestRole::kLimit:
        return EncodeLimit(controller, values, buffer, room);
      case RequestRole::kLimitBat: {
        // Both bounds must have converted, as a clamp with one side missing could pass a value the
        // definition does not allow.
        if (!values.battery_lower || !values.battery_upper) return Unconverted(name_);
        const int32_t lower = *values.battery_lower;
        const int32_t upper = *values.battery_upper;
        int32_t value = controller.GetControlMode();
        // The upper bound is applied last, so it wins if the two are ever crossed. With bounds -50
        // and 50, a value of 80 becomes 50.
        if (value < lower) value = lower;
        if (value > upper) value = upper;
        const int32_t written = EncodeInt(value, buffer, room, 0);
        VELK_LOG_D(kTag, [&] {
          double r = 0.0;
          // The rate serves the log alone and keeps the sign of the value: 25 of 50 gives 50.0,
          // and -25 of -50 gives -50.0. The tests for 0 prevent a division by zero.
          if (value > 0 && upper != 0) {
            r = Tenth(static_cast<double>(value) / upper * 100.0);
          } else if (value < 0 && lower != 0) {
            r = Tenth(static_cast<double>(value) / lower * -100.0);
          }
          return Poco::format(
              "Limit_Bat rt[%d]set val[%d] set rate[%f] value100[%d] "
              "value-100[%d]",
              written, value, r, upper, lower);
        }());
        return written;
      }
      case RequestRole::kLimitSet: {
        const int32_t activeMode = controller.GetActiveFuncMode();
        bool on = false;
        // In mode kOc a scheduled plant decides; in the other modes any rate other than exactly
        // 100 counts as a limit being on.
        if (activeMode == FunctionMode::kOc) {
          on = controller.HasSchedulePlantId();
        } else {
          on = controller.GetControlOutputRate(activeMode) != 100.0f;
        }
        const char* key = on ? "ValueOn" : "ValueOff";
        const std::string& text = on ? values.on_value : values.off_value;
        const int32_t written = EncodeText(text, buffer, room, 0);
        VELK_LOG_V(kTag, "LimitSet rt[" + std::to_string(written) + "] val[" + text + "] key[" +
                             key + "]");
        return written;
      }
      case RequestRole::kArControl: {
        // An order of exactly 100 selects the off text, any other value the on text.
        const int32_t order = controller.GetPowerCompanyOrderValue();
        const bool on = order != 100;
        const char* key = on ? "ControlOn" : "ControlOff";
        DaemonServices& services = DaemonServices::Get();
        // The shared flag is updated before the text is written and whatever the write returns. It
        // also needs mode kOc, so in another mode an order of 50 clears the flag although the on
        // text is still sent.
        services.SetArControl(services.GetFuncMode() == FunctionMode::kOc && on);
        const std::string& text = on ? values.on_value : values.off_value;
        const int32_t written = EncodeText(text, buffer, room, 0);
        VELK_LOG_V(kTag, "ARControl rt[" + std::to_string(written) + "] val[" + text + "] key[" +
                             key + "] rate[" + std::to_string(order) + "]");
        return written;
      }
      case RequestRole::kErrorCheck:
        // The check code covers the bytes from frameStart that are already written, so the fields
        // it protects must be encoded before this one.
        if (format.protocol != FrameFormat::Protocol::kModbusRtu) return 0;
        return EncodeRtuCheck(format.modbus_check, buffer, room, frameStart, frameLength);
      case RequestRole::kOwnValue:
        if (values.own_value.empty()) return 0;
        return EncodeText(values.own_value, buffer, room, 0);
    }
    return 0;
  } catch (const std::exception& e) {
    VELK_LOG_D(kTag, "Encode " + name_ + " skipped. [" + e.what() + "]");
    return 0;
  }
}

// Maps a percentage onto the device's own scale, given by its values at 0 and at 100 percent. The
// rate is first reduced when the solar power is below the rated output, then interpolated,
// rounded, raised to the minimum, reported to the controller and written.
int32_t Variableinformation::EncodeLimit(DeviceOperationInterface& controller,
                                         const RequestValues& values, uint8_t* buffer,
                                         int32_t room) {
  const int32_t activeMode = controller.GetActiveFuncMode();
  if (!values.limit_minimum) return Unconverted(name_);
  const int32_t minimum = *values.limit_minimum;
  const float rated = controller.GetRatedOutput();
  const float solar = controller.GetSolarBatteryPower();
  const bool outputControl = activeMode == FunctionMode::kOc;
  double value0 = 0.0;
  double value100 = 0.0;
  double rate = 0.0;
  double baseRate = 0.0;
  if (outputControl) {
    if (!values.value0_whole || !values.value100_whole) return Unconverted(name_);
    value0 = *values.value0_whole;
    value100 = *values.value100_whole;
    // Example of the scaling: a server rate of 50 with a solar power of 4 and a rated output of 5
    // gives 50 * 4 / 5 = 40. A server rate of 100 stays 100.
    const int32_t serverRate = controller.GetServerRate();
    baseRate = serverRate;
    // A rated output of 0 or less cannot scale the rate.
    rate = (solar >= rated || serverRate == 100 || rated <= 0.0f)
               ? serverRate
               : static_cast<double>(serverRate) * solar / rated;
    // Step control starts again from the server rate, so it replaces the scaled rate and does not
    // build on it.
    if (controller.IsStepControl()) rate = controller.GetStepControlForPcs(serverRate);
  } else {
    if (!values.value0_tenth || !values.value100_tenth) return Unconverted(name_);
    value0 = *values.value0_tenth;
    value100 = *values.value100_tenth;
    const float controlRate = controller.GetControlOutputRate(activeMode);
    baseRate = controlRate;
    VELK_LOG_D(kTag, "output_mode:" + std::to_string(activeMode));
    // Same scaling as in the branch above, but with a fractional rate and no step control.
    rate = (rated <= solar || controlRate == 100.0f || rated <= 0.0f)
               ? controlRate
               : static_cast<double>(solar) * controlRate / rated;
  }
  // With rate 40, end points 0 and 1000 give 400. A reversed scale works as well: from 1000 down
  // to 0 the result is 600.
  const double setRate = rate / 100.0 * (value100 - value0) + value0;
  if (outputControl) {
    VELK_LOG_D(kTag, Poco::format("Limit setRate[%f] rate[%f] value100[%d] value0[%d]", setRate,
                                  rate, static_cast<int>(value100), static_cast<int>(value0)));
  } else {
    VELK_LOG_D(kTag, Poco::format("Limit setRate[%f] rate[%f] value100[%f] value0[%f]", setRate,
                                  rate, value100, value0));
  }
  // Keeps the conversion below within int32, whose largest value is 2147483647, and stops NaN and
  // infinity.
  if (!std::isfinite(setRate) || std::fabs(setRate) > 2.0e9) return Unconverted(name_);
  // Halves round away from zero, so 12.5 becomes 13, and the minimum is applied after rounding.
  const int32_t value = std::max(static_cast<int32_t>(std::lround(setRate)), minimum);
  // The controller gets the value after the minimum was applied, but the rate as it was before.
  // The call comes before the write, so it happens even when the field finds no room.
  controller.ChangeOutputRateToDevice(value, static_cast<float>(rate));
  const int32_t written = EncodeInt(value, buffer, room, 0);
  if (outputControl) {
    VELK_LOG_D(kTag, Poco::format("Limit rt[%d] int_set_rate[%d] server_rate[%d] "
                                  "rated_output[%f] solar_battery_power[%f]",
                                  written, value, static_cast<int>(baseRate),
                                  static_cast<double>(rated), static_cast<double>(solar)));
  } else {
    VELK_LOG_D(kTag, Poco::format("Limit rt[%d] int_set_rate[%d] server_rate[%f] "
                                  "rated_output[%f] solar_battery_power[%f]",
                                  written, value, baseRate, static_cast<double>(rated),
                                  static_cast<double>(solar)));
  }
  return written;
}

}  // namespace velk
