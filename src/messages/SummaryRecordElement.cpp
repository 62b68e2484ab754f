/*
 * Formats one summarised value as a `p` element when the message is serialised. The numbers are
 * kept as integers until then and written in decimal, so a value of 0 still yields the text "0".
 */
#include "messages/SummaryRecordElement.h"

#include "core/StringConst.h"
#include "messages/RecordTime.h"

namespace velk {

SummaryRecordElement::SummaryRecordElement(long value, const std::string& sc, int fs, int x,
                                           const std::string& commonid,
                                           std::shared_ptr<TimeStamp> time)
    : value_(value), sc_(sc), fs_(fs), x_(x), commonid_(commonid), time_(std::move(time)) {}

std::string SummaryRecordElement::GetTagName() const { return "p"; }

void SummaryRecordElement::SetupAttributes(Poco::AutoPtr<Poco::XML::Element> element) const {
  SetAttribute(kPRecordAttrSc, sc_, element);
  SetAttribute(kPRecordAttrFs, std::to_string(fs_), element);
  SetAttribute(kPRecordAttrCommonid, commonid_, element);
  // A null time raises here, before the record number is set; the parent's ToXml leaves this
  // record out and keeps its siblings.
  SetAttribute(kPRecordAttrT, RecordTimeText(time_, GetTagName()), element);
  SetAttribute(kPRecordAttrX, std::to_string(x_), element);
}

std::string SummaryRecordElement::GetText() const { return std::to_string(value_); }

}  // namespace velk
