#include "polling/LayerSeams.h"

#include "devicedef/ChannelDoor.h"
#include "polling/LoggingManager.h"

namespace velk {

void InstallLayerSeams() { ChannelDoor::Install(LoggingManager::GetInstance()); }

}  // namespace velk
