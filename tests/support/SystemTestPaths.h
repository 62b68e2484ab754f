#pragma once

#include <chrono>

// What the suites that run the daemon share: the folders below the temporary root they set up
// and read, the log line of a finished start, and how long a start and one step may take.
namespace velk::test::system_paths {

inline constexpr char kSettingsDir[] = "/usr/local/etc/kestahome/SettingsXML";
inline constexpr char kDeviceXmlDir[] = "/usr/local/etc/kestahome/DeviceXML";
inline constexpr char kLogDir[] = "/media/sdcard/kestahome/Log";
// The boot state the daemon reads at start and leaves for the next one.
inline constexpr char kBootStatePath[] = "/var/tmp/logger_reboot";
// Ends the daemon's log line once its start is done.
inline constexpr char kStartServerLine[] = "] LMgr StartServer";
inline constexpr std::chrono::milliseconds kStartTimeout{20000};
inline constexpr std::chrono::milliseconds kStepTimeout{30000};

}  // namespace velk::test::system_paths
