#pragma once

#include <string>

#include "messages/AttributeMapElement.h"

namespace velk {

// The `li` list of one output-control schedule: its attributes (the schedule's date) come from
// the builder, its points are ScheduleDataElement children.
class ListOcScheduleDataElement : public AttributeMapElement {
 public:
  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
};

}  // namespace velk
