#pragma once

#include <string>

// Status words of contact and connection states.

namespace velk {

extern const std::string kStatusOn;
extern const std::string kStatusOff;
extern const std::string kStatusDown;

}  // namespace velk
