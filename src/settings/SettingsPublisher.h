#pragma once

#include <string>
#include <vector>

namespace velk {

// How the SystemSetting.xml editors hand an edit on: pushed to the server (cloud cooperation),
// synchronised with the cloud (server link), and the relocated devices reported. server/
// implements it (ServerSettingsPublisher) and app/ installs it at start; until then a quiet
// default refuses every push, so an edit that has to be pushed is rolled back.
class SettingsPublisher {
 public:
  virtual ~SettingsPublisher() = default;

  // True when the server accepted the settings.
  virtual bool PushSystemSetting() { return false; }
  // True when the cloud synchronisation succeeded.
  virtual bool SyncWithCloud() { return false; }
  // True when the server accepted the list ("<channel>;<address>" entries).
  virtual bool SendRelocateDeviceList(const std::vector<std::string>& /*list*/) { return false; }

  // The installed publisher, or the quiet default. The pointer is not owned; null restores the
  // default.
  static SettingsPublisher& Get();
  static void Install(SettingsPublisher* publisher);
};

}  // namespace velk
