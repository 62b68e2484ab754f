/*
 * Answers two requests for a settings tree. One replies with the tree of the live settings; the
 * other fetches a tree from the server, parses it into a manager of its own, writes it to the
 * restore file and replies with what reads back from that file. The live manager is only read
 * here, for its tree and its serial.
 */
#include "commands/SettingsReadOutCommands.h"

#include <string>
#include <utility>

#include "commands/SettingsCommands.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/XmlNode.h"
#include "messages/ResponseDataXmlElement.h"
#include "server/SendRequestResult.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

namespace {

const char kSendTag[] = "SndCfgRqCmd";
const char kRestoreTag[] = "RestoreCfgRqCmd";

}  // namespace

std::shared_ptr<SendReplyCommand> SendConfigRequestCommand::Execute() {
  std::unique_ptr<XmlNode> tree = SystemSettingXmlManager::GetInstance()->GetSystemSettingXmlText();
  if (!tree) {
    VELK_LOG_D(kSendTag, "Read SystemSetting.xml fail.");
    return CreateErrorReply(kReplyCode500, "Read SystemSetting.xml failed.");
  }
  return CreateSuccessReply(std::make_shared<ResponseDataXmlElement>(std::move(tree)));
}

std::shared_ptr<SendReplyCommand> RestoreConfigRequestCommand::Execute() {
  const std::string plantId = GetParameter("1");
  const std::string loggerId = GetParameter("2");
  const std::string url = GetParameter("3");
  VELK_LOG_D(kRestoreTag,
             "PlantId[" + plantId + "] LoggerId[" + loggerId + "] SeverUrl[" + url + "]");
  // All three parameters are required; a single empty one ends the request before anything is
  // sent.
  if (plantId.empty() || loggerId.empty() || url.empty()) {
    return CreateErrorReply(kReplyCode400, "Invalid request parameter");
  }

  SystemSettingXmlManager* live = SystemSettingXmlManager::GetInstance();
  // The command waits here for the server's answer, so the requester gets the final outcome and
  // not just an acceptance.
  std::shared_ptr<SendRequestResult> result =
      ServerSendManager::GetInstance()
          ->SendReplaceConfig(plantId, loggerId, live->GetSerial(), url)
          .get();
  if (!result || !result->IsSuccess()) {
    LoggerLog::W(kRestoreTag, "ReplaceCfg cmd fail.");
    return CreateErrorReply(kReplyCode500, "ReplaceConfig command failed.");
  }
  // A local manager takes the received tree, so one that does not load leaves the live settings
  // untouched.
  SystemSettingXmlManager restored;
  if (!SettingsApply::LoadReceived(restored, result->GetResponseData("/logger"))) {
    LoggerLog::W(kRestoreTag, "Could not load rcv SystemSetting.xml");
    return CreateErrorReply(kReplyCode500, "Could not load receive SystemSetting.xml");
  }
  if (!restored.SaveAsRestoreFile()) {
    LoggerLog::W(kRestoreTag, "Could not write rcv SystemSetting_restore.xml");
  }
  // Reached only once the received tree has loaded: a bad parameter, a failed send or an
  // unreadable tree returns earlier and leaves this mark as it was.
  DaemonServices::Get().SetSystemSettingRestored();
  // A restore file that does not read back gives an empty responseData.
  std::unique_ptr<XmlNode> stored = restored.LoadSystemSettingXmlNode(
      FileUtil::GetInstance()->GetSystemSettingRestorePath(), false);
  return CreateSuccessReply(std::make_shared<ResponseDataXmlElement>(std::move(stored)));
}

}  // namespace velk
