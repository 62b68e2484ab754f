/*
 * Defines the one-character level marks and two time patterns that differ only in the fraction.
 */
#include "core/StringConstLog.h"

#include "core/EarlyInit.h"

namespace velk {

const std::string kLogLetterV VELK_EARLY_INIT = "V";
const std::string kLogLetterD VELK_EARLY_INIT = "D";
const std::string kLogLetterI VELK_EARLY_INIT = "I";
const std::string kLogLetterW VELK_EARLY_INIT = "W";
const std::string kLogLetterE VELK_EARLY_INIT = "E";
const std::string kLogLetterF VELK_EARLY_INIT = "F";
const std::string kLogLineTimeFormat VELK_EARLY_INIT = "%Y-%m-%d %H:%M:%S";
// In Poco patterns %i is the three-digit millisecond, so 5 ms prints as .005.
const std::string kLogLineTimeFormatMillis VELK_EARLY_INIT = "%Y-%m-%d %H:%M:%S.%i";

}  // namespace velk
