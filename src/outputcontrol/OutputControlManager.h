#pragma once

#include <mutex>
#include <string>

#include "core/Singleton.h"

namespace velk {

// Limits the PCS output to the rate of the schedule the output-control daemon holds. It reads
// its settings from SystemSetting.xml after every load and takes output control out of the
// function mode when the settings cannot carry it.
class OutputControlManager {
  VELK_SINGLETON_DECLARE(OutputControlManager)

 public:
  virtual ~OutputControlManager();

  // Reads the output-control settings again from the loaded SystemSetting.xml records.
  void UpdateOutputControlSetting();
  // An output-control plant id is set and the settings are complete.
  bool IsOutputControlEnabled();

  std::string GetPlantId();
  double GetEquipmentCapacity();

  // Output control runs in step-control mode (the settings' step control for OC).
  bool IsStepControl();
  // The output rate for a PCS: rate x the capacity conversion factor.
  float GetStepControlForPcs(int rate);
  // Tests and the settings load: the factor of GetStepControlForPcs.
  void SetCapacityConversion(double factor);
  void SetStepControlForTest(bool value);

 private:
  OutputControlManager();
  void Disable();

  std::mutex mutex_;
  bool enabled_ = false;
  std::string plant_id_;
  bool stand_alone_ = false;
  bool step_control_ = false;
  std::string server_url_;
  double facility_certified_capacity_ = 0.0;
  std::string electricity_sales_type_ = "0";
  int electricity_meter_id_ = 0;
  double rated_output_total_ = 0.0;
  double panel_total_ = 0.0;
  double equipment_capacity_ = 0.0;
  double capacity_conversion_ = 0.0;
};

}  // namespace velk
