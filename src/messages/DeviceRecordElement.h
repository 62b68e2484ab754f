#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"
#include "messages/PVXMLElement.h"

namespace velk {

// The `d` element of a solar summary: the logger, plant and board it comes from and the time
// of creation; the records are its children.
class DeviceRecordElement : public PVXMLElement {
 public:
  // Takes over the time.
  DeviceRecordElement(const std::string& lid, const std::string& psid, const std::string& sn,
                      std::shared_ptr<TimeStamp> time);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;

 private:
  std::string lid_;
  std::string psid_;
  std::string sn_;
  std::shared_ptr<TimeStamp> time_;
};

}  // namespace velk
