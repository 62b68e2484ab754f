// The request roles of a variable: which value a field of a request carries, by its name.

#include <Poco/Format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "core/CheckSum.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "devicedef/DeviceOperation.h"
#include "devicedef/DeviceOperationInterface.h"
#include "devicedef/Query.h"
#include "devicedef/Variableinformation.h"
#include "settings/FunctionMode.h"

namespace velk {

namespace {

const char kTag[] = "VarInf";

// Thrown by the number readers of the limit roles; Encode turns it into "nothing written".
struct ConversionError : std::runtime_error {
  ConversionError() : std::runtime_error("conversion") {}
};

int32_t Base10(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || value > INT32_MAX || value < INT32_MIN) {
    throw ConversionError();
  }
  return static_cast<int32_t>(value);
}

double Decimal(const std::string& text) {
  int32_t error = 0;
  const double value = StringUtil::ToDouble(text, &error);
  if (error != 0) throw ConversionError();
  return value;
}

double Tenth(double value) { return std::round(value * 10.0) / 10.0; }

bool IsCompleteBase10(const std::string& text, int32_t* value) {
  try {
    *value = Base10(text);
    return true;
  } catch (const ConversionError&) {
    return false;
  }
}

int32_t WriteBytes(const ByteDataHolder* code, uint8_t* buffer, int32_t room) {
  if (code == nullptr || buffer == nullptr || room < static_cast<int32_t>(code->size_)) return 0;
  for (uint32_t i = 0; i < code->size_; ++i) buffer[i] = code->data_[i];
  return static_cast<int32_t>(code->size_);
}

// The Modbus RTU check code over the frame written so far.
int32_t EncodeRtuCheck(const std::string& errorCheck, uint8_t* buffer, int32_t room,
                       const uint8_t* frame, int32_t frameLength) {
  if (errorCheck == "None") {
    VELK_LOG_V(kTag, "ErrorCheck skip");
    return 0;
  }
  const uint32_t n = static_cast<uint32_t>(frameLength < 0 ? 0 : frameLength);
  if (StringUtil::ICompare(errorCheck, "fcs") == 0) {
    auto code = CheckSum::Fcs16(frame, n);
    return WriteBytes(code.get(), buffer, room);
  }
  if (StringUtil::ICompare(errorCheck, "fcc") == 0) {
    if (buffer == nullptr || room < 1) return 0;
    buffer[0] = CheckSum::Bcc(frame, n);
    return 1;
  }
  auto code = CheckSum::Crc16Modbus(frame, n);
  return WriteBytes(code.get(), buffer, room);
}

}  // namespace

