#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

// The stored state of the output-control schedule updates (its one-row table).
struct OutputControlUpdateScheduleInfo {
  std::string plant_id;
  std::shared_ptr<TimeStamp> last_update_time;
  std::shared_ptr<TimeStamp> next_update_time;
  int fixed_schedule_update_flag = 0;
  bool is_need_update_fixed_schedule = false;
};

// Reads output_control_schedule_update_info.db, which the output-control daemon keeps.
class OutputControlUpdateScheduleInfoDatabase {
  VELK_SINGLETON_DECLARE(OutputControlUpdateScheduleInfoDatabase)

 public:
  virtual ~OutputControlUpdateScheduleInfoDatabase();
  // Fills the record from the table's row; the plant id stays empty when the file is missing,
  // cannot be read or has no row with a plant id.
  void GetUpdateScheduleInfo(const std::shared_ptr<OutputControlUpdateScheduleInfo>& info);
  std::string GetFilePath() const;

 private:
  OutputControlUpdateScheduleInfoDatabase();
  std::mutex mutex_;
};

}  // namespace velk
