// The day thresholds of self-consumption control from the server's calendar: the fetch queued on
// the daemon's request channel, the store of the coming days and the row applied for today.

#include <Poco/Format.h>
#include <Poco/Timespan.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "batterycontrol/SelfConsumptionAnalogControl.h"
#include "batterycontrol/SelfConsumptionControl.h"
#include "core/DaemonServices.h"
#include "core/LoggerLog.h"
#include "core/Request.h"
#include "core/StringUtil.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "server/SendRequestResult.h"
#include "server/ServerSendManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/CalendarThresholdDatabase.h"

namespace velk {

namespace {

const char* const kTag = SelfConsumptionControl::kLogTag;

std::string Fixed(double value) { return Poco::format("%f", value); }

// Halves go away from zero: 6.25 becomes 6.3 and -6.25 becomes -6.3.
double RoundToTenth(double value) { return std::round(value * 10.0) / 10.0; }

// The current time shifted into Japan: its UTC calendar day is the Japan day.
std::shared_ptr<TimeStamp> JapanNow() {
  // The shifted stamp is no longer the true instant; it serves only for its UTC date. 16:30 UTC on
  // 1 March reads as 01:30 on 2 March, which is the day in Japan.
  auto now = TimeStamp::Now();
  now->Add(Poco::Timespan::HOURS, 9);
  return now;
}

// The day `days` after the Japan time `japanNow`, "%Y%m%d".
std::string DayAfter(const TimeStamp& japanNow, int days) {
  // Works on a copy, so the caller can derive several days from one base time. With `days` 0 it
  // gives today.
  TimeStamp day(japanNow);
  day.Add(Poco::Timespan::DAYS, days);
  return day.Format(TimeStamp::kDatePattern);
}

}  // namespace

// The queued fetch; it carries nothing of its own.
class SelfConsumptionControl::SendSelfConsumptionCalendarRequest : public Request {
 public:
  void Execute() override { SelfConsumptionControl::GetInstance()->FetchCalendar(); }

 protected:
  // Protected, so a request cannot be a local variable or be deleted by unrelated code;
  // SendCalendarRequest creates it with new.
  ~SendSelfConsumptionCalendarRequest() override = default;
};

// "20240510,30,1" gives date 20240510, threshold 30 and unit 1. The date text is taken over as it
// stands.
std::shared_ptr<CalendarThreshold> SelfConsumptionControl::ToCalendarRow(const std::string& text) {
  const std::vector<std::string> fields = StringUtil::Split(text, ',');
  if (fields.size() != 3) return nullptr;
  int32_t thresholdError = 0;
  int32_t unitError = 0;
  const double threshold = StringUtil::ToDouble(fields[1], &thresholdError);
  const int32_t unit = StringUtil::ToInt(fields[2], &unitError);
  // NaN must not get through: it equals nothing, so FetchCalendar would see a changed threshold on
  // every run and drop the output rate each time.
  if (thresholdError != 0 || unitError != 0 || !std::isfinite(threshold)) return nullptr;
  auto row = std::make_shared<CalendarThreshold>();
  row->date_ = fields[0];
  row->threshold_ = threshold;
  row->unit_ = unit;
  return row;
}

// Walks the children in document order, which matters: "x" 1 must bring today's date before "x" 2
// brings today's entry, and other children count only after that. On 20240510 the texts
// "20240510", "30,1" and "25,1" give the rows "20240510,30,1" and "20240511,25,1".
std::vector<std::string> SelfConsumptionControl::ReadCalendarAnswer(const XmlNode& data,
                                                                    const TimeStamp& japanNow) {
  const std::string today = DayAfter(japanNow, 0);
  std::string dateText;
  // Starts at 1 because today's row comes from the "x" 2 child.
  int dayCounter = 1;
  std::vector<std::string> rows;
  for (const auto& child : data.children) {
    const std::string x = child->GetAttribute("x");
    const std::string& text = child->text;
    if (x == "1") {
      if (text.empty()) {
        VELK_LOG_V(kTag, "responseDate format err empty. : date[" + dateText + "]");
        continue;
      }
      // Only today's date starts the rows; a text that is no date is not today's either.
      if (text != today) {
        VELK_LOG_V(kTag, "responseDate format err. : date[" + text + "]");
        // Forgets a date accepted earlier, so that a following "x" 2 entry is not filed under it.
        dateText.clear();
        continue;
      }
      dateText = text;
      VELK_LOG_V(kTag, "ts_start_date : [" + dateText + "]");
    } else if (x == "2") {
      if (dateText.empty()) {
        VELK_LOG_V(kTag, "responseDate format err. Not date");
        continue;
      }
      // A final comma opens no empty field: "30,1," is the entry "30,1".
      const std::vector<std::string> fields = StringUtil::Split(text, ',');
      if (fields.size() == 2 && SetControlThreshold(fields[0], fields[1])) {
        rows.push_back(dateText + "," + text);
      } else {
        VELK_LOG_V(kTag, "responseDate format err. : threshold,unit[" + text + "]");
      }
    } else if (!rows.empty()) {
      // The following days are checked only when they become rows.
      const std::string day = DayAfter(japanNow, dayCounter);
      VELK_LOG_V(kTag, "ts_date : [" + day + "]");
      rows.push_back(day + "," + text);
      // Advances even when the text is malformed, so a bad entry loses its own day without moving
      // the later ones to wrong dates.
      ++dayCounter;
    }
  }
  return rows;
}

void SelfConsumptionControl::SendCalendarRequest() {
  VELK_LOG_V(kTag, "SendCalendarRequest");
  if (!SystemSettingXmlManager::GetInstance()->IsServerLinkEnabled()) return;
  VELK_LOG_V(kTag, "CalendarReq put");
  DaemonServices::Get().EnqueueRequest(new SendSelfConsumptionCalendarRequest());
}

bool SelfConsumptionControl::SetControlThreshold(const std::string& threshold,
                                                 const std::string& unit) {
  if (threshold.empty() || unit.empty()) return false;
  int32_t thresholdError = 0;
  int32_t unitError = 0;
  const double value = StringUtil::ToDouble(threshold, &thresholdError);
  const int32_t unitValue = StringUtil::ToInt(unit, &unitError);
  if (thresholdError != 0 || unitError != 0 || !std::isfinite(value)) return false;
  // Both bounds are inclusive and are the same for either unit.
  return value >= -100.0 && value <= 2000.0 && (unitValue == 0 || unitValue == 1);
}

void SelfConsumptionControl::SetSelfconsumptionSettingThreshold(int unit, double threshold) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // In analog mode the digital fields stay untouched, in line with GetThreshold and
  // GetThresholdUnit, which then report the analog control's values.
  if (mode_ == kModeAnalog && analog_control_) {
    analog_control_->SetThreshold(unit, threshold);
    return;
  }
  configured_threshold_ = threshold;
  configured_threshold_unit_ = unit;
  // Unit 1 is already kW; otherwise the threshold is a percentage of the plant capacity. 12.5 % of
  // 50 kW is 6.25, stored as 6.3. The configured value is kept unrounded, since FetchCalendar
  // compares against it.
  threshold_ = RoundToTenth(unit == 1 ? threshold : plant_capacity_ * threshold / 100.0);
  VELK_LOG_D(kTag, "SetSelfconsumptionSettingThreshold [" + Fixed(threshold_) +
                       "]  Rated output:(" + Fixed(plant_capacity_) + ")");
}

