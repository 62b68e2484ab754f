/*
 * Sends one test alert mail through the server, provided cloud cooperation is on and parameter "1"
 * names an error level. A refused request is answered with kReplyCode400 and a failed transmission
 * with kReplyCode500, and both are logged.
 */
#include "commands/SendAlertMailCommand.h"

#include "core/LoggerLog.h"
#include "core/StringConst.h"
#include "core/XmlNode.h"
#include "messages/XmlNodeDataElement.h"
#include "server/AlertMailManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataGeneral.h"

namespace velk {

namespace {

const char kTag[] = "SndAlMlCmd";

}  // namespace

std::shared_ptr<SendReplyCommand> SendAlertMailCommand::Execute() {
  const auto general = SystemSettingXmlManager::GetInstance()->GetGeneral();
  if (!general || !general->IsCloudCooperation()) {
    LoggerLog::E(kTag, "Send SendLoggerAlertMail to server fail. IsNeedCloudAccess is false. ");
    return CreateErrorReply(
        kReplyCode400, "Send SendLoggerAlertMail to server failed. IsNeedCloudAccess is false. ");
  }
  const std::string level = GetParameter("1");
  if (level.empty()) {
    LoggerLog::E(kTag, "Send SendLoggerAlertMail to server fail. param:error_level is empty. ");
    return CreateErrorReply(
        kReplyCode400,
        "Send SendLoggerAlertMail to server failed. parameter:error_level is empty. ");
  }
  // kErrorLevel3 alone fills the last two arguments, with "0" and a contact text. Any other level
  // passes two empty strings.
  const bool contact = level == kErrorLevel3;
  AlertMailManager manager(level);
  const std::shared_ptr<SendRequestResult> result =
      manager.SendLoggerAlertMail("0000", "Test transmission", "test pcs", "test device",
                                  contact ? "0" : "", contact ? "test contact" : "");
  if (!result || !result->IsSuccess()) {
    LoggerLog::E(kTag, "Send SendLoggerAlertMail to server fail. ");
    return CreateErrorReply(kReplyCode500, "Send SendLoggerAlertMail to server failed. ");
  }
  std::unique_ptr<XmlNode> data = result->GetResponseData("");
  // Missing response data is no failure here: the server has already reported success, so the
  // reply simply goes out without a data element.
  if (!data) return CreateSuccessReply();
  return CreateSuccessReply(std::make_shared<XmlNodeDataElement>(std::move(data)));
}

}  // namespace velk
