#pragma once

#include <string>

#include "messages/AttributeMapElement.h"

namespace velk {

// An element with a tag and text given by its builder, extra attributes and children; used
// for small named values such as the code and message of a reply's detail.
class SimpleElement : public AttributeMapElement {
 public:
  SimpleElement(const std::string& tag, const std::string& text);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  std::string tag_;
  std::string text_;
};

}  // namespace velk
