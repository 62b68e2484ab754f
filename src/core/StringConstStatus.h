#pragma once

#include <string>

// Status words of contact and connection states.

namespace velk {

inline const std::string kStatusOn = "ON";
inline const std::string kStatusOff = "OFF";
inline const std::string kStatusDown = "DOWN";

}  // namespace velk
