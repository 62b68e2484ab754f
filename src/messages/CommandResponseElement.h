#pragma once

#include <string>

#include "messages/PVXMLElement.h"

namespace velk {

// Root of a `commandResponse` document: the id of the request that is answered.
class CommandResponseElement : public PVXMLElement {
 public:
  explicit CommandResponseElement(const std::string& id);

  std::string GetTagName() const override;
  // Forbidden bytes are removed from the id rather than dropping the whole reply.
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;

 private:
  std::string id_;
};

}  // namespace velk
