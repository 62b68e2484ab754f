/*
 * Defines the upper-case status words once, so that users share one spelling.
 */
#include "core/StringConstStatus.h"

#include "core/EarlyInit.h"

namespace velk {

const std::string kStatusOn VELK_EARLY_INIT = "ON";
const std::string kStatusOff VELK_EARLY_INIT = "OFF";
const std::string kStatusDown VELK_EARLY_INIT = "DOWN";

}  // namespace velk
