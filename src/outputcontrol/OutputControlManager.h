#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/Singleton.h"
#include "outputcontrol/OutputControlRecords.h"

namespace velk {

class ByteDataHolder;
class Channel;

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

  // The PCS start in IG-O-control: the clock is not yet valid (before 2020), an output-control
  // plant id is set and the function mode is OC or none.
  bool IsIGOControlCondition();
  // Output control runs in step-control mode (the settings' step control for OC).
  bool IsStepControl();
  // The output rate for a PCS: rate x the capacity conversion factor.
  float GetStepControlForPcs(int rate);
  // Tests and the settings load: the factor of GetStepControlForPcs.
  void SetCapacityConversion(double factor);
  void SetStepControlForTest(bool value);

  // The output-control server got a new schedule: the next poll fetches the targets again.
  void RequestTargetUpdate();
  // Returns the request flag and clears it.
  bool TakeTargetUpdateRequest();

  // One exchange with the output-control daemon on the request channel; the caller waits for
  // it (never call this on that channel's worker). The bytes must stay alive until it returns.
  // Empty on any failure.
  std::shared_ptr<ByteDataHolder> SendCommand(const uint8_t* data, int length);

  // One builder per request type; each returns its reply record, empty when nothing usable
  // came back. Texts longer than their field are cut (plant id 26, URL and path 255).
  std::shared_ptr<ResponseUpdateOutputControlSchedule_> SendUpdateOutputControlSchedule();
  // Sends nothing when the plant id or the URL is empty.
  std::shared_ptr<ResponseCheckPlantId_> SendCheckPlantId(const std::string& plantId,
                                                          const std::string& url);
  // Sends nothing when the path is empty.
  std::shared_ptr<ResponseUpdateFixedSchedule_> SendUpdateFixedSchedule(const std::string& path,
                                                                        bool overwrite);
  std::shared_ptr<ResponseChangeSettingNotify_> SendChangeSettingNotify();
  std::shared_ptr<ResponseCurrentTargetPower_> SendCurrentTargetPower(double capacityKw);
  std::shared_ptr<ResponseNextTargetPower_> SendNextTargetPower(double capacityKw);
  std::shared_ptr<ResponseFlushLog_> SendFlushLog();

 private:
  OutputControlManager();
  void Disable();
  template <class Record>
  std::shared_ptr<Record> Exchange(const OutputControlRecords::RequestBuilder& request);

  std::atomic<bool> target_update_requested_{false};
  // Every exchange with the daemon runs on its one worker, one at a time.
  std::unique_ptr<Channel> request_channel_;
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
