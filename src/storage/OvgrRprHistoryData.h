#pragma once

#include <cstdint>
#include <string>

namespace velk {

// One row of the OVGR/UPR/RPR event history, passed by shared pointer.
struct OvgrRprHistoryData {
  // Detection time, UTC "%Y-%m-%d %H:%M:%S".
  std::string error_date;
  // Relay state number reported by the contact-input controller.
  std::int32_t error_type = 0;
  // Recovery time in the same form; empty while the event is open.
  std::string recover_date;
  // True once the server has accepted the row in its present state.
  bool sent = false;
};

}  // namespace velk
