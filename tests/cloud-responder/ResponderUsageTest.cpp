// The cloud responder as a command-line tool: its usage on request and after a mistake.

#include <gtest/gtest.h>

#include <string>

#include "support/ToolUsage.h"

namespace velk {
namespace {

TEST(ResponderUsageTest, HelpGoesToStandardOutputAndAMistakeToStandardError) {
  const std::string binary =
      std::string(VELK_BINARY_DIR) + "/tools/cloud-responder/cloud-responder";
  test::ExpectCommandLineUsage(binary, "cloud-responder",
                               {{},
                                {"--bogus", "x"},
                                {"--url"},
                                {"--url", "mqtt://127.0.0.1:1/velk"},
                                {"--url", "mqtt://127.0.0.1:1/velk", "--capture", "/tmp/velk-none",
                                 "--reply", "GetTime=weird"}});
}

}  // namespace
}  // namespace velk
