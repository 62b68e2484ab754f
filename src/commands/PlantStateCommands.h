#pragma once

#include <memory>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "GetDeviceCommunicationState": one record per configured device (x = 1, 2, ... in the order of
// SystemSetting.xml, attributes `channel`, `address`, `name`) with the state of its
// communication: "1" answered since its controller was made, "255" not yet, "0" a registered
// communication error or no running controller.
class GetDeviceCommunicationStateCommand : public ReceiveRequestCommand {
 public:
  static constexpr int kStateNoController = 0;
  static constexpr int kStateAnswered = 1;
  static constexpr int kStateNotYetAnswered = 255;

  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "GetControlRateTotalOutput": the plant's equipment capacity, the PCS's total solar battery
// power, the present total generation (kW) and the output rate the control in force asks of the
// PCS, as four text records.
class GetControlRateTotalOutput : public ReceiveRequestCommand {
 public:
  GetControlRateTotalOutput(const std::string& id, const std::string& commandName,
                            const Poco::XML::Node* requestData);
  std::shared_ptr<SendReplyCommand> Execute() override;

  struct RatedOutput {
    float equipment_capacity = 0.0f;
    float total_solar_battery_power = 0.0f;
  };
  // Over the PCS of the PCS list that have a `pcsGeneral` block: the sum of the smaller of
  // `ratedOutput` and `solarBatteryPower`, and the sum of `solarBatteryPower` (kW).
  static RatedOutput GetRatedOutput();
  // The latest "111202" values of every configured device in kW; values in units other than
  // "W" and "kW" are left out.
  static double GetTotalPowerGeneration();
  // The rate (percent) of self-consumption, else of output control; false when neither runs.
  static bool GetCurrentOutputRate(double* rate);
};

}  // namespace velk
