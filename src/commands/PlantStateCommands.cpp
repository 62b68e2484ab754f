/*
 * Answers two status queries about the plant from the settings, the running controllers and the
 * latest measurements. The communication query starts with the configured devices, lays the RS485
 * and then the ECHONET states over them by channel and address, and turns the result into numbered
 * records. The output query gathers rated sums, present generation and the control rate through
 * separate static helpers and formats them as text. Nothing is kept between calls; both replies
 * are built from what the singletons hold at that moment.
 */
#include "commands/PlantStateCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/LoggerLog.h"
#include "messages/RecordDataElement.h"
#include "messages/ResponseDataElement.h"
#include "outputcontrol/OutputControlManager.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "polling/RS485DeviceController.h"
#include "polling/RS485DeviceError.h"
#include "polling/ShowReceiveValue.h"
#include "settings/FunctionMode.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDeviceInfo.h"

namespace velk {

namespace {

// Serves as the log tag and is also handed to OutputControlManager when the rate is asked for.
const char kRateTag[] = "GetCtlRtTlOt";
const char kGenerationId[] = "111202";
const char kNoRate[] = "---";

// The pattern must take exactly one double. Text beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string Format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), pattern, value);
  return text;
}

std::string Fixed(double value) { return Format("%f", value); }

// A setting text as a number: 0 when it does not read as one, or reads as infinity or NaN,
// which would carry into every sum.
float SettingNumber(const std::string& text) {
  // atof reads the leading number and ignores what follows, so "5.5kW" gives 5.5 and "abc" gives
  // 0.
  const double value = std::atof(text.c_str());
  return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
}

}  // namespace

std::shared_ptr<SendReplyCommand> GetDeviceCommunicationStateCommand::Execute() {
  std::vector<std::shared_ptr<XmlDeviceInfo>> devices;
  SystemSettingXmlManager::GetInstance()->GetAllDeviceInfo(devices);
  if (devices.empty()) return CreateSuccessReply();
  // Start from "no controller", so that a configured device which no controller below matches is
  // still reported, with 0.
  for (auto& device : devices) device->communication_state_ = kStateNoController;

  const LoggingManager::ChannelListPtr channels =
      LoggingManager::GetInstance()->GetRs485ChannelControllers();
  if (channels) {
    for (const auto& channel : *channels) {
      if (!channel) continue;
      for (const auto& controller : channel->GetDevices()) {
        if (!controller) continue;
        const int channelNumber = controller->GetChannelNumber();
        const int address = controller->GetAddress();
        // Both numbers are compared, since an address identifies a device only within its channel.
        // If two configured devices share the pair, only the first gets the state and the later
        // one stays at 0.
        const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& device) {
          return device->channel_no_ == channelNumber && device->address_no_ == address;
        });
        // A controller without a configured device adds no record; the reply lists configured
        // devices only.
        if (found == devices.end()) continue;
        const RS485DeviceError* error = controller->GetDeviceError();
        // The error is tested before the reply flag, so a device that has answered but now has a
        // communication error reports 0, not 1.
        if (error != nullptr && error->IsComError()) {
          (*found)->communication_state_ = kStateNoController;
        } else {
          (*found)->communication_state_ =
              controller->IsReplyReceived() ? kStateAnswered : kStateNotYetAnswered;
        }
      }
    }
  }
  // The ECHONET channel's devices (channel 4), when LoggingManager holds a channel controller;
  // the start-up makes none.
  for (const EchonetDeviceCommunicationState& echonet :
       LoggingManager::GetInstance()->GetEchonetDeviceCommunicationStates()) {
    // This runs after the RS485 pass, so for the same channel and address the ECHONET state
    // replaces the one set above.
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& device) {
      return device->channel_no_ == echonet.channel && device->address_no_ == echonet.address;
    });
    if (found != devices.end()) (*found)->communication_state_ = echonet.state;
  }

  auto responseData = std::make_shared<ResponseDataElement>();
  int number = 1;
  // The state is the record's text and the counter its number: three devices give records 1, 2 and
  // 3, whatever their states.
  for (const auto& device : devices) {
    auto record =
        std::make_shared<RecordDataElement>(std::to_string(device->communication_state_), number++);
    record->SetAttribute("channel", std::to_string(device->channel_no_));
    record->SetAttribute("address", std::to_string(device->address_no_));
    record->SetAttribute("name", device->device_name_);
    responseData->AddChild(record);
  }
  return CreateSuccessReply(responseData);
}