int SelfConsumptionControl::GetCalendarThresholdDays() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return calendar_threshold_days_;
}

// Asks the server, stores the rows and applies today's. A failed send, an empty answer or one
// without a usable row for today falls back to the row already stored for today. The mutex is not
// held across the request, so control steps go on while the server answers.
void SelfConsumptionControl::FetchCalendar() {
  VELK_LOG_V(kTag, "Calendar req exe");
  // An empty date marks that the answer has given no row for today.
  CalendarThreshold today;
  // Taken once, so the request, the row dates and the database lookup agree on the day even if
  // midnight passes during the wait.
  const std::shared_ptr<TimeStamp> japanNow = JapanNow();
  std::shared_ptr<SendRequestResult> result;
  try {
    result = ServerSendManager::GetInstance()
                 ->SendCalendarGetCommand(std::make_unique<TimeStamp>(*japanNow),
                                          std::to_string(GetCalendarThresholdDays()))
                 .get();
  } catch (const std::exception& e) {
    // `result` stays null after an exception, so the run continues as a failed send.
    LoggerLog::E(kTag, std::string("Execute CalendarGetCommand send err. ") + e.what());
  }
  const bool sent = result && result->IsSuccess();
  VELK_LOG_V(kTag, std::string("send request CalendarGetCommand : result_future[") +
                       (sent ? "true" : "false") + "]");
  std::unique_ptr<XmlNode> data = sent ? result->GetResponseData() : nullptr;
  if (!sent) {
    VELK_LOG_V(kTag, "Execute CalendarGetCommand rq fail");
  } else if (!data) {
    VELK_LOG_V(kTag, "Execute CalendarGetCommand res from server is Empty");
  } else {
    const std::vector<std::string> rows = ReadCalendarAnswer(*data, *japanNow);
    // Without rows the store is left alone, which keeps days fetched earlier available.
    if (!rows.empty()) {
      // Converted first, so the store is replaced in one transaction; rows that all fail still
      // empty it.
      CalendarThresholdDatabase::List list;
      for (size_t i = 0; i < rows.size(); ++i) {
        VELK_LOG_V(
            kTag, "calendar_threshold_days_list[" + std::to_string(i) + "]" + ":[" + rows[i] + "]");
        auto row = ToCalendarRow(rows[i]);
        if (!row) continue;
        // ReadCalendarAnswer puts today's row first, so index 0 is the only candidate.
        if (i == 0) today = *row;
        list.push_back(std::move(row));
      }
      CalendarThresholdDatabase::GetInstance()->ReplaceCalendarThresholdData(list);
    }
  }
  // The database is read only when the answer gave no row for today.
  if (today.date_.empty() &&
      !CalendarThresholdDatabase::GetInstance()->GetData(DayAfter(*japanNow, 0), today)) {
    VELK_LOG_V(kTag, "DB_threshold not find");
    return;
  }
  VELK_LOG_V(kTag, "DB_threshold:[" + Fixed(today.threshold_) + "]" + " DB_unit:[" +
                       std::to_string(today.unit_) + "]");
  const double threshold = GetThreshold();
  const int unit = GetThresholdUnit();
  VELK_LOG_V(kTag, "threshold:[" + Fixed(threshold) + "]" + " thresold_unit:[" +
                       std::to_string(unit) + "]");
  // An unchanged row must stop here, or each repeated fetch would reset the output rate. The unit
  // counts too: 30 % and 30 kW differ.
  if (today.threshold_ == threshold && today.unit_ == unit) return;
  SetSelfconsumptionSettingThreshold(today.unit_, today.threshold_);
  // Comes after the new threshold is set, so the control steps that raise the rate again from 0
  // already work towards it.
  SetOutputZeroRate();
  VELK_LOG_V(kTag, "SetZeroCurrentControlRate Start");
}

}  // namespace velk
