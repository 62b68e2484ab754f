/*
 * Carries out the requests that act on the board or on the daemon itself. Restart, package
 * installation and network reset run an external program and wait for it, while the logging and
 * stop commands call the daemon's services directly. Only the two script commands turn a failed
 * program into an error reply; the others answer with success whatever happened.
 */
#include "commands/SystemCommands.h"

#include <Poco/Thread.h>

#include <vector>

#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "core/RootPath.h"
#include "core/StringConst.h"

namespace velk {

namespace {

const char kRestartTag[] = "RstartRqCmd";
const char kUpdateApkTag[] = "UdApkRqCmd";
const char kNetworkResetTag[] = "NetResetRqCmd";
const char kStopTag[] = "StVelkdLog";

// Runs a program and gives its wait status as system() would (-1 when it could not start).
int RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
  // Only the timeout is set here, and 0 stands for no limit; the program's output is not passed on
  // to the callers.
  ProcessRunner::Options options;
  options.timeout_ms = timeoutMs;
  return ProcessRunner::Execute(argv, options).status;
}

// Runs a maintenance script with bash, without a time limit: an installation or a network
// reset must not be cut off half way.
int RunScript(const char* script) {
  return RunProgram({SystemCommandPrograms::kBashPath, RootPath::Apply(script)}, 0);
}

}  // namespace

std::shared_ptr<SendReplyCommand> RestartRequestCommand::Execute() {
  // Blocks the thread that executes the command, so the reply is not made until the wait and the
  // signal are over.
  Poco::Thread::sleep(kWaitMs);
  // Comes before the signal, because the signalled script reboots the board and the daemon's own
  // sequence has to be under way by then.
  DaemonServices::Get().StartRebootSequence();
  const int status =
      RunProgram({SystemCommandPrograms::kKillallPath, "-SIGUSR1", "WdtCheck.py"}, 60000);
  LoggerLog::I(kRestartTag, "Cmd rt [" + std::to_string(status) + "]");
  // A failed signal is only logged; the reply below does not depend on it.
  if (status != 0) {
    LoggerLog::E(kRestartTag,
                 "killall -SIGUSR1 WdtCheck.py fail. rt [" + std::to_string(status) + "]");
  }
  return CreateSuccessReply();
}

std::shared_ptr<SendReplyCommand> UpdateApkRequestCommand::Execute() {
  const int status = RunScript(SystemCommandPrograms::kPackageNewestPath);
  LoggerLog::I(kUpdateApkTag, "pack_newest rt [" + std::to_string(status) + "]");
  // The number in the message is a wait status, not an exit code: on Linux a script that ends with
  // exit 1 shows as 256, and one that could not start as -1.
  if (status != 0) {
    return CreateErrorReply(kReplyCode500,
                            "execute command error. [" + std::to_string(status) + "]");
  }
  return CreateSuccessReply();
}

std::shared_ptr<SendReplyCommand> NetworkResetRequestCommand::Execute() {
  const int status = RunScript(SystemCommandPrograms::kInitialResetPath);
  LoggerLog::I(kNetworkResetTag, "initial_reset.sh rt [" + std::to_string(status) + "]");
  if (status != 0) {
    return CreateErrorReply(kReplyCode500,
                            "execute command error. [" + std::to_string(status) + "]");
  }
  return CreateSuccessReply();
}

std::shared_ptr<SendReplyCommand> LoggingStartRequestCommand::Execute() {
  DaemonServices::Get().StartLogging();
  return CreateSuccessReply();
}

std::shared_ptr<SendReplyCommand> LoggingStopRequestCommand::Execute() {
  DaemonServices::Get().StopLogging();
  return CreateSuccessReply();
}

std::shared_ptr<SendReplyCommand> StopVelkoLoggerCommand::Execute() {
  VELK_LOG_D(kStopTag, "exec");
  DaemonServices::Get().RestartSelf();
  return CreateSuccessReply();
}

}  // namespace velk
