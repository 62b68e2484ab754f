// Feeds arbitrary server answers to the calendar-threshold fetch: the reply judgement, the
// reading of its day elements and the conversion of every row text. Each row that converts
// carries a finite threshold.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionControl.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "server/SendRequestResult.h"
#include "storage/CalendarThreshold.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  velk::SendRequestResult result(velk::SendRequestResult::kStatusReplied, reply);
  if (!result.IsSuccess()) return 0;
  const std::unique_ptr<velk::XmlNode> answer = result.GetResponseData();
  if (!answer) return 0;
  // 2024-06-01 in Japan.
  const velk::TimeStamp japanNow(static_cast<std::time_t>(1717200000));
  const std::vector<std::string> rows =
      velk::SelfConsumptionControl::ReadCalendarAnswer(*answer, japanNow);
  for (const std::string& text : rows) {
    const auto row = velk::SelfConsumptionControl::ToCalendarRow(text);
    if (row && !std::isfinite(row->threshold_)) __builtin_trap();
  }
  return 0;
}
