#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "storage/ContactInputStatusData.h"
#include "storage/DatabaseManager.h"

namespace velk {

// Keeps, for each contact input 1 to 9, the time of its last switch-on and switch-off in one
// SQLite file ("contact_input_status.db"), and a copy of these rows in memory.
class ContactInputStatusDatabase : public DatabaseManager {
  VELK_SINGLETON_DECLARE(ContactInputStatusDatabase)

 public:
  using StatusList = std::vector<std::shared_ptr<ContactInputStatusData>>;

  ~ContactInputStatusDatabase() override;

  // Reloads the rows of contacts 1 to 9, ordered by number, into the cached list; the list
  // stays as it was when the file cannot be read.
  void UpdateStatusData();
  // A copy of the cached list (empty before the first successful read).
  StatusList GetStatusData();
  // Switched on: stores `time` as the on time and empties the off time; switched off: stores it
  // as the off time and keeps the last on time. Then reloads. True when the update ran.
  bool UpdateInfo(int number, const TimeStamp& time, bool on);
  // Empties the on and off times of contacts 1 to 9, then reloads.
  void ClearAllData();
  // Writes the nine initial rows with empty times.
  bool InsertInitData();
  // True when the open file still has the old layout (a `date` column).
  bool IsUpdateDatabase();

  bool InitDataBaseFile(const std::string& path);
  std::string GetFilePath();

  // Epoch seconds of a stored time: "%Y-%m-%d %H:%M:%S", or the compact form that earlier runs
  // wrote; 0 for an empty text.
  static std::time_t ParseStoredTime(const std::string& text);

 private:
  ContactInputStatusDatabase();

  StatusList status_list_;
  bool first_open_done_ = false;
};

}  // namespace velk
