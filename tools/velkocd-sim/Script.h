#pragma once

#include <map>
#include <string>
#include <vector>

namespace velk::ocdsim {

// How the simulator answers one request type.
struct ReplySpec {
  int result = 0;
  int detail = 0;
  std::string message;
  double power = 0.0;
  // Empty: the present time, "%Y%m%d%H%M%S" UTC.
  std::string time;
  int second_code = 0;
  // Type 4: the plant id answered; empty echoes nothing.
  std::string plant_id;
  int delay_ms = 0;
  // Keep the connection open after the reply until the client closes it.
  bool keep_open = false;
  // Close without any reply.
  bool close_only = false;
  // The reply's type field; -1 is the request's type.
  int reply_type = -1;
  // Send only this many bytes of the reply; -1 sends it whole.
  int short_bytes = -1;
};

struct ScheduleRow {
  long long time = 0;
  int rate = 0;
  int sent = 0;
};

struct UpdateInfo {
  bool present = false;
  std::string plant_id;
  std::string last_update;
  std::string next_update;
  int fixed_flag = 0;
  int need_update = 0;
};

// The script of a run:
//   reply TYPE key=value...   result detail message power time code2 plantid delay keep-open
//                             close reply-type short
//   schedule TIME RATE [SENT] a row of the schedule file
//   update TIME RATE          a row the daemon fetches when asked to update its schedule (type 2)
//   info key=value...         plantId last next flag need: the update-info row
// Values may be quoted ("a b"); '#' starts a comment line.
struct Script {
  std::map<int, ReplySpec> replies;
  std::vector<ScheduleRow> schedule;
  std::vector<ScheduleRow> update;
  UpdateInfo info;

  // False with `error` naming the line when the file cannot be read or a line is malformed.
  static bool Load(const std::string& path, Script* script, std::string* error);
  ReplySpec ReplyFor(int type) const;
};

}  // namespace velk::ocdsim
