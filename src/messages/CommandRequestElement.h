#pragma once

#include <string>

#include "messages/PVXMLElement.h"

namespace velk {

// Root of a `commandRequest` document: the message id and the logger's and plant's ids.
class CommandRequestElement : public PVXMLElement {
 public:
  CommandRequestElement(const std::string& id, const std::string& loggerId,
                        const std::string& plantId);

  std::string GetTagName() const override;
  // Forbidden bytes are removed from the ids rather than dropping the whole request.
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;

 private:
  std::string id_;
  std::string logger_id_;
  std::string plant_id_;
};

}  // namespace velk
