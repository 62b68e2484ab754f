#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "storage/DatabaseManager.h"
#include "storage/OutputControlScheduleData.h"

namespace velk {

// Reads the output-control daemon's schedule file ("output_control_schedule.db") and flips the
// sent flags of its rows. The file belongs to the daemon: it is never created here, and a file
// the daemon has replaced is opened anew.
class OutputControlScheduleDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(OutputControlScheduleDatabase)

 public:
  using List = std::vector<std::shared_ptr<OutputControlScheduleData>>;

  ~OutputControlScheduleDatabase() override;

  // Rows with start <= time <= end (epoch seconds), ascending.
  List GetOCtlSDBFromDate(const TimeStamp& start, const TimeStamp& end);
  // Unsent rows from 2020-01-01 00:00:00 UTC on, ascending.
  List GetUnsentOCtlSDB();
  // Marks every unsent row sent.
  void udSentFlag();
  // Sets the sent flag of the rows with start <= time <= end.
  void UdSentFlag(const TimeStamp& start, const TimeStamp& end, bool sent);
  // Sets the sent flag of exactly the rows at `times`, all in one transaction: a row the daemon
  // stored since they were read keeps its flag. False when the file could not be written.
  bool UdSentFlag(const std::vector<TimeStamp>& times, bool sent);

  bool InitDataBaseFile(const std::string& path);
  std::string GetFilePath();

 private:
  OutputControlScheduleDatabase();
  List Read(const std::string& statement, const std::vector<Poco::Int64>& binds,
            Poco::Int64 minTime, Poco::Int64 maxTime, const std::string& errorText);
  void Update(const std::string& statement, const std::vector<Poco::Int64>& binds,
              const std::string& errorText);

  ino_t inode_ = 0;
  dev_t device_ = 0;
};

// Reads the one row of the output-control daemon's update information
// ("output_control_schedule_update_info.db"), under the same rules as the schedule file.
class OutputControlUpdateScheduleInfoDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(OutputControlUpdateScheduleInfoDatabase)

 public:
  ~OutputControlUpdateScheduleInfoDatabase() override;

  // Fills `info` from the row; leaves it unchanged when there is no row, no plant id, or the
  // file cannot be read.
  void GetUpdateScheduleInfo(const std::shared_ptr<OutputControlUpdateScheduleInfoData>& info);
  // Whether the row names a plant.
  bool HasPlantId();

  bool InitDataBaseFile(const std::string& path);
  std::string GetFilePath();

 private:
  OutputControlUpdateScheduleInfoDatabase();

  ino_t inode_ = 0;
  dev_t device_ = 0;
};

}  // namespace velk
