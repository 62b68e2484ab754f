#pragma once

#include <string>

namespace velk {

// One row of the combined power history handed to the upload, passed by shared pointer.
struct CombinedPowerHistoryData {
  // The sample's time, UTC "%Y-%m-%d %H:%M:%S".
  std::string time;
  // The stored value read back as text.
  std::string value;
  // True once the server has accepted the row.
  bool sent = false;
};

}  // namespace velk
