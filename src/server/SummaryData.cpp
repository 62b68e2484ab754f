/*
 * Gathers samples of one value and turns them into summary rows. AddSample scales a sample,
 * refreshes the latest value and updates the sum, last value or counter state. Summarize writes
 * averages and last values at once. For a counter it writes a zero row and queues the time, and a
 * later AddSample calls CalcDifference to write the real amount. The counter state is shared by
 * both paths and guarded by DataMutex.
 */
#include "server/SummaryData.h"

#include <Poco/Timestamp.h>

#include <cstdint>
#include <memory>

#include "core/InternedText.h"
#include "core/LoggerLog.h"
#include "core/PeriodPool.h"
#include "core/UnitUtility.h"
#include "devicedef/MeasurementValue.h"
#include "server/SummaryManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/SummaryDatabase.h"

namespace velk {

namespace {
const char kTag[] = "SummDat";
constexpr double kMinuteMs = 60000.0;

constexpr std::size_t kDataMutexes = 16;

// Whole milliseconds between two instants given in epoch microseconds.
int64_t MsBetween(int64_t fromUs, int64_t toUs) { return (toUs - fromUs) / 1000; }

int64_t MicrosOf(const TimeStamp& time) {
  return time.GetTimestamp() ? time.GetTimestamp()->epochMicroseconds() : 0;
}
}  // namespace

std::mutex& SummaryData::DataMutex() const {
  // Each on a cache line of its own: the polling threads take different ones at the same time.
  struct alignas(64) PaddedMutex {
    std::mutex mutex;
  };
  static PaddedMutex mutexes[kDataMutexes];
  // Dividing by the alignment drops address bits that are always zero. Different values can share
  // a mutex, and it is not recursive, so a thread must never hold the locks of two values at once.
  return mutexes[(reinterpret_cast<std::uintptr_t>(this) / alignof(SummaryData)) % kDataMutexes]
      .mutex;
}

SummaryData::SummaryData(const std::string& physicalId, const std::string& branchNo,
                         const std::string& valueId, int32_t scale, const std::string& unit,
                         std::shared_ptr<MeasurementValue> latest, int32_t deviceId)
    : value_id_(&InternedText::Of(valueId)),
      branch_no_(&InternedText::Of(branchNo)),
      latest_(std::move(latest)),
      scale_(scale),
      device_id_(deviceId),
      kind_(static_cast<int8_t>(KindOf(valueId))),
      physical_id_(&InternedText::Of(physicalId)),
      unit_(&InternedText::Of(unit)) {}

std::shared_ptr<SummaryData> SummaryData::Make(const std::string& physicalId,
                                               const std::string& branchNo,
                                               const std::string& valueId, int32_t scale,
                                               const std::string& unit,
                                               std::shared_ptr<MeasurementValue> latest,
                                               int32_t deviceId) {
  // Places the object and its reference counts in one block of the pool.
  return std::allocate_shared<SummaryData>(PeriodAllocator<SummaryData>(), physicalId, branchNo,
                                           valueId, scale, unit, std::move(latest), deviceId);
}

SummaryData::~SummaryData() = default;

bool SummaryData::HasKindDigit(const std::string& valueId) {
  return valueId.size() >= 3 && valueId[2] >= '0' && valueId[2] <= '9';
}

int SummaryData::KindOf(const std::string& valueId) {
  if (!HasKindDigit(valueId)) return 0;
  const char c = valueId[2];
  // A digit outside 1 to 5 gives kind 0 although HasKindDigit is true: "AB3" gives 3, "AB7" gives
  // 0, and "AB" gives 0 with no digit at all.
  return c >= '1' && c <= '5' ? c - '0' : 0;
}

void SummaryData::AddSample(const std::shared_ptr<TimeStamp>& time, double raw) {
  const double value = UnitUtility::ScaleDown(scale_, raw);
  if (latest_) {
    int32_t exponent = 0;
    // The exponent tells by which power of ten the VRM value is multiplied. Raw 1234 with scale 2
    // is 12.34: kind 1 or 4 passes 12340 with exponent 3, kind 3 or 5 passes 1234 with exponent 2.
    if (kind_ == 1 || kind_ == 4) {
      exponent = 3;
    } else if (kind_ == 3 || kind_ == 5) {
      exponent = scale_;
    }
    const double scaled = UnitUtility::ScaleUp(exponent, value);
    VELK_LOG_V(kTag, "SetVrmValue dev_id:" + std::to_string(device_id_) +
                         " val:" + std::to_string(scaled) + " sc:" + std::to_string(exponent));
    latest_->SetMeasured(time, value, device_id_, exponent, scaled);
    SummaryManager* manager = SummaryManager::GetInstance();
    // Read once, before the add. If a new snapshot begins in between, the older number is
    // remembered and the next sample is added again.
    const uint64_t generation = manager->GetSnapshotGeneration();
    if (generation != snapshot_generation_) {
      manager->AddMeasurementData(*physical_id_, *branch_no_, *value_id_, raw, scale_, *unit_,
                                  device_id_, time);
      snapshot_generation_ = generation;
    }
  }
  if (kind_ == 1) {
    accumulator_ += value;
  } else if (kind_ == 3 || kind_ == 5) {
    accumulator_ = value;
  } else if (kind_ == 4 && time) {
    std::lock_guard<std::mutex> lock(DataMutex());
    // The first sample only sets the starting point. CalcDifference then sees no elapsed time and
    // leaves any pending times queued.
    if (!has_last_time_) {
      has_last_time_ = true;
      last_time_us_ = MicrosOf(*time);
      last_raw_ = raw;
    }
    CalcDifference(time, raw);
  }
  ++sample_count_;
}

void SummaryData::Summarize(const std::shared_ptr<TimeStamp>& time) {
  // Only kinds 1, 3 and 5 set this flag, so they give one row at most, while a counter queues a
  // new time on every call that has one.
  if (summarised_) return;
  int32_t exponent = 0;
  switch (kind_) {
    case 1:
      summarised_ = true;
      if (sample_count_ != 0) {
        // The mean of the samples; without samples the result stays 0. For a unit that needs no
        // conversion, samples 1.5 and 2.5 give 4.0 / 2 = 2.0, written as 2000 with exponent 3.
        result_ = UnitUtility::ToKiloUnit(*unit_, accumulator_) / sample_count_;
      }
      exponent = 3;
      break;
    case 3:
    case 5:
      summarised_ = true;
      result_ = UnitUtility::ToKiloUnit(*unit_, accumulator_);
      exponent = scale_;
      break;
    case 4: {
      std::lock_guard<std::mutex> lock(DataMutex());
      if (time) {
        delay_summary_items_.push_back(MicrosOf(*time));
      } else {
        LoggerLog::W(kTag, "delay_summary_items or time_stamp nullptr.");
      }
      break;
    }
    default:
      break;
  }
  if (!time) return;
  // A counter's row holds 0 for now, and result_ keeps the amount of the last resolved period.
  const double value = kind_ == 4 ? 0.0 : UnitUtility::ScaleUp(exponent, result_);
  if (kind_ != 4) result_ = value;
  WriteSummary(*time, exponent, value);
}

void SummaryData::CalcDifference(const std::shared_ptr<TimeStamp>& time, double raw) {
  // Without a pending time the starting sample stays as it is, so the next difference covers the
  // whole span since the last resolved summary, not just the last poll.
  if (!time || kind_ != 4 || delay_summary_items_.empty() || !has_last_time_) return;
  const double periodMs = SummaryManager::GetInstance()->GetSummaryInterval() * kMinuteMs;
  const double diff = raw - last_raw_;
  const int64_t timeUs = MicrosOf(*time);
  const int64_t dt = MsBetween(last_time_us_, timeUs);
  if (dt <= 0) {
    // No time has passed since the last sample: the rate is unknown, so the pending times keep
    // their placeholders until a later sample resolves them.
    VELK_LOG_D(kTag, "timeDifference is 0");
    return;
  }
  // Raw units per millisecond, taken as constant between the two samples. Example: raw 100 at 10
  // s, a summary time at 60 s and raw 160 at 70 s give 60 / 60000 = 0.001.
  const double rate = diff / static_cast<double>(dt);
  int64_t done = 0;
  bool seen = false;
  int64_t lastSeenUs = 0;
  for (const int64_t pendingUs : delay_summary_items_) {
    const int64_t elapsed = MsBetween(last_time_us_, pendingUs);
    // A summary time before the starting sample cannot be given a share; its row keeps the 0 and
    // the time is dropped with the others below.
    if (elapsed < 0) continue;
    double share;
    // With one-minute periods and summary times 10, 70 and 130 s after the starting sample, the
    // first gets 10 s and the two later ones a full 60 s each.
    if (static_cast<double>(elapsed) > periodMs) {
      share = periodMs;
    } else {
      share = static_cast<double>(elapsed - done);
    }
    done = elapsed;
    double amount = share * rate;
    // The part of this period that lay before the starting sample was worked out last time; it is
    // added to the first time resolved and then cleared, so it counts once.
    if (rest_of_last_summ_ != 0.0) {
      amount += rest_of_last_summ_;
      rest_of_last_summ_ = 0.0;
    }
    // The rest is kept in raw units, so scaling comes after the addition. In the example 50 s give
    // 50 raw, which at scale 1 is 5.0 and is written as 5000 with exponent 3.
    amount = UnitUtility::ScaleDown(scale_, amount) * 1000.0;
    WriteSummary(TimeStamp(Poco::Timestamp(pendingUs)), 3, amount);
    result_ = amount;
    seen = true;
    lastSeenUs = pendingUs;
  }
  if (seen) {
    // The stretch after the last summary time belongs to the next period: in the example 10 s at
    // 0.001 leave 10 raw.
    rest_of_last_summ_ = static_cast<double>(MsBetween(lastSeenUs, timeUs)) * rate;
    VELK_LOG_D(kTag, "DIFF rest_of_last_summ_ [" + std::to_string(rest_of_last_summ_) + "]");
  }
  VELK_LOG_V(kTag, "DIFF -----------------------------------------------");
  last_time_us_ = timeUs;
  last_raw_ = raw;
  delay_summary_items_.clear();
  // The pending times are few and come back each period: keep no spare capacity.
  delay_summary_items_.shrink_to_fit();
}

void SummaryData::WriteSummary(const TimeStamp& time, int32_t exponent, double value) {
  const int periodCode = SystemSettingXmlManager::GetInstance()->GetSummaryPeriodCode();
  VELK_LOG_D(kTag, "[" + *physical_id_ + "] [" + *branch_no_ + "][" + *value_id_ + "][" +
                       std::to_string(value) + "][" + std::to_string(periodCode) + "][" +
                       std::to_string(exponent) + "][" + std::to_string(device_id_) + "][" +
                       time.Format(TimeStamp::kDateTimePattern) + "]");
  SummaryDatabase::GetInstance()->AddMeasurementLogData(
      time, *physical_id_, *branch_no_, value, *value_id_, periodCode, exponent, device_id_);
}

std::size_t SummaryData::GetPendingCount() {
  // Takes the mutex itself, so it must not be called while a data mutex is held.
  std::lock_guard<std::mutex> lock(DataMutex());
  return delay_summary_items_.size();
}

}  // namespace velk
