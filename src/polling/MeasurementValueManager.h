#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Singleton.h"
#include "polling/MeasurementDevice.h"
#include "polling/MeasurementValue.h"

namespace velk {

// The store of latest measured values: every polled device by its device key, and the list of
// values (value id, branch number) that the VRM value log takes.
class MeasurementValueManager {
  VELK_SINGLETON_DECLARE(MeasurementValueManager)

 public:
  // One entry of the VRM value list.
  class VrmValueInfo {
   public:
    VrmValueInfo(const std::string& valueId, const std::string& branchNo)
        : value_id_(valueId), branch_no_(branchNo) {}
    virtual ~VrmValueInfo() = default;
    std::string value_id_;
    std::string branch_no_;
  };
  using VrmValueList = std::vector<std::shared_ptr<VrmValueInfo>>;

  virtual ~MeasurementValueManager();
  MeasurementValueManager(const MeasurementValueManager&) = delete;
  MeasurementValueManager& operator=(const MeasurementValueManager&) = delete;

  // Replaces a device of the same name; null is ignored.
  void RegisterDevice(const std::shared_ptr<MeasurementDevice>& device);
  // Appends, for each entry of the VRM list in order, every value of the device added under that
  // branch number and value id. Nothing for an unknown device or without a VRM list.
  void GetVrmValues(const std::string& deviceKey,
                    std::vector<std::shared_ptr<MeasurementValue>>& list) const;

  // Tests only: forgets the devices and reads the VRM list again.
  void ResetForTest();

 private:
  MeasurementValueManager();

  void LoadVrmList();

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<MeasurementDevice>> devices_;
  std::unordered_map<std::string, std::shared_ptr<const VrmValueList>> vrm_lists_;
};

}  // namespace velk
