#pragma once

#include <cstdint>
#include <string>

namespace velk {

// Unit normalisation of measured values (to kilo units) and decimal scaling by powers of ten.
class UnitUtility {
 public:
  virtual ~UnitUtility() = default;

  // x 0.001 for "mA" and "w", x 1000 for "mw" and "mwh" (case ignored), else unchanged.
  static double ToKiloUnit(const std::string& unit, double value);
  // value / 10^n (n > 0) or value * 10^-n (n < 0).
  static double ScaleDown(int32_t n, double value);
  // value * 10^n (n > 0) or value / 10^-n (n < 0).
  static double ScaleUp(int32_t n, double value);
};

}  // namespace velk