GetControlRateTotalOutput::GetControlRateTotalOutput(const std::string& id,
                                                     const std::string& commandName,
                                                     const Poco::XML::Node* requestData)
    : ReceiveRequestCommand(id, commandName, requestData) {
  VELK_LOG_V(kRateTag, "GetControlRateTotalOutput");
}

std::shared_ptr<SendReplyCommand> GetControlRateTotalOutput::Execute() {
  VELK_LOG_V(kRateTag, "Execute");
  const RatedOutput rated = GetRatedOutput();
  const double generation = GetTotalPowerGeneration();
  double rate = 0.0;
  const bool hasRate = GetCurrentOutputRate(&rate);
  // The position is what tells the values apart: capacity, battery power, generation, rate. The
  // rate record is therefore sent as "---" rather than dropped when no control applies.
  return CreateSuccessReply(CreateRecordData({
      Format("%.1f kW", rated.equipment_capacity),
      Format("%.1f kW", rated.total_solar_battery_power),
      Format("%.1f kW", generation),
      hasRate ? Format("%.1f %%", rate) : kNoRate,
  }));
}

GetControlRateTotalOutput::RatedOutput GetControlRateTotalOutput::GetRatedOutput() {
  RatedOutput sums;
  const auto devices = SystemSettingXmlManager::GetInstance()->GetDeviceList();
  if (devices && devices->pcs_list_) {
    for (const auto& pcs : devices->pcs_list_->entries_) {
      // An entry without general settings is left out of both sums.
      if (!pcs || !pcs->pcs_general_) continue;
      const float rated = SettingNumber(pcs->pcs_general_->rated_output_);
      const float battery = SettingNumber(pcs->pcs_general_->solar_battery_power_);
      sums.total_solar_battery_power += battery;
      // A PCS counts with no more than its panels can supply. Rated 5.5 with battery 6.0 adds 5.5,
      // and rated 5.5 with battery 4.0 adds 4.0, giving a capacity of 9.5 against a battery total
      // of 10.0. An unreadable rating counts as 0 here, while its battery power still enters the
      // other sum.
      sums.equipment_capacity += std::min(rated, battery);
      VELK_LOG_V(kRateTag,
                 "rated_output:" + Fixed(rated) + " solar_battery_power:" + Fixed(battery));
    }
  }
  VELK_LOG_V(kRateTag, "equipment_capacity:" + Fixed(sums.equipment_capacity) +
                           " total_solar_battery_power:" + Fixed(sums.total_solar_battery_power));
  return sums;
}

double GetControlRateTotalOutput::GetTotalPowerGeneration() {
  ShowReceiveValue::DeviceMeasurementValueList pairs;
  ShowReceiveValue::GetMeasurementValues(pairs);
  double total = 0.0;
  for (const auto& pair : pairs) {
    const MeasurementValue& value = *pair->GetValue();
    if (value.GetValueId() != kGenerationId) continue;
    const double measured = value.GetValue();
    // One NaN or infinite reading would spoil the whole total, so it is skipped and the other
    // devices still count.
    if (!std::isfinite(measured)) continue;
    // The unit is compared exactly, per value, so mixed devices add up: 4500 "W" and 3.2 "kW" give
    // 7.7.
    if (value.GetUnit() == "W") {
      total += measured / 1000.0;
    } else if (value.GetUnit() == "kW") {
      total += measured;
    }
  }
  VELK_LOG_V(kRateTag, "total_power_generation:" + Fixed(total));
  return total;
}

bool GetControlRateTotalOutput::GetCurrentOutputRate(double* rate) {
  const int mode = LoggingManager::GetInstance()->GetActiveFuncMode();
  bool applies = true;
  // Self-consumption is tested first and wins when both mode bits are set.
  if ((mode & FunctionMode::kSc) != 0) {
    *rate = SelfConsumptionControl::GetInstance()->GetCurrentOutputRate();
  } else if ((mode & FunctionMode::kOc) != 0) {
    *rate = OutputControlManager::GetInstance()->GetCurrentControlRate(kRateTag, false);
  } else {
    // The caller's variable is left unwritten here, so it may be used only when the result is
    // true.
    applies = false;
  }
  // The rate is read for the log only when it was set; otherwise 0 is logged with output_mode 0.
  VELK_LOG_V(kRateTag, "current_output_rate:" + Fixed(applies ? *rate : 0.0) +
                           " output_mode:" + (applies ? "1" : "0"));
  return applies;
}

}  // namespace velk
