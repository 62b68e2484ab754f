#pragma once

#include <string>

// The level letters and line-time formats of the log files.

namespace velk {

inline const std::string kLogLetterV = "V";
inline const std::string kLogLetterD = "D";
inline const std::string kLogLetterI = "I";
inline const std::string kLogLetterW = "W";
inline const std::string kLogLetterE = "E";
inline const std::string kLogLetterF = "F";
inline const std::string kLogLineTimeFormat = "%Y-%m-%d %H:%M:%S";
inline const std::string kLogLineTimeFormatMillis = "%Y-%m-%d %H:%M:%S.%i";

}  // namespace velk
