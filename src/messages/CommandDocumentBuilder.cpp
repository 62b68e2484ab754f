/*
 * Assembles the element trees of requests and replies and wraps each in a document that owns its
 * root. The shorter request builder only looks up the two ids and calls the longer one, so the
 * shape of a request is decided in one place.
 */
#include "messages/CommandDocumentBuilder.h"

#include "messages/CommandElement.h"
#include "messages/CommandRequestElement.h"
#include "messages/CommandResponseElement.h"
#include "messages/CommandStatusElement.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

std::unique_ptr<PVXMLDocument> CreateCommandRequestDocument(
    const std::string& id, const std::string& command,
    const std::shared_ptr<PVXMLElement>& requestData) {
  // Read now: a request carries the ids of the settings at the time it is built.
  auto* settings = SystemSettingXmlManager::GetInstance();
  return CreateCommandRequestDocument(id, settings->GetLoggerId(), settings->GetPlantId(), command,
                                      requestData);
}

std::unique_ptr<PVXMLDocument> CreateCommandRequestDocument(
    const std::string& id, const std::string& loggerId, const std::string& plantId,
    const std::string& command, const std::shared_ptr<PVXMLElement>& requestData) {
  auto root = std::make_unique<CommandRequestElement>(id, loggerId, plantId);
  // The command name depends on the data too: with null data it is left out, and `command` has no
  // effect on the document.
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
  root->AddChild(std::make_shared<CommandStatusElement>(success));
  // The detail and the data go to AddChild as they are, null included, whereas the request builder
  // tests its data first.
  root->AddChild(detail);
  root->AddChild(responseData);
  return std::make_unique<PVXMLDocument>(std::move(root));
}

}  // namespace velk
