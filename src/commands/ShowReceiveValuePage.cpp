// The "/ShowReceiveValue" page: every latest value of every configured device as one table.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/HtmlText.h"
#include "core/TimeStamp.h"
#include "polling/ShowReceiveValue.h"

namespace velk {

namespace {

const char* const kHeaderTitles[] = {"Device name", "Item name", "Branch number", "Time", "Value"};

std::string Cell(const std::string& text) { return "<td>" + text + "</td>"; }

// The value cell: the number with three decimals, the unit right after it. A number that is not
// finite would show as "nan" or "inf": the cell stays empty instead.
std::string ValueCell(double value, const std::string& unit) {
  if (!std::isfinite(value)) return Cell("");
  char number[64];
  std::snprintf(number, sizeof(number), "%.3f", value);
  return Cell(number + HtmlText::Escape(unit));
}

}  // namespace

std::string ShowReceiveValue::CreateHtml() {
  std::string page =
      "<!DOCTYPE html><head><meta charset=\"UTF-8\"/><title>Measurement Value</title></head>"
      "<h1>Measurement Value</h1><table border=\"1\" cellspacing=\"0\" cellpadding=\"5\"><tr>";
  for (const char* title : kHeaderTitles) page += std::string("<th>") + title + "</th>";
  page += "</tr>";
  DeviceMeasurementValueList pairs;
  GetMeasurementValues(pairs);
  for (const auto& pair : pairs) {
    const MeasurementValue& value = *pair->GetValue();
    page += "<tr>" + Cell(HtmlText::Escape(pair->GetDevice()->device_name_)) +
            Cell(HtmlText::Escape(value.GetDisplayName())) +
            Cell(HtmlText::Escape(value.GetBranchNo()));
    double number = 0.0;
    const std::shared_ptr<TimeStamp> time = value.GetTimedValue(&number);
    if (time) {
      page += Cell(time->FormatLocal("%Y-%m-%d %H:%M:%S")) + ValueCell(number, value.GetUnit());
    } else {
      page += Cell("") + Cell("");
    }
    page += "</tr>";
  }
  // The table is closed, so that what follows it in a client's view is never taken into it.
  return page + "</table>";
}

}  // namespace velk
