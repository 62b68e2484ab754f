// The analog limit check the analog controls share: where a raw value lies and when the error
// and its recovery are due.
#include <gtest/gtest.h>

#include <string>

#include "board/AnalogLimitCheck.h"

namespace velk {
namespace {

// One row of the table: a raw value with its two limits, then the adjusted value, tag and out flag
// that Check must give back.
struct PlaceCase {
  const char* name;
  int32_t raw;
  int lower;
  int upper;
  int32_t adjusted;
  const char* tag;
  bool out;
};

class AnalogLimitPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(AnalogLimitPlaceTest, OneValue) {
  const PlaceCase& c = GetParam();
  AnalogLimitCheck check;
  // Ten ticks are far more than the single Check below uses, so a row tests placement only and its
  // count goes from 0 to 1.
  check.Reset(10);
  const AnalogLimitCheck::Result r = check.Check(c.raw, c.lower, c.upper);
  EXPECT_EQ(r.adjusted, c.adjusted);
  EXPECT_EQ(std::string(r.tag), c.tag);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(check.counts().normal, c.out ? 0 : 1);
  // A row does not say which side it leaves by, so the two counts are summed.
  EXPECT_EQ(check.counts().over + check.counts().under, c.out ? 1 : 0);
}

// A value between a limit and the span 800 to 4000 is pulled to the span end: 4050 under an upper
// limit of 4095 becomes 4000. A value past its limit is out and keeps its raw number, as 4001 does
// with a limit of 4000.
INSTANTIATE_TEST_SUITE_P(
    Values, AnalogLimitPlaceTest,
    ::testing::Values(PlaceCase{"Under", 300, 400, 4000, 300, "[UNDER]", true},
                      PlaceCase{"LowerLimit", 700, 400, 4000, 800, "[LOWER LIMIT]", false},
                      PlaceCase{"Span", 2000, 400, 4000, 2000, "", false},
                      PlaceCase{"SpanEnds", 800, 800, 4000, 800, "", false},
                      PlaceCase{"UpperLimit", 4050, 400, 4095, 4000, "[UPPER LIMIT]", false},
                      PlaceCase{"OverAtTheSpanEnd", 4001, 400, 4000, 4001, "[OVER]", true},
                      // An upper limit set below the span: a value under 800 still counts as 800.
                      PlaceCase{"UpperBelowTheSpan", 700, 400, 600, 800, "[LOWER LIMIT]", false},
                      PlaceCase{"OverALowUpper", 900, 400, 600, 900, "[OVER]", true}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(AnalogLimitCheckTest, TheErrorIsDueOncePerExcursionAndTheRecoveryAfterAsLongInside) {
  AnalogLimitCheck check;
  check.Reset(3);
  int errors = 0;
  for (int i = 0; i < 10; ++i) {
    const auto r = check.Check(4090, 400, 4000);
    errors += r.error_due ? 1 : 0;
    // With 3 ticks, calls 0 and 1 are still counting and call 2 makes the error due. Later calls
    // are neither, though the value stays out.
    EXPECT_EQ(r.counting, i < 2) << i;
    if (r.error_due) {
      EXPECT_STREQ(r.detail, "1");
    }
  }
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(check.counts().over, 4);  // saturated at limit ticks + 1
  // Below the lower limit the other count starts again from 0, with detail "2".
  for (int i = 0; i < 3; ++i) {
    const auto r = check.Check(100, 400, 4000);
    EXPECT_EQ(r.error_due, i == 2);
    if (r.error_due) {
      EXPECT_STREQ(r.detail, "2");
    }
  }
  // Going under has cleared the over count, so the two sides never add up to one error.
  EXPECT_EQ(check.counts().over, 0);
  bool recovered = false;
  for (int i = 0; i < 3; ++i) {
    const auto r = check.Check(2000, 400, 4000);
    EXPECT_FALSE(r.out);
    EXPECT_EQ(r.recovery_due, i == 2) << i;
    recovered = recovered || r.recovery_due;
  }
  EXPECT_TRUE(recovered);
}

TEST(AnalogLimitCheckTest, WithoutAnOverTimeNoErrorIsDueAndTheFirstGoodValueRecovers) {
  AnalogLimitCheck check;
  // Zero ticks turns the error off, but the excursion is still remembered for the recovery below.
  check.Reset(0);
  for (int i = 0; i < 5; ++i) {
    const auto r = check.Check(100, 400, 4000);
    EXPECT_TRUE(r.out);
    EXPECT_FALSE(r.error_due);
    EXPECT_FALSE(r.counting);
  }
  EXPECT_TRUE(check.Check(2000, 400, 4000).recovery_due);
}

}  // namespace
}  // namespace velk
