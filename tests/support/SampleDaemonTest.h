#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/SamplePlant.h"

namespace velk::test {

// A system test of the real velkd on a fresh copy of the sample plant, removed afterwards; the
// daemon is stopped when the test ends, whatever became of it.
class SampleDaemonTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kDaemonStopTimeout{30000};

  // `name` names the temporary root "/tmp/velk-<name>.XXXXXX".
  explicit SampleDaemonTest(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    root_ = CopySamplePlant(name_);
    ASSERT_FALSE(root_.empty());
  }

  void TearDown() override {
    if (daemon_) daemon_->Terminate(kDaemonStopTimeout);
    daemon_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string Path(const std::string& systemPath) const { return root_ + systemPath; }

  // Runs velkd on the root with its HTTP port on a free loopback port (port_); `blockedAtExec`
  // as DaemonProcess::BlockAtExec takes it.
  void StartDaemon(const std::vector<int>& blockedAtExec = {}) {
    port_ = DaemonProcess::FreePort();
    ASSERT_GT(port_, 0);
    daemon_ = std::make_unique<DaemonProcess>(
        std::string(VELK_BINARY_DIR) + "/velkd", root_ + "/velkd.out",
        std::map<std::string, std::string>{{"VELK_ROOT", root_},
                                           {"VELK_HTTP_PORT", std::to_string(port_)}});
    daemon_->BlockAtExec(blockedAtExec);
    ASSERT_TRUE(daemon_->Start());
  }

  // Sends SIGTERM and returns the exit status; -1 when the daemon did not end in time.
  int StopAndWaitExit() {
    EXPECT_TRUE(daemon_->Signal(SIGTERM));
    int status = -1;
    EXPECT_TRUE(daemon_->WaitExit(kDaemonStopTimeout, &status)) << daemon_->Output();
    return status;
  }

  std::string root_;
  int port_ = 0;
  std::unique_ptr<DaemonProcess> daemon_;

 private:
  std::string name_;
};

}  // namespace velk::test
