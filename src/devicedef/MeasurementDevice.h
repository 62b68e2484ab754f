#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "devicedef/MeasurementValue.h"

namespace velk {

// The latest values of one device, found by branch number and value id. A device has a few dozen
// values at most and they are looked up now and then (summaries, pages, the VRM value log), so
// they are kept in one list in the order added rather than in per-device maps.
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
  // Room for that many more values (a definition knows how many it adds).
  void ReserveValues(size_t count);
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
  ValueList values_;
};

}  // namespace velk
