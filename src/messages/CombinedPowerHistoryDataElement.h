#pragma once

#include <string>

#include "messages/AttributeMapElement.h"

namespace velk {

// A dated `p` entry of the combined power history: the power value as text and its time.
class CombinedPowerHistoryDataElement : public AttributeMapElement {
 public:
  CombinedPowerHistoryDataElement(const std::string& text, const std::string& date);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  std::string text_;
  std::string date_;
};

}  // namespace velk
