/*
 * Checks that the guard helpers turn an exception into a false return and a report, and return
 * true without reporting when the callable ends normally. GuardedRun reports to the log,
 * GuardedCall to a callback.
 */
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/GuardedRun.h"
#include "core/LoggerLog.h"

namespace velk {
namespace {

TEST(GuardedRunTest, EveryKindOfExceptionIsLoggedAndSwallowed) {
  ScopedLogCapture log;
  EXPECT_TRUE(GuardedRun("Tag", "Tick", [] {}));
  EXPECT_EQ(log->Lines().size(), 0u);

  EXPECT_FALSE(GuardedRun("Tag", "Tick", [] { throw Poco::FileNotFoundException("/a/b"); }));
  EXPECT_TRUE(log->Contains(kLogLevelE, "Tag", "Tick err. [File not found: /a/b]"));
  EXPECT_FALSE(GuardedRun("Tag", "Tick", [] { throw std::runtime_error("broken"); }));
  EXPECT_TRUE(log->Contains(kLogLevelE, "Tag", "Tick err. [broken]"));
  // An int carries no text, so the line has no bracketed part.
  EXPECT_FALSE(GuardedRun("Tag", "Tick", [] { throw 42; }));
  EXPECT_TRUE(log->Contains(kLogLevelE, "Tag", "Tick err."));
}

TEST(GuardedRunTest, GuardedCallHandsTheTextOrNullToItsReport) {
  std::string seen = "none";
  auto report = [&seen](const std::string* text) { seen = text != nullptr ? *text : "null"; };
  EXPECT_FALSE(GuardedCall([] { throw std::logic_error("bad state"); }, report));
  EXPECT_EQ(seen, "bad state");
  EXPECT_FALSE(GuardedCall([] { throw 1.5; }, report));
  EXPECT_EQ(seen, "null");
  // Resetting the value makes an unwanted report visible, since "null" is left over from the
  // previous call.
  seen = "none";
  EXPECT_TRUE(GuardedCall([] {}, report));
  EXPECT_EQ(seen, "none");
}

}  // namespace
}  // namespace velk
