#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "commands/ReceiveRequestCommand.h"

namespace Poco::XML {
class Element;
}

namespace velk {

class SystemSettingXmlManager;
class XmlNode;

// What the commands that apply a received SystemSetting.xml tree share: the lock that runs them
// one at a time, and the reading of the received `logger` tree.
class SettingsApply {
 public:
  // Held by "SettingEditEndForLogger", "FinishConfig", "ReceiveConfig" and "/ResetLogger" for
  // their whole run. Recursive: "/ResetLogger" holds it while the executor runs
  // "SettingEditEndForLogger". Taken before any lock of the daemon's top (the logging start and
  // stop), never while one of those is held.
  static std::recursive_mutex& Lock();

  // The `logger` child element of `requestData`; null when there is none.
  static const Poco::XML::Element* FindLoggerTree(const Poco::XML::Node* requestData);
  // A copy of the received tree as the settings manager takes it.
  static std::unique_ptr<XmlNode> CopyTree(const Poco::XML::Element* logger);
  // Parses a received tree into a private manager. False when the tree does not load, or when
  // its file would be too large to be read back (the live file must always load again).
  static bool LoadReceived(SystemSettingXmlManager& manager, std::unique_ptr<XmlNode> tree);
  // Saves the private manager as the live file (the live file goes to the backup first). A
  // save that fails, or whose file is smaller than `minimumSize`, puts the backup back, but
  // only a backup this save took: an older one never replaces the live file.
  static bool SaveReceived(SystemSettingXmlManager& manager, std::size_t minimumSize = 0);
  // Changes the system time zone when the new one differs from the old one; a failure is logged
  // as a warning under `tag`. True when the zone was changed.
  static bool FollowTimezone(const char* tag, const std::string& oldZone,
                             const std::string& newZone);
  // The largest serialised tree taken: the written file, with the attributes the board stamps,
  // stays within what the settings reader accepts.
  static std::size_t MaxTreeBytes();
};

// "StartConfig": the `timestamp` of the live settings, refused while an edit is open.
class StartConfigRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "SettingEditStartForLogger": the live `logger` tree; opens an edit.
class SettingEditStartRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "GetEditStateForLogger": "1" while an edit is open, else "0".
class GetEditStateRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "GetLoggerStateForLogger": the communication state of the live settings, "1" to "4".
class GetLoggerStateRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "SettingEditEndForLogger": ends the edit; with a tree, pushes it to the server when the new
// settings cooperate with the cloud, saves it as the live file (the backup goes back when the
// save fails), stops logging, follows the time zone, reloads, runs the cloud steps and leaves
// the marker files for the supervision.
class SettingEditEndRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;

  // Creates the edit-end marker file; failures are logged.
  static void CreateEditEndFile();

 private:
  // The steps with a tree; null when they succeeded, else the error reply.
  std::shared_ptr<SendReplyCommand> Apply(int stateBefore, const std::string& oldZone);
};

// "FinishConfig": saves a received tree (attributes stamped) while no edit is open, reloads and
// starts logging.
class FinishConfigRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

// "ReceiveConfig": saves a received tree as it came, runs the post-cloud-cooperation script
// when the logger was not yet connected, reloads, starts logging and closes an open edit.
class ReceiveConfigRequestCommand : public ReceiveRequestCommand {
 public:
  using ReceiveRequestCommand::ReceiveRequestCommand;
  std::shared_ptr<SendReplyCommand> Execute() override;
};

}  // namespace velk
