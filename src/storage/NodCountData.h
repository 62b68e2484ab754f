#pragma once

#include <cstdint>
#include <string>

namespace velk {

// One row of the daily NOD counts handed to the upload, passed by shared pointer.
struct NodCountData {
  // Japan calendar date, "%Y%m%d".
  std::string date;
  // The day's NOD count (a NULL count reads as 0).
  std::int32_t count = 0;
  // True once the server has accepted the row.
  bool sent = false;
};

}  // namespace velk
