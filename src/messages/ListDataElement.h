#pragma once

#include <string>

#include "messages/AttributeMapElement.h"

namespace velk {

// An `l` list numbered by "x" holding two numbered records. The constructor takes the text of
// the second record before that of the first.
class ListDataElement : public AttributeMapElement {
 public:
  ListDataElement(const std::string& secondText, const std::string& firstText, int x);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;

 private:
  int x_;
};

}  // namespace velk
