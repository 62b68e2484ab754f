#pragma once

#include <cstdint>
#include <string>

namespace velk {

// One row of the output-control history, passed by shared pointer.
struct OutputControlHistoryData {
  // Time of the row, UTC "%Y-%m-%d %H:%M:%S".
  std::string date;
  // Output rate in percent.
  std::int32_t rate = 0;
  // True once the server has accepted the row.
  bool sent = false;
};

}  // namespace velk
