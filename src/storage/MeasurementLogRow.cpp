#include "storage/MeasurementLogRow.h"

#include <vector>

namespace velk {

namespace {

// The text of a summary time, shared by the rows this thread makes for it in a row.
std::shared_ptr<const std::string> SharedTime(const std::string& text) {
  thread_local std::shared_ptr<const std::string> last;
  if (!last || *last != text) last = std::make_shared<const std::string>(text);
  return last;
}

// Rows are made in runs (every value of one summary time, one after the other) and let go of
// together, once written or sent. They are made in blocks that live until the last of their
// rows goes, so a summary's rows take a few blocks instead of a thousand small pieces lodged
// between what the polling threads keep, and the heap gets them back as whole blocks. A thread
// also holds its current block until it fills, so up to 63 rows' room per making thread stays.
constexpr std::size_t kRowsPerBlock = 64;

struct RowBlock {
  std::vector<MeasurementLogRow> rows;  // room for kRowsPerBlock made once: rows never move
};

// A new empty row in this thread's current block.
std::shared_ptr<MeasurementLogRow> NewRow() {
  thread_local std::shared_ptr<RowBlock> block;
  if (!block || block->rows.size() == kRowsPerBlock) {
    block = std::make_shared<RowBlock>();
    block->rows.reserve(kRowsPerBlock);
  }
  block->rows.emplace_back();
  return std::shared_ptr<MeasurementLogRow>(block, &block->rows.back());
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
