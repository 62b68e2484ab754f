#pragma once

#include <memory>
#include <string>

#include "commands/ReceiveRequestCommand.h"
#include "polling/ShowReceiveValue.h"

namespace velk {

class PVXMLElement;
class TimeStamp;

// What the two latest-measurement commands share: one `p` record per latest value of every
// configured device (numbered from 0, text and `t` empty while the value was never measured),
// then the records that only the controls know, the analog power meter and the grid frequency.
// They take no parameters and always succeed.
class LatestMeasurementCommand : public ReceiveRequestCommand {
 public:
  using Collector = void (*)(ShowReceiveValue::DeviceMeasurementValueList& list);

  LatestMeasurementCommand(const std::string& id, const std::string& commandName,
                           const Poco::XML::Node* requestData, Collector collector);
  std::shared_ptr<SendReplyCommand> Execute() override;

  // The analog power record ("601202", kW) when the control in force has a meter value; the
  // record takes `number`, which is then counted up.
  static void AddAnalogPowerRecords(int& number, PVXMLElement& responseData);
  // The raw and the corrected frequency records ("131006", Hz, branches "01" and "02") while
  // frequency reserve is in force and the analog input has a sample.
  static void AddFrequencyRecords(int& number, PVXMLElement& responseData);

  // The function mode as far as these records go: with battery mode control (32) its battery
  // mode in force adds the bit of the control it drives (mode 2 SCA: 2, mode 6 OFS: 8, mode 5
  // FCR: 16).
  static int ActiveControlBits(int funcMode, int batteryMode);
  // One record; a value text and `t` are empty without a time.
  static std::shared_ptr<PVXMLElement> CreateRecord(
      int number, const std::string& device, const std::string& name, const std::string& branch,
      const std::shared_ptr<TimeStamp>& time, const std::string& unit,
      const std::string& measurementId, const std::string& text);

 private:
  Collector collector_;
};

// "GetLatestMeasurementData": the values of each device's built-in table, in table order.
class GetLatestMeasurementData : public LatestMeasurementCommand {
 public:
  GetLatestMeasurementData(const std::string& id, const std::string& commandName,
                           const Poco::XML::Node* requestData);
};

// "GetLatestMeasurementAllData": every value of each device, named from
// MeasurementIdNameSetting.csv.
class GetLatestMeasurementAllData : public LatestMeasurementCommand {
 public:
  GetLatestMeasurementAllData(const std::string& id, const std::string& commandName,
                              const Poco::XML::Node* requestData);
};

// "GetLatestAnalogData": the last raw sample of the analog input, with the time of the request;
// FAILURE "500" while the acquisition is stopped.
class GetLatestAnalogData : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // Appends the sample as record `number`; false while the acquisition is stopped.
  static bool ReadAnalogValue(int number, PVXMLElement& responseData);
};

}  // namespace velk
