#pragma once

#include <string>

#include "messages/AttributeMapElement.h"

namespace velk {

// A dated `p` entry of the NOD counts: the day and its count as text. Unlike the other dated
// entries, the constructor takes the date first.
class NodCountDataElement : public AttributeMapElement {
 public:
  NodCountDataElement(const std::string& date, const std::string& text);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  std::string text_;
  std::string date_;
};

}  // namespace velk
