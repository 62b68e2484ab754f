#pragma once

#include <string>

#include "commands/ReceiveRequestCommand.h"

namespace velk {

// "SaveFile": fetches a file from the maintenance SFTP server into a local path.
class SaveFileRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "UploadFile": sends a local file to the maintenance SFTP server.
class UploadFileRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "UploadNormalLog": sends the main log file to the maintenance SFTP server.
class UploadNormalLogRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// The checks of the paths a transfer command takes from its request. Paths are the system's
// own (without the root prefix).
class TransferPathCheck {
 public:
  // Not empty, only ASCII letters, digits, "/", ".", "_" and "-", and no ".." component: nothing
  // with a shell or traversal meaning passes.
  static bool IsAcceptedPath(const std::string& path);
  // A local file a download may write: an accepted absolute path outside the settings
  // directories (their LoggerSetting.xml names the SFTP server, its password and the programs
  // the daemon runs), not reached through a symbolic link, and not another name of a settings
  // file.
  static bool IsWritableLocalPath(const std::string& path);
  // A local file an upload may send: an accepted absolute path that is not LoggerSetting.xml or
  // its overlay LoggerSettingCustom.xml under any name.
  static bool IsReadableLocalPath(const std::string& path);
};

}  // namespace velk
