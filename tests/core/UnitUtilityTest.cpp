/*
 * Checks the scaling of measured values by unit name and by powers of ten, and the decoding of
 * device error bits. The scaling tests mostly compare doubles exactly, so the order and kind of
 * the arithmetic matter, not just the rough result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/DeviceConnectionUtility.h"
#include "core/UnitUtility.h"

namespace velk {
namespace {

TEST(UnitUtilityTest, ToKiloUnitIgnoresCase) {
  // Every row converts 1500. W and mA are divided by 1000, mW and mWh are multiplied by 1000, and
  // other names, the empty one included, leave the value alone.
  const std::vector<std::pair<std::string, double>> cases = {
      {"w", 1.5},     {"W", 1.5},     {"mA", 1.5},    {"MA", 1.5},     {"mw", 1.5e6}, {"MW", 1.5e6},
      {"mwh", 1.5e6}, {"MWH", 1.5e6}, {"kW", 1500.0}, {"kWh", 1500.0}, {"", 1500.0},  {"V", 1500.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(UnitUtility::ToKiloUnit(c.first, 1500.0), c.second) << c.first;
  }
}

TEST(UnitUtilityTest, ScaleByPowersOfTen) {
  EXPECT_EQ(UnitUtility::ScaleDown(0, 1234.0), 1234.0);
  EXPECT_EQ(UnitUtility::ScaleDown(2, 1234.0), 1234.0 / 100.0);
  EXPECT_DOUBLE_EQ(UnitUtility::ScaleDown(2, 1234.0), 12.34);
  // A negative exponent turns the operation round: scaling down by -3 multiplies by 1000.
  EXPECT_EQ(UnitUtility::ScaleDown(-3, 1.5), 1500.0);
  EXPECT_EQ(UnitUtility::ScaleUp(-1, 5.0), 0.5);
  EXPECT_EQ(UnitUtility::ScaleUp(3, 1.5), 1500.0);
  EXPECT_EQ(UnitUtility::ScaleUp(0, 7.0), 7.0);
  // Divided by the power, not multiplied by its inverse: 3 / 10 is the double nearest 0.3,
  // 3 * 0.1 is not.
  EXPECT_EQ(UnitUtility::ScaleDown(1, 3.0), 0.3);
  EXPECT_EQ(UnitUtility::ScaleUp(-1, 3.0), 0.3);
}

// Every exponent, small or past the common ones, scales exactly as dividing or multiplying by
// pow's power of ten does.
TEST(UnitUtilityTest, ScaleMatchesPowAtEveryExponent) {
  const std::vector<double> values = {
      0.0,     1.0, 3.0,    -7.0,  1234.5,
      65535.0, 0.1, 1e-300, 1e300, std::numeric_limits<double>::infinity()};
  // Around 308 the power nears the largest double, and from 330 on it is infinite. INT32_MIN has
  // no positive counterpart in 32 bits.
  const std::vector<int32_t> extremes = {-400, -330, -308, 308, 330, 400, INT32_MIN, INT32_MAX};
  std::vector<int32_t> exponents(extremes);
  for (int32_t n = -40; n <= 40; ++n) exponents.push_back(n);
  for (const int32_t n : exponents) {
    // The exponent becomes a double before its sign is dropped, which keeps INT32_MIN from
    // overflowing.
    const double power = std::pow(10.0, std::fabs(static_cast<double>(n)));
    for (const double v : values) {
      const double down = n == 0 ? v : (n > 0 ? v / power : v * power);
      const double up = n == 0 ? v : (n > 0 ? v * power : v / power);
      // Zero times infinity and infinity over infinity give NaN, which equals nothing, itself
      // included, so it needs its own check.
      if (std::isnan(down)) {
        EXPECT_TRUE(std::isnan(UnitUtility::ScaleDown(n, v))) << n << " " << v;
      } else {
        EXPECT_EQ(UnitUtility::ScaleDown(n, v), down) << n << " " << v;
      }
      if (std::isnan(up)) {
        EXPECT_TRUE(std::isnan(UnitUtility::ScaleUp(n, v))) << n << " " << v;
      } else {
        EXPECT_EQ(UnitUtility::ScaleUp(n, v), up) << n << " " << v;
      }
    }
  }
}

TEST(DeviceConnectionUtilityTest, ErrorBits) {
  EXPECT_TRUE(DeviceConnectionUtility::IsTimeOut(4));
  EXPECT_FALSE(DeviceConnectionUtility::IsTimeOut(3));
  EXPECT_TRUE(DeviceConnectionUtility::IsParityError(8 | 1));
  EXPECT_TRUE(DeviceConnectionUtility::IsFramingError(16));
  EXPECT_FALSE(DeviceConnectionUtility::IsFramingError(8));

  // The two lowest bits do not affect the name: 5 is 4 + 1 and 67 is 64 + 3. Two higher bits
  // together, as in 4 + 64, match no name.
  const std::vector<std::pair<uint32_t, std::string>> names = {
      {4, "TimeOut"},      {5, "TimeOut"},       {8, "ParityError"}, {16, "FramingError"},
      {32, "LengthError"}, {64 + 3, "CRCError"}, {0, "Unknown"},     {2, "Unknown"},
      {128, "Unknown"},    {4 + 64, "Unknown"},
  };
  for (const auto& n : names) {
    EXPECT_EQ(DeviceConnectionUtility::GetErrorName(n.first), n.second) << n.first;
  }
  // Unlike GetErrorName, this tests its single bit and ignores the others.
  EXPECT_TRUE(DeviceConnectionUtility::IsTimeOut(4 + 64));
}

}  // namespace
}  // namespace velk
