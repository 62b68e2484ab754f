#pragma once

#include <string>
#include <utility>
#include <vector>

#include "messages/AttributeMapElement.h"

namespace velk {

// A dated `p` entry of a history list: a text and its date attributes, in order, followed by
// whatever extra attributes the entry was given. The history entries differ only in those.
class DatedHistoryElement : public AttributeMapElement {
 public:
  using DateAttributes = std::vector<std::pair<std::string, std::string>>;

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 protected:
  DatedHistoryElement(std::string text, DateAttributes dates);

 private:
  std::string text_;
  DateAttributes dates_;
};

}  // namespace velk
