#pragma once

#include <string>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "Restart": after a short wait starts the reboot sequence and signals the board's
// watchdog-check script, which reboots the board. Always SUCCESS.
class RestartRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // The wait before the reboot sequence starts.
  static constexpr long kWaitMs = 2000;
};

// "UpdateApkForLogger": installs the newest software package; never cut off by a time limit.
class UpdateApkRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "NetworkReset": resets the board's network settings.
class NetworkResetRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "LoggingStartForLogger": starts measurement. Always SUCCESS.
class LoggingStartRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "LoggingStopForLogger": stops measurement. Always SUCCESS.
class LoggingStopRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "StopVelkoLogger": asks this process to end with its ordered stop. Always SUCCESS.
class StopVelkoLoggerCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// The programs the system commands run, by argument vector.
struct SystemCommandPrograms {
  static constexpr const char* kKillallPath = "/usr/bin/killall";
  static constexpr const char* kBashPath = "/bin/bash";
  static constexpr const char* kPackageNewestPath = "/usr/local/tovcee/package_newest";
  static constexpr const char* kInitialResetPath = "/usr/local/tovscripts/initial_reset.sh";
  // Sets the clock to the local time given as its one argument, "%Y-%m-%d %H:%M:%S".
  static constexpr const char* kSetDatePath = "/usr/local/tovntp/set_date.sh";
};

}  // namespace velk
