#pragma once

#include <string>
#include <vector>

#include "settings/SettingsPublisher.h"

namespace velk {

// The settings editors' publisher: ServerSendManager's SystemSetting and RelocateDeviceList
// uploads (waited for) and a CloudSyncController run. Installed by InstallLayerSeams.
class ServerSettingsPublisher : public SettingsPublisher {
 public:
  bool PushSystemSetting() override;
  bool SyncWithCloud() override;
  bool SendRelocateDeviceList(const std::vector<std::string>& list) override;
};

}  // namespace velk
