#include "core/UnitUtility.h"

#include <Poco/String.h>

#include <cmath>

namespace velk {

namespace {

// Formed first, then applied with one multiplication or division: using 0.1 as a factor would
// change the last digits of the result.
double PowerOfTen(double exponent) { return std::pow(10.0, exponent); }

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
