// Feeds arbitrary bytes to the reader of the measurement-log cache files (a file a crash or a
// damaged card may leave half written).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/RootPath.h"
#include "storage/SummaryDatabase.h"

namespace {

const std::string& CachePath() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/velk-cachefuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    setenv("VELK_ROOT", tmpl, 1);
    velk::RootPath::Reload();
    return std::string(tmpl) + "/measurement_log_20240101.csv";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = CachePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto rows = velk::SummaryDatabase::GetInstance()->ReadCacheDataFile(path);
  for (const auto& row : rows) {
    if (!row || row->time_.size() < 10) abort();
  }
  return 0;
}
