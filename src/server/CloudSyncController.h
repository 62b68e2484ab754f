#pragma once

#include <string>

namespace velk {

// Keeps the server's copy of the logger in step: pushes SystemSetting.xml, reports the
// installed package versions, and at start-up downloads device-definition files.
class CloudSyncController {
 public:
  CloudSyncController();
  virtual ~CloudSyncController();

  // Sends SystemSetting.xml; false (with nothing further done) when the server did not accept
  // it. Then sends the package versions and downloads the device files, as asked.
  bool Sync(bool downloadDeviceXml, bool sendAppVersion);
  // Sends the package versions with a status, its id and a detail; true when the server link
  // is not enabled (nothing is sent), false only when the server refused.
  bool SendAppVersion(const std::string& status, const std::string& id, const std::string& detail);
};

}  // namespace velk
