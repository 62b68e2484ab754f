#pragma once

#include <Poco/Data/Session.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "storage/MeasurementLogDataInfo.h"
#include "storage/MeasurementLogRow.h"

namespace velk {

// What the measurement log and its outage backup share: the table, the file naming of day
// files and continuations, and the batch insert of cached rows.
class MeasurementLogSql {
 public:
  using RowList = std::vector<std::shared_ptr<MeasurementLogDataInfo>>;
  // The rows as the caches hold them.
  using CachedRow = std::shared_ptr<const MeasurementLogRow>;
  using CachedRowList = std::vector<CachedRow>;

  // A new row of the cache (sent false); its common id joins the three ids.
  static std::shared_ptr<MeasurementLogDataInfo> NewRow(const TimeStamp& time,
                                                        const std::string& physicalId,
                                                        const std::string& branchNo, double value,
                                                        const std::string& valueId, int32_t scale,
                                                        int32_t fs, int32_t deviceId);

  static std::string CreateStatement();
  // "INSERT OR REPLACE" of all ten columns, every value bound.
  static std::string InsertStatement();
  // The ten columns, NULLs read as empty or 0, from the table.
  static std::string SelectColumns();

  // The current file of a UTC day ("%Y%m%d") in `directory`: its highest existing continuation,
  // else the day file.
  static std::string CurrentDayFile(const std::string& directory, const std::string& day);
  // Every existing file of a UTC day ("%Y%m%d") in `directory`, in order: the day file, then
  // its continuations _1 to _9.
  static std::vector<std::string> DayFiles(const std::string& directory, const std::string& day);
  // The UTC day ("%Y%m%d") of a day file or continuation name; "" for any other name.
  static std::string DayOfFileName(const std::string& name);
  // The name of the continuation that follows `current` (logged with `tag`); `current` itself
  // once _9 is reached or the name is not understood.
  static std::string NextContinuation(const std::string& tag, const std::string& directory,
                                      const std::string& current);

  // Inserts the rows with one prepared statement; infinite and NaN values are skipped with a W
  // line ("skip write ..." or, with `insertTexts`, "skip insert ..."). Returns false when a
  // row took no effect. Poco exceptions reach the caller.
  static bool InsertRows(Poco::Data::Session& session, const RowList& rows, const std::string& tag,
                         bool insertTexts);
  static bool InsertRows(Poco::Data::Session& session, const CachedRowList& rows,
                         const std::string& tag, bool insertTexts);
};

}  // namespace velk
