#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/PeriodPool.h"
#include "core/TimeStamp.h"
#include "storage/MeasurementLogDataInfo.h"

namespace velk {

// A row of the measurement log as its caches hold it: the texts sit in one string (common id,
// physical id, branch number, value id), and the rows made for one summary time share that
// time's text. Never changed once made, so the card's cache and the outage copy share rows.
class MeasurementLogRow {
 public:
  // Public for std::allocate_shared; use the Make functions.
  MeasurementLogRow() = default;

  // A new row (sent false); its common id joins the three ids.
  static std::shared_ptr<const MeasurementLogRow> Make(const TimeStamp& time,
                                                       const std::string& physicalId,
                                                       const std::string& branchNo, double value,
                                                       const std::string& valueId, int32_t scale,
                                                       int32_t fs, int32_t deviceId);
  static std::shared_ptr<const MeasurementLogRow> Make(const MeasurementLogDataInfo& info);

  MeasurementLogDataInfo ToInfo() const;

  std::string_view CommonId() const { return Text(0, common_length_); }
  const std::string& Time() const { return *time_; }
  std::string_view PhysicalId() const { return Text(ids_from_, physical_length_); }
  std::string_view BranchNo() const { return Text(ids_from_ + physical_length_, branch_length_); }
  std::string_view ValueId() const {
    return std::string_view(texts_).substr(ids_from_ + physical_length_ + branch_length_);
  }
  double Value() const { return value_; }
  int32_t Scale() const { return scale_; }
  int32_t Fs() const { return fs_; }
  int32_t DeviceId() const { return device_id_; }
  bool Sent() const { return sent_; }

 private:
  std::string_view Text(std::size_t from, std::size_t length) const {
    return std::string_view(texts_).substr(from, length);
  }
  void SetTexts(std::string_view common, std::string_view physical, std::string_view branch,
                std::string_view valueId);

  // Common id, physical id, branch number and value id, one after the other; when the common id
  // is exactly the three ids joined (as every row made here), the ids are read from it.
  // From the period pool, as the row itself.
  std::basic_string<char, std::char_traits<char>, PeriodAllocator<char>> texts_;
  std::shared_ptr<const std::string> time_;
  double value_ = 0.0;
  uint32_t common_length_ = 0;
  // Where the physical id starts: 0 when the common id holds the ids.
  uint32_t ids_from_ = 0;
  uint32_t physical_length_ = 0;
  uint32_t branch_length_ = 0;
  int32_t scale_ = 0;
  int32_t fs_ = 0;
  int32_t device_id_ = 0;
  bool sent_ = false;
};

}  // namespace velk
