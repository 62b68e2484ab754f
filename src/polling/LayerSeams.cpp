#include "polling/LayerSeams.h"

#include "devicedef/ChannelDoor.h"
#include "polling/LoggingManager.h"
#include "polling/PlantSummaryListener.h"

namespace velk {

void InstallLayerSeams() {
  ChannelDoor::Install(LoggingManager::GetInstance());
  static PlantSummaryListener summaryListener;
  SummaryListener::Install(&summaryListener);
}

}  // namespace velk