int32_t Variableinformation::Encode(DeviceOperationInterface& controller, uint8_t* buffer,
                                    int32_t room, const Query& query, const std::string& rs485Mode,
                                    const std::string& errorCheck, const uint8_t* frameStart,
                                    int32_t frameLength) {
  try {
    const std::string& name = name_;
    if (name.empty()) return 0;
    if (name == "SlaveAddress") {
      const int32_t address = controller.GetSlaveAddress();
      int32_t fixed = 0;
      if (address != 0 && IsCompleteBase10(GetDefaultValue(), &fixed)) {
        return EncodeInt(fixed, buffer, room, 0);
      }
      return EncodeInt(address, buffer, room, 0);
    }
    if (name == "UnitID") return EncodeInt(controller.GetUnitId(), buffer, room, 0);
    if (name == "Function") {
      std::string text = query.GetFunction();
      DeviceOperation* operation = controller.GetDeviceOperation();
      if (operation != nullptr && operation->GetExpressionNo() == "Hex") {
        int32_t error = 0;
        const int32_t value = StringUtil::HexToInt(text, &error);
        if (error != 0) return 0;
        text = std::to_string(value);
      }
      return EncodeText(text, buffer, room, 0);
    }
    if (name == "Address") {
      return EncodeUInt(static_cast<uint32_t>(query.GetAddress() - query.GetAddressOffset()),
                        buffer, room, 0);
    }
    if (name == "CurrentUnixTime") return 0;
    if (name == "Number") return EncodeInt(query.GetNumber(), buffer, room, 0);
    if (name == "ByteCount") return EncodeInt(query.GetNumber() * 2, buffer, room, 0);
    if (name == "WriteData") {
      if (!query.GetWriteData().empty()) return EncodeText(query.GetWriteData(), buffer, room, 0);
      return EncodeInt(GetDefaultNumber(), buffer, room, 0);
    }
    if (name == "Limit") {
      const int32_t activeMode = controller.GetActiveFuncMode();
      const std::string minText = GetProperty("ValueMin");
      const int32_t minimum = minText.empty() ? -1 : static_cast<int32_t>(Decimal(minText));
      const float rated = controller.GetRatedOutput();
      const float solar = controller.GetSolarBatteryPower();
      double value0 = 0.0;
      double value100 = 0.0;
      double rate = 0.0;
      double baseRate = 0.0;
      if (activeMode == FunctionMode::kOc) {
        value0 = Base10(GetProperty("Value0"));
        value100 = Base10(GetProperty("Value100"));
        const int32_t serverRate = controller.GetServerRate();
        baseRate = serverRate;
        // A rated output of 0 or less cannot scale the rate.
        rate = (solar >= rated || serverRate == 100 || rated <= 0.0f)
                   ? serverRate
                   : static_cast<double>(serverRate) * solar / rated;
        if (controller.IsStepControl()) rate = controller.GetStepControlForPcs(serverRate);
      } else {
        value0 = Tenth(Decimal(GetProperty("Value0")));
        value100 = Tenth(Decimal(GetProperty("Value100")));
        const float controlRate = controller.GetControlOutputRate(activeMode);
        baseRate = controlRate;
        VELK_LOG_D(kTag, "output_mode:" + std::to_string(activeMode));
        rate = (rated <= solar || controlRate == 100.0f || rated <= 0.0f)
                   ? controlRate
                   : static_cast<double>(solar) * controlRate / rated;
      }
      const double setRate = rate / 100.0 * (value100 - value0) + value0;
      if (activeMode == FunctionMode::kOc) {
        VELK_LOG_D(kTag, Poco::format("Limit setRate[%f] rate[%f] value100[%d] value0[%d]", setRate,
                                      rate, static_cast<int>(value100), static_cast<int>(value0)));
      } else {
        VELK_LOG_D(kTag, Poco::format("Limit setRate[%f] rate[%f] value100[%f] value0[%f]", setRate,
                                      rate, value100, value0));
      }
      if (!std::isfinite(setRate) || std::fabs(setRate) > 2.0e9) throw ConversionError();
      const int32_t value = std::max(static_cast<int32_t>(std::lround(setRate)), minimum);
      controller.ChangeOutputRateToDevice(value, static_cast<float>(rate));
      const int32_t written = EncodeInt(value, buffer, room, 0);
      if (activeMode == FunctionMode::kOc) {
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
    if (name == "Limit_Bat") {
      const int32_t lower = static_cast<int32_t>(Tenth(Decimal(GetProperty("Value-100"))));
      const int32_t upper = static_cast<int32_t>(Tenth(Decimal(GetProperty("Value100"))));
      int32_t value = controller.GetControlMode();
      if (value < lower) value = lower;
      if (value > upper) value = upper;
      const int32_t written = EncodeInt(value, buffer, room, 0);
      double r = 0.0;
      if (value > 0 && upper != 0) {
        r = Tenth(static_cast<double>(value) / upper * 100.0);
      } else if (value < 0 && lower != 0) {
        r = Tenth(static_cast<double>(value) / lower * -100.0);
      }
      VELK_LOG_D(kTag, Poco::format("Limit_Bat rt[%d]set val[%d] set rate[%f] value100[%d] "
                                    "value-100[%d]",
                                    written, value, r, upper, lower));
      return written;
    }
    if (name == "LimitSet") {
      std::string key = "ValueOff";
      const int32_t activeMode = controller.GetActiveFuncMode();
      if (activeMode == FunctionMode::kOc) {
        if (controller.HasSchedulePlantId()) key = "ValueOn";
      } else if (controller.GetControlOutputRate(activeMode) != 100.0f) {
        key = "ValueOn";
      }
      const std::string text = GetProperty(key);
      const int32_t written = EncodeText(text, buffer, room, 0);
      VELK_LOG_V(kTag,
                 "LimitSet rt[" + std::to_string(written) + "] val[" + text + "] key[" + key + "]");
      return written;
    }
    if (name == "ARControl") {
      const int32_t order = controller.GetPowerCompanyOrderValue();
      const std::string key = order == 100 ? "ControlOff" : "ControlOn";
      DaemonServices& services = DaemonServices::Get();
      services.SetArControl(services.GetFuncMode() == FunctionMode::kOc && key == "ControlOn");
      const std::string text = GetProperty(key);
      const int32_t written = EncodeText(text, buffer, room, 0);
      VELK_LOG_V(kTag, "ARControl rt[" + std::to_string(written) + "] val[" + text + "] key[" +
                           key + "] rate[" + std::to_string(order) + "]");
      return written;
    }
    if (name == "ErrorCheck") {
      if (rs485Mode == "ModbusRTU") {
        return EncodeRtuCheck(errorCheck, buffer, room, frameStart, frameLength);
      }
      return 0;
    }
    const std::string defaultValue = GetDefaultValue();
    if (!defaultValue.empty()) return EncodeText(defaultValue, buffer, room, 0);
    return 0;
  } catch (const std::exception& e) {
    VELK_LOG_D(kTag, "Encode " + name_ + " skipped. [" + e.what() + "]");
    return 0;
  }
}

}  // namespace velk
