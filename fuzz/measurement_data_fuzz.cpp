// Snapshot lines of a measurement-data file: split into fields and parsed back into values.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "server/SummaryManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velk::SummaryManager::SnapshotMap map;
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  while (std::getline(lines, line) && n < 1000) map[std::to_string(n++)] = line;
  velk::SummaryManager::MeasurementDataParse(map, {"10110001"});
  velk::SummaryManager::GetTimeFromMeasurementDataName(text);
  return 0;
}
