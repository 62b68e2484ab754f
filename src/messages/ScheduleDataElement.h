#pragma once

#include <string>

#include "messages/AttributeMapElement.h"

namespace velk {

// A dated `p` point of an output-control schedule: the rate as text and the time of the point.
class ScheduleDataElement : public AttributeMapElement {
 public:
  ScheduleDataElement(const std::string& text, const std::string& date);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  std::string text_;
  std::string date_;
};

}  // namespace velk
