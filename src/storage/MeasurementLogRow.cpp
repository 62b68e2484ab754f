#include "storage/MeasurementLogRow.h"

#include "core/PeriodPool.h"

namespace velk {

namespace {

// The text of a summary time, shared by the rows this thread makes for it in a row.
std::shared_ptr<const std::string> SharedTime(const std::string& text) {
  thread_local std::shared_ptr<const std::string> last;
  if (!last || *last != text) last = std::make_shared<const std::string>(text);
  return last;
}

// Rows come from the period pool: each summary's rows take the places the last one's had, and
// once a flush has written them their pages go back, instead of leaving holes in the heap that
// whatever is made meanwhile (a connection, the polling threads' pieces) keeps from closing.
std::shared_ptr<MeasurementLogRow> NewRow() {
  return std::allocate_shared<MeasurementLogRow>(PeriodAllocator<MeasurementLogRow>());
}

}  // namespace

void MeasurementLogRow::SetTexts(std::string_view common, std::string_view physical,
                                 std::string_view branch, std::string_view valueId) {
  const bool joined = common.size() == physical.size() + branch.size() + valueId.size() &&
                      common.substr(0, physical.size()) == physical &&
                      common.substr(physical.size(), branch.size()) == branch &&
                      common.substr(physical.size() + branch.size()) == valueId;
  texts_.reserve(joined ? common.size()
                        : common.size() + physical.size() + branch.size() + valueId.size());
  texts_.assign(common);
  if (!joined) {
    texts_.append(physical);
    texts_.append(branch);
    texts_.append(valueId);
  }
  common_length_ = static_cast<uint32_t>(common.size());
  ids_from_ = joined ? 0 : common_length_;
  physical_length_ = static_cast<uint32_t>(physical.size());
  branch_length_ = static_cast<uint32_t>(branch.size());
}

std::shared_ptr<const MeasurementLogRow> MeasurementLogRow::Make(
    const TimeStamp& time, const std::string& physicalId, const std::string& branchNo, double value,
    const std::string& valueId, int32_t scale, int32_t fs, int32_t deviceId) {
  auto row = NewRow();
  std::string common;
  common.reserve(physicalId.size() + branchNo.size() + valueId.size());
  common.append(physicalId).append(branchNo).append(valueId);
  row->SetTexts(common, physicalId, branchNo, valueId);
  row->time_ = SharedTime(time.ToString());
  row->value_ = value;
  row->scale_ = scale;
  row->fs_ = fs;
  row->device_id_ = deviceId;
  row->sent_ = false;
  return row;
}

std::shared_ptr<const MeasurementLogRow> MeasurementLogRow::Make(
    const MeasurementLogDataInfo& info) {
  auto row = NewRow();
  row->SetTexts(info.common_id_, info.physical_id_, info.branch_no_, info.value_id_);
  row->time_ = SharedTime(info.time_);
  row->value_ = info.value_;
  row->scale_ = info.scale_;
  row->fs_ = info.fs_;
  row->device_id_ = info.device_id_;
  row->sent_ = info.sent_;
  return row;
}

MeasurementLogDataInfo MeasurementLogRow::ToInfo() const {
  MeasurementLogDataInfo info;
  info.common_id_ = std::string(CommonId());
  info.time_ = Time();
  info.physical_id_ = std::string(PhysicalId());
  info.branch_no_ = std::string(BranchNo());
  info.value_id_ = std::string(ValueId());
  info.value_ = value_;
  info.scale_ = scale_;
  info.fs_ = fs_;
  info.device_id_ = device_id_;
  info.sent_ = sent_;
  return info;
}

}  // namespace velk
