// Closes the daemon's log files at the end of every test program. A suite that made the logger
// manager open them and left them open would otherwise keep their drain timers running, and the
// process would wait on each of them at exit.
#include <gtest/gtest.h>

#include "support/CloseLogs.h"

namespace velk::test {
namespace {

class CloseLogsEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { CloseAllLogs(); }
};

// Registered first, so it is torn down after every suite's own environments.
const auto* const kCloseLogsEnvironment =
    ::testing::AddGlobalTestEnvironment(new CloseLogsEnvironment);

}  // namespace
}  // namespace velk::test
