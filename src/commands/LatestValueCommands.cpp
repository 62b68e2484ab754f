/*
 * Answers requests for the latest values with a list of numbered records. A collector function,
 * chosen by the derived command, fills the list of device measurements; each becomes one record,
 * and the records for the analog meter follow, depending on which control functions are active.
 * One running number is passed by reference through these steps, so numbering continues without
 * gaps when a step adds nothing. A separate command replies with the analog input's bare integer
 * and uses neither the collector nor the control bits.
 */
#include "commands/LatestValueCommands.h"

#include <cstdio>
#include <string>

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "board/AngifWrapper.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/TimeStamp.h"
#include "messages/RecordDataElement.h"
#include "messages/ResponseDataElement.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "settings/FunctionMode.h"

namespace velk {

namespace {

const char kAnalogTag[] = "GeAngDat";
const char kAnalogMeter[] = "アナログメーター";
const char kPowerName[] = "電力";
const char kFrequencyName[] = "周波数";
const char kCorrectedFrequencyName[] = "周波数補正値";
const char kPowerId[] = "601202";
const char kFrequencyId[] = "131006";

// Rounds to three decimals, so 1.23456 becomes "1.235". Text that does not fit the buffer is cut
// to 63 characters rather than written past its end.
std::string ThreeDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.3f", value);
  return text;
}

// Reads the function mode and the battery mode anew on each call, so two calls while building one
// reply can differ if a mode changes in between.
int ActiveBitsNow() {
  return LatestMeasurementCommand::ActiveControlBits(
      DaemonServices::Get().GetFuncMode(), BatteryModeControl::GetInstance()->GetCurrentMode());
}

}  // namespace

LatestMeasurementCommand::LatestMeasurementCommand(const std::string& id,
                                                   const std::string& commandName,
                                                   const Poco::XML::Node* requestData,
                                                   Collector collector)
    : ReceiveRequestCommand(id, commandName, requestData), collector_(collector) {}

std::shared_ptr<SendReplyCommand> LatestMeasurementCommand::Execute() {
  auto responseData = std::make_shared<ResponseDataElement>();
  ShowReceiveValue::DeviceMeasurementValueList pairs;
  collector_(pairs);
  int number = 0;
  for (const auto& pair : pairs) {
    const MeasurementValue& value = *pair->GetValue();
    // Stays 0.0 if the call below sets nothing; without a time, CreateRecord leaves the text
    // empty, so this default is not reported as a measurement.
    double measured = 0.0;
    const std::shared_ptr<TimeStamp> time = value.GetTimedValue(&measured);
    responseData->AddChild(CreateRecord(
        number++, pair->GetDevice()->device_name_, value.GetDisplayName(), value.GetBranchNo(),
        time, value.GetUnit(), value.GetValueId(), ThreeDecimals(measured)));
  }
  AddAnalogPowerRecords(number, *responseData);
  AddFrequencyRecords(number, *responseData);
  return CreateSuccessReply(responseData);
}

// Adds the bit of the running battery mode to funcMode, but only if kBmc is set; otherwise the
// battery mode is ignored. Bits are only added: kBmc with kBatteryModeFcr gives kBmc | kFcr, and a
// kSca bit already present would stay.
int LatestMeasurementCommand::ActiveControlBits(int funcMode, int batteryMode) {
  if ((funcMode & FunctionMode::kBmc) == 0) return funcMode;
  switch (batteryMode) {
    case BatteryModeControl::kBatteryModeSca:
      return funcMode | FunctionMode::kSca;
    case BatteryModeControl::kBatteryModeOfs:
      return funcMode | FunctionMode::kOfs;
    case BatteryModeControl::kBatteryModeFcr:
      return funcMode | FunctionMode::kFcr;
    default:
      return funcMode;
  }
}

std::shared_ptr<PVXMLElement> LatestMeasurementCommand::CreateRecord(
    int number, const std::string& device, const std::string& name, const std::string& branch,
    const std::shared_ptr<TimeStamp>& time, const std::string& unit,
    const std::string& measurementId, const std::string& text) {
  // A null time marks a value as absent: the record is still added, with its name and unit, but
  // its text and "t" are empty. That keeps it distinct from a measured "0.000".
  auto record = std::make_shared<RecordDataElement>(time ? text : std::string(), number);
  record->SetAttribute("device", device);
  record->SetAttribute("name", name);
  record->SetAttribute("branch", branch);
  record->SetAttribute("t", time ? time->ToCompactString() : std::string());
  record->SetAttribute("unit", unit);
  record->SetAttribute(kDevDefVarMeasurementId, measurementId);
  return record;
}

