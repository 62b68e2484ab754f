#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "polling/MeasurementValue.h"

namespace velk {

// The latest values of one device, found by branch number and value id.
class MeasurementDevice {
 public:
  using ValueList = std::vector<std::shared_ptr<MeasurementValue>>;
  using ValueIdMap = std::unordered_map<std::string, std::shared_ptr<ValueList>>;

  explicit MeasurementDevice(const std::string& name);
  virtual ~MeasurementDevice();
  MeasurementDevice(const MeasurementDevice&) = delete;
  MeasurementDevice& operator=(const MeasurementDevice&) = delete;

  std::string GetName() const { return name_; }
  // A null value is ignored; the last value added under a branch number and value id is the one
  // GetValue finds, GetValues lists them all.
  void AddValue(const std::shared_ptr<MeasurementValue>& value);
  std::shared_ptr<MeasurementValue> GetValue(const std::string& branchNo,
                                             const std::string& valueId) const;
  // Every value with that value id, each renamed to displayName; null when there is none.
  std::shared_ptr<ValueList> GetValuesByValueId(const std::string& valueId,
                                                const std::string& displayName) const;
  ValueIdMap GetValueIdMap() const;
  // Every value added under the branch number and value id; null when there is none.
  std::shared_ptr<ValueList> GetValues(const std::string& branchNo,
                                       const std::string& valueId) const;

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<MeasurementValue>> values_by_key_;
  ValueIdMap values_by_value_id_;
  std::unordered_map<std::string, std::shared_ptr<ValueList>> value_lists_by_key_;
};

}  // namespace velk
