#pragma once

#include <string>

namespace velk {

// One row of the contact-input status store: the contact number and the times of its last
// switch-on and switch-off, compact UTC "%Y%m%d%H%M%S" or empty.
struct ContactInputStatusData {
  std::string no_;
  std::string on_time_;
  std::string off_time_;
};

}  // namespace velk
