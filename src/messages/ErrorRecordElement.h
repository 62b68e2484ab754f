#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"
#include "messages/PVXMLElement.h"

namespace velk {

// An `e` error record of a solar summary: one device error with its level, code, time,
// device and record number.
class ErrorRecordElement : public PVXMLElement {
 public:
  // Takes over the time.
  ErrorRecordElement(const std::string& physicalid, const std::string& level,
                     const std::string& code, std::shared_ptr<TimeStamp> time,
                     const std::string& devicename, const std::string& devicenumber, int x);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  std::string physicalid_;
  std::string level_;
  std::string code_;
  std::shared_ptr<TimeStamp> time_;
  std::string devicename_;
  std::string devicenumber_;
  int x_;
};

}  // namespace velk
