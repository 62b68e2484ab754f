#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Singleton.h"
#include "devicedef/MeasurementDevice.h"
#include "devicedef/MeasurementValue.h"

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

  // One entry of the built-in value table or of the CSV names.
  class ValueInfo {
   public:
    ValueInfo(const std::string& valueId, const std::string& name)
        : value_id_(valueId), name_(name) {}
    virtual ~ValueInfo() = default;
    std::string value_id_;
    std::string name_;
  };
  using ValueInfoList = std::vector<std::shared_ptr<ValueInfo>>;
  using ValueInfoMap = std::unordered_map<std::string, std::shared_ptr<ValueInfo>>;

  virtual ~MeasurementValueManager();
  MeasurementValueManager(const MeasurementValueManager&) = delete;
  MeasurementValueManager& operator=(const MeasurementValueManager&) = delete;

  // Replaces a device of the same name; null is ignored.
  void RegisterDevice(const std::shared_ptr<MeasurementDevice>& device);
  // Appends, for each entry of the VRM list in order, every value of the device added under that
  // branch number and value id. Nothing for an unknown device or without a VRM list.
  void GetVrmValues(const std::string& deviceKey,
                    std::vector<std::shared_ptr<MeasurementValue>>& list) const;

  // Appends the device's values in the order of the type's built-in list, each named by it.
  void GetDeviceValues(const std::string& deviceKey, const std::string& deviceType,
                       std::vector<std::shared_ptr<MeasurementValue>>& list) const;
  // Appends every value of the device, named from MeasurementIdNameSetting.csv (or by its id).
  void GetDeviceValuesWithCsvNames(const std::string& deviceKey, const std::string& deviceType,
                                   std::vector<std::shared_ptr<MeasurementValue>>& list) const;

  // Tests only: forgets the devices and reads the VRM list and the CSV names again.
  void ResetForTest();

 private:
  MeasurementValueManager();

  void LoadVrmList();
  void LoadBuiltInTable();
  void LoadCsvNames();
  std::shared_ptr<MeasurementDevice> FindDevice(const std::string& deviceKey) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<MeasurementDevice>> devices_;
  std::unordered_map<std::string, std::shared_ptr<const VrmValueList>> vrm_lists_;
  std::unordered_map<std::string, std::shared_ptr<const ValueInfoList>> value_lists_;
  std::unordered_map<std::string, std::shared_ptr<ValueInfoMap>> csv_names_;
};

}  // namespace velk