// Adds at most one record. kSca is tested first, so with both bits set the kOfs source is not
// asked, even if self-consumption yields nothing. A null time means there is no value, which is
// why a failed read resets it: no record is added and the number is not used up.
void LatestMeasurementCommand::AddAnalogPowerRecords(int& number, PVXMLElement& responseData) {
  const int bits = ActiveBitsNow();
  double power = 0.0;
  std::shared_ptr<TimeStamp> time;
  if ((bits & FunctionMode::kSca) != 0) {
    SelfConsumptionControl* selfConsumption = SelfConsumptionControl::GetInstance();
    if (selfConsumption->IsAnalogMode() && !selfConsumption->GetLatestPurchaseValue(power, time)) {
      time.reset();
    }
  } else if ((bits & FunctionMode::kOfs) != 0) {
    if (!OutputFluctuationSuppressionControl::GetInstance()->GetAnalogMeterPower(&power, &time)) {
      time.reset();
    }
  }
  if (!time) return;
  // The record is in kW, hence the division: a power of 1500 is sent as "1.500".
  responseData.AddChild(CreateRecord(number++, kAnalogMeter, kPowerName, "01", time, "kW", kPowerId,
                                     ThreeDecimals(power / 1000.0)));
}

// Adds either both frequency records or none. They come from one raw sample and carry the same
// time, so the two values can be compared; as they share device and measurement id, the name and
// the branch, "01" or "02", tell them apart.
void LatestMeasurementCommand::AddFrequencyRecords(int& number, PVXMLElement& responseData) {
  if ((ActiveBitsNow() & FunctionMode::kFcr) == 0) return;
  int32_t raw = 0;
  std::shared_ptr<TimeStamp> time;
  if (!AngifWrapper::GetInstance()->GetValueWithTime(&raw, &time) || !time) return;
  double rawFrequency = 0.0;
  double correctedFrequency = 0.0;
  FrequencyContainmentReserveControl::GetInstance()->ConvertAnalogValueToRawFrequency(
      raw, &rawFrequency, &correctedFrequency);
  responseData.AddChild(CreateRecord(number++, kAnalogMeter, kFrequencyName, "01", time, "Hz",
                                     kFrequencyId, ThreeDecimals(rawFrequency)));
  responseData.AddChild(CreateRecord(number++, kAnalogMeter, kCorrectedFrequencyName, "02", time,
                                     "Hz", kFrequencyId, ThreeDecimals(correctedFrequency)));
}

GetLatestMeasurementData::GetLatestMeasurementData(const std::string& id,
                                                   const std::string& commandName,
                                                   const Poco::XML::Node* requestData)
    : LatestMeasurementCommand(id, commandName, requestData,
                               &ShowReceiveValue::GetMeasurementValues) {}

// Differs from GetLatestMeasurementData in the collector alone; the analog records are added the
// same way.
GetLatestMeasurementAllData::GetLatestMeasurementAllData(const std::string& id,
                                                         const std::string& commandName,
                                                         const Poco::XML::Node* requestData)
    : LatestMeasurementCommand(id, commandName, requestData,
                               &ShowReceiveValue::GetMeasurementValuesWithCsvNames) {}

std::shared_ptr<SendReplyCommand> GetLatestAnalogData::Execute() {
  auto responseData = std::make_shared<ResponseDataElement>();
  if (!ReadAnalogValue(0, *responseData)) return CreateErrorReply(kReplyCode500, "");
  return CreateSuccessReply(responseData);
}

// On a failed read it returns false before touching responseData, and Execute then sends an error
// reply instead of an empty success. The value goes out unscaled, as a plain integer.
bool GetLatestAnalogData::ReadAnalogValue(int number, PVXMLElement& responseData) {
  int32_t value = 0;
  if (!AngifWrapper::GetInstance()->GetValue(&value)) return false;
  // The time of the request, not of the sample: the reply tells when the value was read out.
  const std::string time = TimeStamp::Now()->ToCompactString();
  const std::string text = std::to_string(value);
  VELK_LOG_V(kAnalogTag, "analog value:" + text);
  VELK_LOG_V(kAnalogTag, "get data t:" + time + ", val:" + text);
  auto record = std::make_shared<RecordDataElement>(text, number);
  record->SetAttribute("t", time);
  responseData.AddChild(record);
  return true;
}

}  // namespace velk
