#include "server/SummaryData.h"

#include "core/LoggerLog.h"
#include "core/UnitUtility.h"
#include "polling/MeasurementValue.h"

namespace velk {

namespace {
const char kTag[] = "SummDat";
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
      kind_(KindOf(valueId)) {}

SummaryData::~SummaryData() = default;

int SummaryData::KindOf(const std::string& valueId) {
  if (valueId.size() < 3) return 0;
  const char c = valueId[2];
  return c >= '1' && c <= '5' ? c - '0' : 0;
}

void SummaryData::AddSample(const std::shared_ptr<TimeStamp>& time, double raw) {
  const double value = UnitUtility::ScaleDown(scale_, raw);
  if (latest_) {
    latest_->SetValue(time, value);
    SetVrmValue(value);
  }
  if (kind_ == 1) {
    accumulator_ += value;
  } else if (kind_ == 3 || kind_ == 5) {
    accumulator_ = value;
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

}  // namespace velk
