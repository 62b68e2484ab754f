#include "polling/LayerSeams.h"

#include "batterycontrol/BatteryModeControl.h"
#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "devicedef/ChannelDoor.h"
#include "devicedef/ControlValueSink.h"
#include "outputcontrol/OutputControlManager.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "polling/LoggingManager.h"
#include "polling/PlantSummaryListener.h"
#include "server/ServerSettingsPublisher.h"

namespace velk {

void InstallLayerSeams() {
  ChannelDoor::Install(LoggingManager::GetInstance());
  static PlantSummaryListener summaryListener;
  SummaryListener::Install(&summaryListener);
  static ServerSettingsPublisher settingsPublisher;
  SettingsPublisher::Install(&settingsPublisher);

  // Every measured value goes to the controls of the function mode; a summarised one to
  // self-consumption while it runs, else to output control while it has a plant id.
  using Stage = ControlValueSinks::Stage;
  ControlValueSinks::Register(Stage::kMeasured, &OutputFluctuationSuppressionControl::ValueSink());
  ControlValueSinks::Register(Stage::kMeasured, &FrequencyContainmentReserveControl::ValueSink());
  ControlValueSinks::Register(Stage::kMeasured, &BatteryModeControl::ValueSink());
  ControlValueSinks::Register(Stage::kSummarised, &SelfConsumptionControl::ValueSink());
  ControlValueSinks::Register(Stage::kSummarised, &OutputControlManager::ValueSink());
}

}  // namespace velk
