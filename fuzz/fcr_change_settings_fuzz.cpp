// Feeds arbitrary bytes to the parser of FCRChangeSettings.csv: the abnormal power must come back
// as a whole number of kW within +-10000 and the duration within 0..600 s, whatever the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "batterycontrol/FrequencyContainmentReserveControl.h"
#include "core/StringUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto settings =
      velk::FrequencyContainmentReserveControl::ParseChangeSettings(velk::StringUtil::Trim(text));
  const double power = settings.abnormal_power;
  if (!std::isfinite(power) || power < -10000.0 || power > 10000.0 || power != std::trunc(power)) {
    __builtin_trap();
  }
  if (settings.abnormal_duration < 0 || settings.abnormal_duration > 600) __builtin_trap();
  return 0;
}
