#pragma once

#include <string>

#include "messages/AttributeMapElement.h"

namespace velk {

// A `p` record numbered by "x": the general parameter and result record of requests and
// replies.
class RecordDataElement : public AttributeMapElement {
 public:
  RecordDataElement(const std::string& text, int x);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  std::string text_;
  int x_;
};

}  // namespace velk
