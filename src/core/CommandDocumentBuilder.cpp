/*
 * Assembles the XML documents for command requests and responses by hanging child elements under a
 * root that carries the ids. The shorter request function fetches the logger and plant ids from
 * the settings manager and passes them to the longer one, which does the building. Each document
 * takes over its root, and the caller owns the document.
 */
#include "core/CommandDocumentBuilder.h"

#include "core/CommandElement.h"
#include "core/CommandRequestElement.h"
#include "core/CommandResponseElement.h"
#include "core/CommandStatusElement.h"

// The settings manager is built on top of the core; until it is part of the build, requests
// carry empty ids, as they do before SystemSetting.xml is loaded.
#if __has_include("settings/SystemSettingXmlManager.h")
#include "settings/SystemSettingXmlManager.h"
#define VELK_HAS_SYSTEM_SETTING_MANAGER 1
#endif

namespace velk {

std::unique_ptr<PVXMLDocument> CreateCommandRequestDocument(
    const std::string& id, const std::string& command,
    const std::shared_ptr<PVXMLElement>& requestData) {
  // Both ids stay empty when the build has no settings manager.
  std::string loggerId;
  std::string plantId;
#ifdef VELK_HAS_SYSTEM_SETTING_MANAGER
  auto* settings = SystemSettingXmlManager::GetInstance();
  loggerId = settings->GetLoggerId();
  plantId = settings->GetPlantId();
#endif
  return CreateCommandRequestDocument(id, loggerId, plantId, command, requestData);
}

std::unique_ptr<PVXMLDocument> CreateCommandRequestDocument(
    const std::string& id, const std::string& loggerId, const std::string& plantId,
    const std::string& command, const std::shared_ptr<PVXMLElement>& requestData) {
  auto root = std::make_unique<CommandRequestElement>(id, loggerId, plantId);
  // Without request data the command element is left out too, so the root stands alone and the
  // command text is not used.
  if (requestData) {
    root->AddChild(std::make_shared<CommandElement>(command));
    root->AddChild(requestData);
  }
  return std::make_unique<PVXMLDocument>(std::move(root));
}

std::unique_ptr<PVXMLDocument> CreateCommandResponseDocument(
    bool success, const std::string& id, const std::shared_ptr<CommandDetailElement>& detail,
    const std::shared_ptr<PVXMLElement>& responseData) {
  auto root = std::make_unique<CommandResponseElement>(id);
  // Children are added in the order status, detail, data.
  root->AddChild(std::make_shared<CommandStatusElement>(success));
  root->AddChild(detail);
  root->AddChild(responseData);
  return std::make_unique<PVXMLDocument>(std::move(root));
}

}  // namespace velk
