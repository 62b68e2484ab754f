#pragma once

#include <string>

namespace velk {

// One row of the OVGR/UPR/RPR relay-event history (table "ovgr_rpr_history").
struct OvgrRprHistoryData {
  // Detection time, UTC "%Y-%m-%d %H:%M:%S".
  std::string error_date_;
  // Relay kind: 1 OVGR, 2 RPR, 3 UPR.
  int error_type_ = 0;
  // Recovery time in the same form; empty while the event is open.
  std::string recover_date_;
  bool sent_ = false;
};

}  // namespace velk
