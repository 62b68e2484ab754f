#pragma once

#include <string>

namespace velk {

// One row of the output-control history (table "output_control_history").
struct OutputControlHistoryData {
  // UTC "%Y-%m-%d %H:%M:%S".
  std::string date_;
  // Output rate in percent.
  int rate_ = 0;
  bool sent_ = false;
};

}  // namespace velk
