/*
 * Hands out the logger's settings and states, and applies settings trees received in requests. The
 * three apply commands run under one shared lock: they note the live state, parse the received
 * `logger` tree into a separate SystemSettingXmlManager, save that to the settings file and only
 * then reload the live instance from it. Logging is stopped before the reload, and FinishConfig
 * and ReceiveConfig start it again afterwards. The editing flag in DaemonServices links the
 * commands: SettingEditStart sets it, while StartConfig and FinishConfig refuse to work as long as
 * it is set.
 */
#include "commands/SettingsCommands.h"

#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>

#include <exception>
#include <string>
#include <utility>

#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/TimeUtil.h"
#include "core/XmlNode.h"
#include "messages/CommandDocumentBuilder.h"
#include "messages/ResponseDataXmlElement.h"
#include "server/DeviceSettingXmlSyncManager.h"
#include "server/SendRequestResult.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OCHistoryDatabase.h"

namespace velk {

namespace {

const char kEditStartTag[] = "SettingEditStartRqCmd";
const char kEditEndTag[] = "SettingEditEndRqCmd";
const char kFinishTag[] = "FinCfgRqCmd";
const char kReceiveTag[] = "RcvCfgRqCmd";
const char kSettingsTag[] = "SettingsApply";

const char kLoggerTag[] = "logger";
const char kLoggerTagNotFoundLog[] = "Load SystemSetting.xml fail. logger tag not found.";
const char kLoggerTagNotFound[] = "Load SystemSetting.xml failed. logger tag not found.";
const char kLoadFailedLog[] = "Load SystemSetting.xml fail.";
const char kLoadFailed[] = "Load SystemSetting.xml failed.";
const char kSaveFailedLog[] = "Sv SystemSetting.xml fail.";
const char kSaveFailed[] = "Save SystemSetting.xml failed.";

// The communication state of a connected logger.
constexpr int kConnected = 4;

std::string Shown(const std::string& path) { return RootPath::Strip(path); }

// The live settings as the apply family notes them before it changes anything.
struct LiveState {
  int state;
  std::string zone;
};

// Must run before the live instance is reloaded, because Load() brings in the new settings and the
// old zone and state would be lost.
LiveState NoteLive() {
  const SystemSettingXmlManager* live = SystemSettingXmlManager::GetInstance();
  return {live->GetCommunicationState(), live->GetTimezone()};
}

// Reports the application versions and starts the forced device-definition synchronisation.
void NotifyCloudAndSync(bool notify) {
  if (notify) DaemonServices::Get().NotifyCloudSync("", "", "");
  DeviceSettingXmlSyncManager::GetInstance()->SyncDeviceSettingXmlWithCloud(true, false);
}

// Finds the `logger` tree of a request's requestData. Without one the error reply, logged under
// `tag`.
std::shared_ptr<SendReplyCommand> FindReceivedTree(const ReceiveRequestCommand& command,
                                                   const char* tag,
                                                   const Poco::XML::Element** logger) {
  *logger = SettingsApply::FindLoggerTree(command.GetRequestData());
  // A null reply means success throughout these helpers, and *logger is then set. Callers return
  // any other reply as it is.
  if (*logger != nullptr) return nullptr;
  LoggerLog::E(tag, kLoggerTagNotFoundLog);
  return command.CreateErrorReply(kReplyCode400, kLoggerTagNotFound);
}

// Parses a found `logger` tree into `received`. A tree that does not load is logged under `tag`
// and answered with `parseCode`.
std::shared_ptr<SendReplyCommand> ParseReceivedTree(const ReceiveRequestCommand& command,
                                                    const char* tag, const std::string& parseCode,
                                                    SystemSettingXmlManager& received,
                                                    const Poco::XML::Element* logger) {
  // The parser gets a copy and consumes it. The request's own tree stays untouched, so the callers
  // can make further copies from it.
  if (SettingsApply::LoadReceived(received, SettingsApply::CopyTree(logger))) return nullptr;
  LoggerLog::E(tag, kLoadFailedLog);
  return command.CreateErrorReply(parseCode, kLoadFailed);
}

// Both steps in one: the `logger` tree found and parsed into `received`, else the error reply.
std::shared_ptr<SendReplyCommand> ReadReceivedTree(const ReceiveRequestCommand& command,
                                                   const char* tag, const std::string& parseCode,
                                                   SystemSettingXmlManager& received,
                                                   const Poco::XML::Element** logger) {
  if (auto failure = FindReceivedTree(command, tag, logger)) return failure;
  // *logger may be used here because the step above has returned already if no tree was found.
  return ParseReceivedTree(command, tag, parseCode, received, *logger);
}

}  // namespace

// ---- Shared by the apply family ----

std::recursive_mutex& SettingsApply::Lock() {
  // Never destroyed: a command may still run while the process exits.
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  // The mutex is recursive, so a thread that already holds it can lock it again without blocking
  // itself.
  return *mutex;
}

// Looks at the direct children of requestData and returns the first match, or null. The tree still
// belongs to the request's document, so the pointer must not outlive it.
const Poco::XML::Element* SettingsApply::FindLoggerTree(const Poco::XML::Node* requestData) {
  if (requestData == nullptr) return nullptr;
  for (const Poco::XML::Node* child = requestData->firstChild(); child != nullptr;
       child = child->nextSibling()) {
    // The node type is tested first because the static_cast below is valid for elements only.
    if (child->nodeType() == Poco::XML::Node::ELEMENT_NODE && child->nodeName() == kLoggerTag) {
      return static_cast<const Poco::XML::Element*>(child);
    }
  }
  return nullptr;
}

// Gives the caller a tree of its own, which it can then move into LoadReceived or the server
// transmission.
std::unique_ptr<XmlNode> SettingsApply::CopyTree(const Poco::XML::Element* logger) {
  return std::make_unique<XmlNode>(nullptr, logger);
}

// Holds back kStampAllowance bytes, so a tree accepted at this limit may still grow by that much
// and fit into kMaxSettingsFileBytes.
std::size_t SettingsApply::MaxTreeBytes() {
  return XmlNode::kMaxSettingsFileBytes - SystemSettingXmlManager::kStampAllowance;
}

bool SettingsApply::LoadReceived(SystemSettingXmlManager& manager, std::unique_ptr<XmlNode> tree) {
  if (!tree) return false;
  try {
    // Serialising the tree up front gives its real size and also shows whether it can be written
    // at all. Both are settled before the manager is touched; a tree of exactly MaxTreeBytes()
    // passes.
    const std::size_t size = tree->SerialiseTree().size();
    if (size > MaxTreeBytes()) {
      LoggerLog::E(kSettingsTag,
                   "Received SystemSetting.xml too large. [" + std::to_string(size) + "]");
      return false;
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kSettingsTag,
                 "Received SystemSetting.xml not writable. [" + e.displayText() + "]");
    return false;
  }
  return manager.LoadFromString(std::move(tree));
}

// Saves the settings over the system settings file and puts the previous file back if that fails.
// The backup has to come before Save(), which replaces the contents.
bool SettingsApply::SaveReceived(SystemSettingXmlManager& manager, std::size_t minimumSize) {
  const bool backedUp = manager.Backup();
  // A successful Save() is not enough: the file on disk must also have at least minimumSize bytes.
  // With a minimum of 20000, a file of 19999 bytes counts as failed.
  if (manager.Save() &&
      FileUtil::GetFileSize(FileUtil::GetInstance()->GetSystemSettingPath()) >= minimumSize) {
    return true;
  }
  // Restores only if this call made the backup, so one left from an earlier save is not put back.
  if (backedUp) manager.RestoreBackup();
  return false;
}

// True means that the zone really was changed. An unchanged zone and a failed change both give
// false, and the failure is logged as a warning without stopping the caller.
bool SettingsApply::FollowTimezone(const char* tag, const std::string& oldZone,
                                   const std::string& newZone) {
  if (newZone == oldZone) return false;
  if (TimeUtil::SetTimezone(newZone)) return true;
  LoggerLog::W(tag, "Chg time zone fail. [" + oldZone + "] to [" + newZone + "]");
  return false;
}

// ---- The read commands ----

std::shared_ptr<SendReplyCommand> StartConfigRequestCommand::Execute() {
  if (DaemonServices::Get().GetEditing()) return CreateErrorReply(kReplyCode403, "Logger editing.");
  const auto attributes = SystemSettingXmlManager::GetInstance()->GetLoggerAttribute();
  // The timestamp is the whole content of the reply, so an empty one is treated as an error, just
  // like missing attributes.
  if (!attributes || attributes->timestamp_.empty()) {
    return CreateErrorReply(kReplyCode500, "Logger attribute error.");
  }
  return CreateSuccessReply(CreateRecordData({attributes->timestamp_}));
}

std::shared_ptr<SendReplyCommand> SettingEditStartRequestCommand::Execute() {
  std::unique_ptr<XmlNode> tree = SystemSettingXmlManager::GetInstance()->GetSystemSettingXmlText();
  if (!tree) {
    VELK_LOG_D(kEditStartTag, "Could not load SystemSetting.xml");
    return std::make_shared<SendReplyCommand>(
        CreateCommandResponseDocument(false, id_, nullptr, nullptr));
  }
  std::shared_ptr<SendReplyCommand> reply =
      CreateSuccessReply(std::make_shared<ResponseDataXmlElement>(std::move(tree)));
  // Editing begins only once the reply has been built; if the settings cannot be loaded, the flag
  // stays as it was.
  DaemonServices::Get().SetEditing(true);
  return reply;
}

std::shared_ptr<SendReplyCommand> GetEditStateRequestCommand::Execute() {
  return CreateSuccessReply(CreateRecordData({DaemonServices::Get().GetEditing() ? "1" : "0"}));
}

std::shared_ptr<SendReplyCommand> GetLoggerStateRequestCommand::Execute() {
  const int state = SystemSettingXmlManager::GetInstance()->GetCommunicationState();
  return CreateSuccessReply(CreateRecordData({std::to_string(state)}));
}

// ---- "SettingEditEndForLogger" ----

void SettingEditEndRequestCommand::CreateEditEndFile() {
  const std::string path = FileUtil::GetInstance()->GetEditEndCheckPath();
  VELK_LOG_V(kEditEndTag, "create file:" + Shown(path));
  if (!FileUtil::CreateFile(path)) {
    LoggerLog::E(kEditEndTag, "create editend file failed." + Shown(path));
  }
}

std::shared_ptr<SendReplyCommand> SettingEditEndRequestCommand::Execute() {
  std::lock_guard<std::recursive_mutex> lock(SettingsApply::Lock());
  DaemonServices& services = DaemonServices::Get();
  // Without request data the command just ends the editing state. With data the settings are
  // applied first, and a failure returns before SetEditing(false), leaving the editing flag
  // unchanged.
  if (request_data_ != nullptr) {
    const LiveState before = NoteLive();
    std::shared_ptr<SendReplyCommand> failure = Apply(before.state, before.zone);
    if (failure) return failure;
  }
  services.SetEditing(false);
  std::shared_ptr<SendReplyCommand> reply = CreateSuccessReply();
  // Reached with data only after Apply has succeeded, so the edit-end file marks settings that
  // were really taken over.
  if (request_data_ != nullptr) {
    services.StopProhibitedWatchdog();
    CreateEditEndFile();
  }
  return reply;
}

// Returns null once the settings are applied, otherwise the error reply. The caller must hold
// SettingsApply::Lock().
std::shared_ptr<SendReplyCommand> SettingEditEndRequestCommand::Apply(int stateBefore,
                                                                      const std::string& oldZone) {
  const Poco::XML::Element* logger = nullptr;
  if (auto failure = FindReceivedTree(*this, kEditEndTag, &logger)) return failure;
  DaemonServices& services = DaemonServices::Get();
  // The text length and the restore flag are taken before the tree is parsed.
  const std::size_t textLength = SettingsApply::CopyTree(logger)->ToString().size();
  bool cloudSteps = services.IsForceCloudCooperationState();
  VELK_LOG_V(kEditEndTag, std::string("IsForceCloudCooperationState:") + (cloudSteps ? "1" : "0"));
  SystemSettingXmlManager received;
  if (auto failure = ParseReceivedTree(*this, kEditEndTag, kReplyCode400, received, logger)) {
    return failure;
  }
  // The first copy was consumed by the parser, so a second one is made for the server. It is lent
  // to ValidateLoggerAttributes as a raw pointer and stays owned here until it is moved into the
  // transmission.
  std::unique_ptr<XmlNode> stamped = SettingsApply::CopyTree(logger);
  received.ValidateLoggerAttributes(stamped.get(), true);

  const auto general = received.GetGeneral();
  // With cloud cooperation on, the server must accept the settings before they are saved here. A
  // refusal therefore leaves the local file and the live settings unchanged. get() waits for the
  // result while the lock is held.
  if (general && general->IsCloudCooperation()) {
    std::shared_ptr<SendRequestResult> result =
        ServerSendManager::GetInstance()
            ->SendReceiveConfig(general->server_url_, std::move(stamped))
            .get();
    if (!result || !result->IsSuccess()) {
      LoggerLog::E(kEditEndTag, "Send SystemSetting.xml to server fail.");
      return CreateErrorReply(kReplyCode500, "Send SystemSetting.xml to server failed.");
    }
    // The logger was not connected before, so the cloud steps are due even if the forced state was
    // not set.
    if (stateBefore != kConnected) cloudSteps = true;
  }

  if (!SettingsApply::SaveReceived(received, textLength)) {
    LoggerLog::E(kEditEndTag, kSaveFailedLog);
    return CreateErrorReply(kReplyCode500, kSaveFailed);
  }

  SystemSettingXmlManager* live = SystemSettingXmlManager::GetInstance();
  // The live instance has not been reloaded yet, so this is still the previous configuration, not
  // the received one.
  const auto oldGeneral = live->GetGeneral();
  if (oldGeneral && oldGeneral->self_consumption_control_ &&
      oldGeneral->self_consumption_control_->enabled_ != 1 &&
      oldGeneral->self_consumption_control_->enabled_ != 2) {
    VELK_LOG_D(kEditEndTag, "Del OCtl His.");
    // A failed deletion is logged and does not hold up the new settings, which are already saved.
    if (!OCHistoryDatabase::GetInstance()->DeleteOCHistoryInfo()) {
      VELK_LOG_D(kEditEndTag, "Del OCtl His fail.");
    }
  }
  services.StopLogging();
  // The result is not needed: no later step can fail the command, so the zone never has to be
  // changed back.
  SettingsApply::FollowTimezone(kEditEndTag, oldZone, received.GetTimezone());
  live->Load();
  if (cloudSteps) {
    NotifyCloudAndSync(true);
    const std::string path = FileUtil::GetInstance()->GetCloudCooperationStatePath();
    VELK_LOG_V(kEditEndTag, "create file:" + Shown(path));
    // The settings are already in force here, so a failure to create this file is logged and does
    // not change the reply.
    if (!FileUtil::CreateFile(path)) VELK_LOG_D(kEditEndTag, "CreateFile failed. " + Shown(path));
  }
  return nullptr;
}

// ---- "FinishConfig" ----

std::shared_ptr<SendReplyCommand> FinishConfigRequestCommand::Execute() {
  std::lock_guard<std::recursive_mutex> lock(SettingsApply::Lock());
  const LiveState before = NoteLive();
  if (request_data_ == nullptr) {
    LoggerLog::E(kFinishTag, "rq null.");
    return CreateErrorReply(kReplyCode400, "request null.");
  }
  SystemSettingXmlManager received;
  const Poco::XML::Element* logger = nullptr;
  if (auto failure = ReadReceivedTree(*this, kFinishTag, kReplyCode400, received, &logger)) {
    return failure;
  }
  DaemonServices& services = DaemonServices::Get();
  // Checked after parsing, so an unreadable tree is answered with kReplyCode400 even while the
  // logger is being edited. Nothing has been changed up to this point.
  if (services.GetEditing()) {
    LoggerLog::E(kFinishTag, "Logger editing.");
    return CreateErrorReply(kReplyCode403, "Logger Editing.");
  }

  // Has to be read before StopLogging(), because the failure path restarts the measurement only if
  // it was running.
  const bool wasLogging = services.IsLoggingStarted();
  services.StopLogging();
  const std::string newZone = received.GetTimezone();
  // The zone changes before the save here, so the result is kept to let the failure path undo a
  // real change.
  const bool zoneChanged = SettingsApply::FollowTimezone(kFinishTag, before.zone, newZone);
  const bool cloudSteps = before.state != kConnected;

  std::unique_ptr<XmlNode> stamped = SettingsApply::CopyTree(logger);
  received.ValidateLoggerAttributes(stamped.get(), true);
  // `received` is loaded a second time, now from the copy that went through
  // ValidateLoggerAttributes, so the file is written from that tree rather than from the one first
  // parsed.
  if (!SettingsApply::LoadReceived(received, std::move(stamped)) ||
      !SettingsApply::SaveReceived(received)) {
    // Nothing of the failed save stays: the previous file, the previous time zone and the
    // measurement as it ran before.
    if (zoneChanged) SettingsApply::FollowTimezone(kFinishTag, newZone, before.zone);
    if (wasLogging) services.StartLogging();
    LoggerLog::E(kFinishTag, kSaveFailedLog);
    return CreateErrorReply(kReplyCode500, kSaveFailed);
  }
  SystemSettingXmlManager::GetInstance()->Load();
  // On success logging starts even if it was not running before; wasLogging matters to the failure
  // path alone.
  services.StartLogging();
  // Passing false leaves out NotifyCloudSync and runs just the device-definition synchronisation.
  if (cloudSteps) NotifyCloudAndSync(false);
  return CreateSuccessReply();
}

// ---- "ReceiveConfig" ----

std::shared_ptr<SendReplyCommand> ReceiveConfigRequestCommand::Execute() {
  std::lock_guard<std::recursive_mutex> lock(SettingsApply::Lock());
  const LiveState before = NoteLive();
  if (request_data_ == nullptr) {
    LoggerLog::E(kReceiveTag, "Rcv SystemSetting.xml load fail. logger tag not found.");
    return CreateErrorReply(kReplyCode400,
                            "Receive SystemSetting.xml load failed. logger tag not found.");
  }
  SystemSettingXmlManager received;
  const Poco::XML::Element* logger = nullptr;
  // A tree that does not parse is answered with kReplyCode403 here, unlike in the other two apply
  // commands. A missing `logger` tag still gives kReplyCode400.
  if (auto failure = ReadReceivedTree(*this, kReceiveTag, kReplyCode403, received, &logger)) {
    return failure;
  }
  const bool cloudSteps = before.state != kConnected;
  // The save comes before logging is stopped and the zone changed, so a failure can return at once
  // with the measurement undisturbed and no zone to change back.
  if (!SettingsApply::SaveReceived(received)) {
    LoggerLog::E(kReceiveTag, kSaveFailedLog);
    return CreateErrorReply(kReplyCode500, kSaveFailed);
  }
  DaemonServices& services = DaemonServices::Get();
  if (cloudSteps) services.RunPostCloudCooperationScript();
  services.StopLogging();
  SettingsApply::FollowTimezone(kReceiveTag, before.zone, received.GetTimezone());
  // Runs between StopLogging() and StartLogging(), so the measurement restarts with the new
  // settings and time zone in place.
  SystemSettingXmlManager::GetInstance()->Load();
  services.StartLogging();
  if (cloudSteps) NotifyCloudAndSync(true);
  // This command does not ask whether an edit is in progress; when it succeeds, it ends one.
  services.SetEditing(false);
  return CreateSuccessReply();
}

}  // namespace velk
