#pragma once

// What the command suites share: a recorder of the calls commands make of the daemon's top, and
// the checks of the bare and the error reply forms.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "commands/CommandReply.h"
#include "core/DaemonServices.h"

namespace velk::test {

// Records what the commands ask of the daemon's top, in order.
class RecordingDaemonServices : public DaemonServices {
 public:
  void RestartSelf() override { Add("RestartSelf"); }
  void StartRebootSequence() override { Add("StartRebootSequence"); }
  void StartLogging() override { Add("StartLogging"); }
  void StopLogging() override { Add("StopLogging"); }

  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A reply of that status and nothing else.
inline void ExpectBareReply(const CommandReply& reply, const std::string& status) {
  EXPECT_TRUE(reply.parsed);
  EXPECT_EQ(reply.status, status);
  EXPECT_FALSE(reply.has_detail);
  EXPECT_FALSE(reply.has_response_data);
}

// A FAILURE with that code and message.
inline void ExpectErrorReply(const CommandReply& reply, const std::string& code,
                             const std::string& message) {
  EXPECT_EQ(reply.status, "FAILURE");
  EXPECT_EQ(reply.code, code);
  EXPECT_EQ(reply.message, message);
}

}  // namespace velk::test
