#include "core/UnitUtility.h"

#include <Poco/String.h>

#include <array>
#include <cmath>

namespace velk {

namespace {

// 10^0 .. 10^22 are doubles exactly, so pow gives just these: the scale factors of device
// definitions are small, and a value scaled per sample then costs a look-up, not a pow call.
constexpr int kExactPowers = 23;
constexpr std::array<double, kExactPowers> kPowers = [] {
  std::array<double, kExactPowers> powers{};
  double power = 1.0;
  for (int i = 0; i < kExactPowers; ++i) {
    powers[static_cast<std::size_t>(i)] = power;
    power *= 10.0;
  }
  return powers;
}();

// Formed first, then applied with one multiplication or division: using 0.1 as a factor would
// change the last digits of the result. `exponent` is a whole number, zero or more.
double PowerOfTen(double exponent) {
  if (exponent >= 0 && exponent < kExactPowers) return kPowers[static_cast<std::size_t>(exponent)];
  return std::pow(10.0, exponent);
}

}  // namespace

double UnitUtility::ToKiloUnit(const std::string& unit, double value) {
  if (Poco::icompare(unit, "mA") == 0 || Poco::icompare(unit, "w") == 0) return value * 0.001;
  if (Poco::icompare(unit, "mw") == 0 || Poco::icompare(unit, "mwh") == 0) return value * 1000;
  return value;
}

double UnitUtility::ScaleDown(int32_t n, double value) {
  if (n == 0) return value;
  if (n > 0) return value / PowerOfTen(n);
  return value * PowerOfTen(-static_cast<double>(n));
}

double UnitUtility::ScaleUp(int32_t n, double value) {
  if (n == 0) return value;
  if (n > 0) return value * PowerOfTen(n);
  return value / PowerOfTen(-static_cast<double>(n));
}

}  // namespace velk
