#pragma once

#include <memory>
#include <string>

#include "core/TimeStamp.h"
#include "messages/PVXMLElement.h"

namespace velk {

// A `p` summary record of a solar summary: one summarised measured value (already cut to an
// integer), its scale, fs figure, common id, summary time and record number.
class SummaryRecordElement : public PVXMLElement {
 public:
  // Takes over the time.
  SummaryRecordElement(long value, const std::string& sc, int fs, int x,
                       const std::string& commonid, std::shared_ptr<TimeStamp> time);

  std::string GetTagName() const override;
  void SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const override;
  std::string GetText() const override;

 private:
  long value_;
  std::string sc_;
  int fs_;
  int x_;
  std::string commonid_;
  std::shared_ptr<TimeStamp> time_;
};

}  // namespace velk
