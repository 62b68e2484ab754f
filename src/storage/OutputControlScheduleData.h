#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/TimeStamp.h"

namespace velk {

// One entry of the output-control daemon's schedule.
struct OutputControlScheduleData {
  TimeStamp time_;
  int32_t control_rate_ = 0;
  bool sent_ = false;
};

// The output-control daemon's state of its schedule updates. Constructed with an empty plant id
// (no update information), both times now, flag 0 and false.
struct OutputControlUpdateScheduleInfoData {
  std::string plant_id_;
  TimeStamp last_update_time_;
  TimeStamp next_update_time_;
  int32_t fixed_schedule_update_flag_ = 0;
  bool is_need_update_fixed_schedule_ = false;
};

}  // namespace velk
