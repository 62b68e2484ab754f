#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk {

class ByteDataHolder;

// One read-out of the output-control schedule a Modbus TCP device holds, for the local HTTP
// paths "/GetUpdateSchedule/<ccaa>" and "/GetFixedSchedule/<y>/<m>/<d>/<ccaa>": it reads the
// schedule's start time, the schedule registers and the start time again, and writes the
// schedule as a CSV file of (unix time, value) lines, one per 30-minute slot. It reaches the
// device through the installed ChannelDoor.
class GetSchedule {
 public:
  static constexpr const char* kLogTag = "GetSch";
  static constexpr const char* kSuccess = "SUCCESS";
  static constexpr const char* kNoReply = "1";
  static constexpr const char* kWriteFailed = "2";
  static constexpr const char* kTimeChanged = "3";
  static constexpr const char* kError = "4";
  static constexpr int kSlotSeconds = 1800;
  // 00:00 Japan time is 09:00 of the day before in UTC.
  static constexpr int kJapanOffsetSeconds = 32400;

  // Takes the command, date and physical id from the request path.
  explicit GetSchedule(const std::string& path);
  virtual ~GetSchedule();

  // Runs the read-out: "SUCCESS", or "1" (no reply), "2" (CSV not written), "3" (the start time
  // changed between the readings) or "4" (any other error).
  std::string Execute();

  const std::string& GetCommand() const { return command_; }
  const std::string& GetDate() const { return date_; }
  const std::string& GetPhysicalId() const { return physical_id_; }

  // The pieces of the part of a path after a command: split at each "/", a trailing "/" adding
  // no empty piece.
  static std::vector<std::string> SplitPath(const std::string& rest);
  // The first slot of the fixed schedule a read must skip to reach dayStart: the whole slots
  // from the device's start time to dayStart, rounded toward zero (so a start up to one slot
  // after dayStart still reads slot 0).
  static int64_t SlotOffset(int64_t dayStart, int64_t startTime);
  // The CSV text: one "%d,%d\n" line per value, the first at `start`, each next 1800 s later.
  static std::string BuildCsv(int64_t start, const std::vector<int>& values);

 private:
  // One exchange; false when no usable reply came. `replyText` is the reply in hexadecimal.
  bool SendCommand(const ByteDataHolder& query, std::string* replyText,
                   std::vector<uint8_t>* frame);

  std::string command_;
  std::string date_;
  std::string physical_id_;
  int channel_ = 0;
  int address_ = 0;
};

}  // namespace velk
