#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"
#include "messages/PVXMLElement.h"

namespace velk {

// A `c` connection record of a solar summary: one contact-input change or power event.
class ConnectionRecordElement : public PVXMLElement {
 public:
  // Takes over the time.
  ConnectionRecordElement(int state, int index, std::shared_ptr<TimeStamp> time, bool down);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  int state_;
  int index_;
  std::shared_ptr<TimeStamp> time_;
  bool down_;
};

}  // namespace velk
