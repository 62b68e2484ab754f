#include "polling/LayerSeams.h"

#include "devicedef/ChannelDoor.h"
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
}

}  // namespace velk
