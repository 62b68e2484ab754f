#pragma once

#include <string>

// The level letters and line-time formats of the log files.

namespace velk {

extern const std::string kLogLetterV;
extern const std::string kLogLetterD;
extern const std::string kLogLetterI;
extern const std::string kLogLetterW;
extern const std::string kLogLetterE;
extern const std::string kLogLetterF;
extern const std::string kLogLineTimeFormat;
extern const std::string kLogLineTimeFormatMillis;

}  // namespace velk
