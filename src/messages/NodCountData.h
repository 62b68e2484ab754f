#pragma once

#include <string>

namespace velk {

// One row of the NOD counts (table "nod_count").
struct NodCountData {
  // The day, "%Y%m%d".
  std::string date_;
  int count_ = 0;
  bool sent_ = false;
};

}  // namespace velk
