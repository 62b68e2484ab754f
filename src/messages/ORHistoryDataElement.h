#pragma once

#include <string>

#include "messages/AttributeMapElement.h"

namespace velk {

// A dated `p` entry of the OVGR/UPR/RPR event history: the event type as text, the time of
// the event and the time of its recovery (empty while the event is open).
class ORHistoryDataElement : public AttributeMapElement {
 public:
  ORHistoryDataElement(const std::string& text, const std::string& date,
                       const std::string& recoverDate);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  std::string text_;
  std::string date_;
  std::string recover_date_;
};

}  // namespace velk
