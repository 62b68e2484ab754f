#include "server/SummaryData.h"

#include "core/LoggerLog.h"
#include "core/UnitUtility.h"
#include "polling/MeasurementValue.h"
#include "server/SummaryManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/SummaryDatabase.h"

namespace velk {

namespace {
const char kTag[] = "SummDat";
constexpr double kMinuteMs = 60000.0;

// Whole milliseconds from `from` to `to`.
int64_t MsBetween(const TimeStamp& from, const TimeStamp& to) {
  return (to.GetTimestamp()->epochMicroseconds() - from.GetTimestamp()->epochMicroseconds()) / 1000;
}
}  // namespace

SummaryData::SummaryData(const std::string& physicalId, const std::string& branchNo,
                         const std::string& valueId, int32_t scale, const std::string& unit,
                         std::shared_ptr<MeasurementValue> latest, int32_t deviceId)
    : physical_id_(physicalId),
      branch_no_(branchNo),
      value_id_(valueId),
      scale_(scale),
      unit_(unit),
      latest_(std::move(latest)),
      device_id_(deviceId),
      kind_(KindOf(valueId)) {
  if (kind_ == 4) delay_summary_items_ = std::make_shared<TimeList>();
}

SummaryData::~SummaryData() = default;

bool SummaryData::HasKindDigit(const std::string& valueId) {
  return valueId.size() >= 3 && valueId[2] >= '0' && valueId[2] <= '9';
}

int SummaryData::KindOf(const std::string& valueId) {
  if (!HasKindDigit(valueId)) return 0;
  const char c = valueId[2];
  return c >= '1' && c <= '5' ? c - '0' : 0;
}

void SummaryData::AddSample(const std::shared_ptr<TimeStamp>& time, double raw) {
  const double value = UnitUtility::ScaleDown(scale_, raw);
  if (latest_) {
    latest_->SetValue(time, value);
    SetVrmValue(value);
    SummaryManager::GetInstance()->AddMeasurementData(physical_id_, branch_no_, value_id_, raw,
                                                      scale_, unit_, device_id_, time);
  }
  if (kind_ == 1) {
    accumulator_ += value;
  } else if (kind_ == 3 || kind_ == 5) {
    accumulator_ = value;
  } else if (kind_ == 4 && time) {
    std::lock_guard<std::mutex> lock(data_mutex_);
    if (!last_time_) {
      last_time_ = std::make_shared<TimeStamp>(*time);
      last_raw_ = raw;
    }
    CalcDifference(time, raw);
  }
  ++sample_count_;
}

void SummaryData::SetVrmValue(double value) {
  if (!latest_) return;
  int32_t exponent = 0;
  if (kind_ == 1 || kind_ == 4) {
    exponent = 3;
  } else if (kind_ == 3 || kind_ == 5) {
    exponent = scale_;
  }
  const double scaled = UnitUtility::ScaleUp(exponent, value);
  VELK_LOG_V(kTag, "SetVrmValue dev_id:" + std::to_string(device_id_) +
                       " val:" + std::to_string(scaled) + " sc:" + std::to_string(exponent));
  latest_->SetVrmValue(device_id_, exponent, scaled);
}

void SummaryData::Summarize(const std::shared_ptr<TimeStamp>& time) {
  if (summarised_) return;
  int32_t exponent = 0;
  switch (kind_) {
    case 1:
      summarised_ = true;
      if (sample_count_ != 0) {
        result_ = UnitUtility::ToKiloUnit(unit_, accumulator_) / sample_count_;
      }
      exponent = 3;
      break;
    case 3:
    case 5:
      summarised_ = true;
      result_ = UnitUtility::ToKiloUnit(unit_, accumulator_);
      exponent = scale_;
      break;
    case 4: {
      std::lock_guard<std::mutex> lock(data_mutex_);
      if (delay_summary_items_ && time) {
        delay_summary_items_->push_back(std::make_shared<TimeStamp>(*time));
      } else {
        LoggerLog::W(kTag, "delay_summary_items or time_stamp nullptr.");
      }
      break;
    }
    default:
      break;
  }
  if (!time) return;
  const double value = kind_ == 4 ? 0.0 : UnitUtility::ScaleUp(exponent, result_);
  if (kind_ != 4) result_ = value;
  WriteSummary(*time, exponent, value);
}

void SummaryData::CalcDifference(const std::shared_ptr<TimeStamp>& time, double raw) {
  if (!time || !delay_summary_items_ || delay_summary_items_->empty() || !last_time_) return;
  period_ms_ = SummaryManager::GetInstance()->GetSummaryInterval() * kMinuteMs;
  const double diff = raw - last_raw_;
  const int64_t dt = MsBetween(*last_time_, *time);
  if (dt <= 0) {
    // No time has passed since the last sample: the rate is unknown, so the pending times keep
    // their placeholders until a later sample resolves them.
    VELK_LOG_D(kTag, "timeDifference is 0");
    return;
  }
  const double rate = diff / static_cast<double>(dt);
  int64_t done = 0;
  std::shared_ptr<TimeStamp> lastSeen;
  for (const auto& pending : *delay_summary_items_) {
    if (!pending) break;
    const int64_t elapsed = MsBetween(*last_time_, *pending);
    if (elapsed < 0) continue;
    double share;
    if (static_cast<double>(elapsed) > period_ms_) {
      share = period_ms_;
    } else {
      share = static_cast<double>(elapsed - done);
    }
    done = elapsed;
    double amount = share * rate;
    if (rest_of_last_summ_ != 0.0) {
      amount += rest_of_last_summ_;
      rest_of_last_summ_ = 0.0;
    }
    amount = UnitUtility::ScaleDown(scale_, amount) * 1000.0;
    WriteSummary(*pending, 3, amount);
    result_ = amount;
    lastSeen = pending;
  }
  if (lastSeen) {
    rest_of_last_summ_ = static_cast<double>(MsBetween(*lastSeen, *time)) * rate;
    VELK_LOG_D(kTag, "DIFF rest_of_last_summ_ [" + std::to_string(rest_of_last_summ_) + "]");
  }
  VELK_LOG_V(kTag, "DIFF -----------------------------------------------");
  last_time_ = std::make_shared<TimeStamp>(*time);
  last_raw_ = raw;
  delay_summary_items_->clear();
}

void SummaryData::WriteSummary(const TimeStamp& time, int32_t exponent, double value) {
  const int periodCode = SystemSettingXmlManager::GetInstance()->GetSummaryPeriodCode();
  VELK_LOG_D(kTag, "[" + physical_id_ + "] [" + branch_no_ + "][" + value_id_ + "][" +
                       std::to_string(value) + "][" + std::to_string(periodCode) + "][" +
                       std::to_string(exponent) + "][" + std::to_string(device_id_) + "][" +
                       time.Format(TimeStamp::kDateTimePattern) + "]");
  SummaryDatabase::GetInstance()->AddMeasurementLogData(
      time, physical_id_, branch_no_, value, value_id_, periodCode, exponent, device_id_);
}

std::size_t SummaryData::GetPendingCount() {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return delay_summary_items_ ? delay_summary_items_->size() : 0;
}

}  // namespace velk
