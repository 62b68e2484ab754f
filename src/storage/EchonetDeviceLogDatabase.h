#pragma once

#include <string>

#include "core/Singleton.h"
#include "storage/DatabaseManager.h"
#include "storage/EchonetDeviceLogData.h"

namespace velk {

// The last value of every property read from each ECHONET Lite device, one row per device and
// property ("read_echonet_device_log.db"). It keeps writing while database writes are switched
// off.
class EchonetDeviceLogDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(EchonetDeviceLogDatabase)

 public:
  ~EchonetDeviceLogDatabase() override;

  // Inserts or replaces the row of the device and property; true when a row was written.
  bool InsertDat(const EchonetDeviceLogData& row);
  bool InitDataBaseFile(const std::string& path);
  std::string GetFilePath();

 private:
  EchonetDeviceLogDatabase();
};

}  // namespace velk
