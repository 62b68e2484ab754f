// The SystemSetting.xml trees that arrive from outside whole: a command request whose
// requestData carries a `logger` tree (the settings apply commands), and a server answer whose
// responseData carries one (the settings restore). Each is read as the commands read it: the
// request parsed and the tree found, the tree bounded and parsed into a private settings
// manager, its attributes stamped on a second copy and its text length taken; nothing is saved.

#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "commands/ReceiveRequestCommandExecutor.h"
#include "commands/SettingsCommands.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/XmlNode.h"
#include "server/SendRequestResult.h"
#include "settings/SystemSettingXmlManager.h"

namespace {

void ReadTree(std::unique_ptr<velk::XmlNode> tree) {
  velk::SystemSettingXmlManager received;
  if (!velk::SettingsApply::LoadReceived(received, std::move(tree))) return;
  (void)received.GetTimezone();
  (void)received.GetCommunicationState();
  if (const auto general = received.GetGeneral()) (void)general->IsCloudCooperation();
  if (const auto attributes = received.GetLoggerAttribute()) (void)attributes->timestamp_.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::LoggerLog::SetLogLevel(velk::kLogLevelNone);
  velk::FileUtil::GetInstance()->SetLogWriteEnable(false);
  const std::string text(reinterpret_cast<const char*>(data), size);

  // As a server's answer to "ReplaceConfig".
  ReadTree(velk::SendRequestResult(velk::SendRequestResult::kStatusReplied, text)
               .GetResponseData("/logger"));

  // As a command request.
  try {
    const velk::ReceiveRequestCommandExecutor::ParsedRequest request =
        velk::ReceiveRequestCommandExecutor::ParseRequest(text);
    if (!request.valid) return 0;
    const Poco::XML::Element* logger = velk::SettingsApply::FindLoggerTree(request.request_data);
    if (logger == nullptr) return 0;
    (void)velk::SettingsApply::CopyTree(logger)->ToString().size();
    std::unique_ptr<velk::XmlNode> stamped = velk::SettingsApply::CopyTree(logger);
    velk::SystemSettingXmlManager().ValidateLoggerAttributes(stamped.get(), true);
    ReadTree(velk::SettingsApply::CopyTree(logger));
  } catch (const Poco::Exception&) {
    // The executor answers these with a failure reply.
  } catch (const std::exception&) {
  }
  return 0;
}
