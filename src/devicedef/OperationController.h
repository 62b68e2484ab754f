#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velk {

// The cursor over the operation ids of one sequence of a device: hands them out in order, counts
// the laps and the failed attempts, and remembers which entries last got an error reply.
class OperationController {
 public:
  class OperationCondition {
   public:
    explicit OperationCondition(int32_t id) : operationId(id) {}
    virtual ~OperationCondition() = default;
    int32_t operationId;
    bool failed = false;
  };

  // A controller needs at least one id; DeviceOperation never makes one from an empty list.
  explicit OperationController(const std::vector<int32_t>& operationIds);
  virtual ~OperationController() = default;

  // The id under the cursor, then the cursor moves on (a wrap to the start counts a lap). -1
  // without entries.
  int32_t Next();
  int32_t Reset();
  int32_t GetLapCount() const { return lap_count_; }
  void ClearLapCount() { lap_count_ = 0; }
  void IncrementRetry() { ++retry_count_; }
  void ClearRetry() { retry_count_ = 0; }
  bool HasRetryLimit() const { return retry_limit_ >= 0; }
  bool IsRetryFull() const { return retry_count_ > retry_limit_; }
  void SetCurrentFailed(bool failed);
  void SetFailed(bool failed, int32_t operationId);
  bool IsAnyFailed() const;
  size_t Size() const { return entries_.size(); }

 private:
  // In place: every judged reply walks them.
  std::vector<OperationCondition> entries_;
  uint32_t cursor_ = 0;
  int32_t lap_count_ = 0;
  int32_t retry_count_ = 0;
  int32_t retry_limit_ = 0;
};

// The operation a device polls in one mode, and whether a matched condition named it.
class CurrentOperation {
 public:
  CurrentOperation() = default;
  virtual ~CurrentOperation() = default;
  void Set(int32_t operationId, bool fromCondition) {
    operation_id_ = operationId;
    from_condition_ = fromCondition;
  }
  int32_t GetOperationId() const { return operation_id_; }
  bool IsFromCondition() const { return from_condition_; }

 private:
  int32_t operation_id_ = -1;
  bool from_condition_ = false;
};

}  // namespace velk
