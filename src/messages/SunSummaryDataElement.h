#pragma once

#include <string>

#include "messages/PVXMLElement.h"

namespace velk {

// The `sun_summary_data` frame (format version 1) around the `d` element that carries the
// summary, error and connection records sent to the server.
class SunSummaryDataElement : public PVXMLElement {
 public:
  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
};

}  // namespace velk
