// The error-notification files that the PLC bridge drops into its folder: the input is written
// as one notification file and loaded as the notification cycle loads it (size check, XML
// parse, fields). A refused file is fine; nothing may crash or throw to the caller.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/ErrorInfoNotificationManager.h"
#include "storage/StatusLogData.h"
#include "support/FuzzEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder =
      velk::fuzz::FuzzEnvironment::RealPath("/var/local/kestahome/function/notify");
  static const std::string name = "ErrorNotification_modbusPlc_20240101000000.xml";
  velk::fuzz::FuzzEnvironment::WriteFile(folder + "/" + name, data, size);
  velk::ErrorInfoNotificationManager manager(folder);
  velk::StatusLogData row;
  if (manager.LoadFile(name, row)) (void)row.toString();
  velk::StatusLogData direct;
  (void)velk::ErrorInfoNotificationManager::ParseNotification(
      std::string(reinterpret_cast<const char*>(data), size), name, direct);
  return 0;
}
