#pragma once

#include <memory>
#include <string>

#include "messages/CommandDetailElement.h"
#include "messages/PVXMLDocument.h"
#include "messages/PVXMLElement.h"

namespace velk {

// Builders of the two documents that carry every command: `commandRequest` and
// `commandResponse`. The caller owns the document and hands it to the object that sends it.

// A request with the logger id and plant id of the loaded SystemSetting.xml (empty when none
// is loaded). Without request data the request is the root element alone.
std::unique_ptr<PVXMLDocument> CreateCommandRequestDocument(
    const std::string& id, const std::string& command,
    const std::shared_ptr<PVXMLElement>& requestData);

// A request that carries other ids than the current settings.
std::unique_ptr<PVXMLDocument> CreateCommandRequestDocument(
    const std::string& id, const std::string& loggerId, const std::string& plantId,
    const std::string& command, const std::shared_ptr<PVXMLElement>& requestData);

// A reply: `status`, then the detail and the response data when given.
std::unique_ptr<PVXMLDocument> CreateCommandResponseDocument(
    bool success, const std::string& id, const std::shared_ptr<CommandDetailElement>& detail,
    const std::shared_ptr<PVXMLElement>& responseData);

}  // namespace velk
