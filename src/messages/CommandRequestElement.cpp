/*
 * Holds copies of the message, logger and plant ids and writes them as attributes of the request's
 * root element.
 */
#include "messages/CommandRequestElement.h"

#include "core/StringConst.h"

namespace velk {

namespace {
const char kTagName[] = "commandRequest";
}

CommandRequestElement::CommandRequestElement(const std::string& id, const std::string& loggerId,
                                             const std::string& plantId)
    : id_(id), logger_id_(loggerId), plant_id_(plantId) {}

std::string CommandRequestElement::GetTagName() const { return kTagName; }

// Cleaning takes place at writing, so the members keep the ids as given. An empty id is passed on
// like any other.
void CommandRequestElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  SetCleanedAttribute(kCommandAttrId, id_, element);
  SetCleanedAttribute(kCommandAttrLoggerId, logger_id_, element);
  SetCleanedAttribute(kCommandAttrPlantId, plant_id_, element);
}

}  // namespace velk
