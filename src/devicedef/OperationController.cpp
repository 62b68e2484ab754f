/*
 * Steps a cursor round a fixed list of operation ids and keeps a failure flag for each entry.
 */
#include "devicedef/OperationController.h"

namespace velk {

OperationController::OperationController(const std::vector<int32_t>& operationIds) {
  entries_.reserve(operationIds.size());
  for (int32_t id : operationIds) entries_.emplace_back(id);
}

int32_t OperationController::Next() {
  if (entries_.empty()) return -1;
  const int32_t id = entries_[cursor_].operationId;
  cursor_ = static_cast<uint32_t>((cursor_ + 1) % entries_.size());
  // With three entries the cursor goes 0, 1, 2, 0, so the lap is counted as the third id is handed
  // out.
  if (cursor_ == 0) ++lap_count_;
  return id;
}

int32_t OperationController::Reset() {
  // The lap and retry counts are kept.
  cursor_ = 0;
  return Next();
}

void OperationController::SetCurrentFailed(bool failed) {
  if (entries_.empty()) return;
  entries_[cursor_].failed = failed;
}

void OperationController::SetFailed(bool failed, int32_t operationId) {
  for (auto& entry : entries_) {
    if (entry.operationId == operationId) entry.failed = failed;
  }
  SetCurrentFailed(failed);
}

bool OperationController::IsAnyFailed() const {
  for (const auto& entry : entries_) {
    if (entry.failed) return true;
  }
  return false;
}

}  // namespace velk
