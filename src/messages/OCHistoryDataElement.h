#pragma once

#include <string>

#include "messages/AttributeMapElement.h"

namespace velk {

// A dated `p` entry of the output-control history: the applied rate as text and its time.
class OCHistoryDataElement : public AttributeMapElement {
 public:
  OCHistoryDataElement(const std::string& text, const std::string& date);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  std::string text_;
  std::string date_;
};

}  // namespace velk
