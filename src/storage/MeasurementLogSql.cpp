/*
 * Builds the SQL and the file names for a table kept in one SQLite file per day, with up to nine
 * continuation files a day, and writes rows into it. CreateStatement, InsertStatement and
 * SelectColumns list the same ten columns in the same order, and InsertRows binds its values in
 * that order, so a column change touches all four. The file name helpers go by fixed lengths and
 * positions, held in the constants below. Nothing here keeps state between calls: the caller
 * brings the session, the directory and the log tag.
 */
#include "storage/MeasurementLogSql.h"

#include <Poco/Data/Statement.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "core/StringUtil.h"

namespace velk {

using Poco::Data::Keywords::use;

namespace {

const std::string& kTable = kSummaryDbTableName;
// The 16 characters of "measurement_log_", 8 of the day and 3 of ".db" make 27. "_N" adds two, and
// N stands at 16 + 8 + 1 = 25. The numbers hold only for a table name of 15 characters.
constexpr std::size_t kDayFileNameLength = 27;           // measurement_log_YYYYMMDD.db
constexpr std::size_t kContinuationFileNameLength = 29;  // measurement_log_YYYYMMDD_N.db
constexpr std::size_t kContinuationDigitPosition = 25;
// One digit only: "_10" would make a name of 30 characters, which the length checks below do not
// accept.
constexpr int kMaxContinuation = 9;
// Rows bound to one run of the insert statement: small, so the first write of a run leaves
// no large hole in the heap behind the rows and values made meanwhile.
constexpr std::size_t kInsertBatchRows = 64;

// The stored value: the value as "%f" prints it (six decimals).
double RoundedValue(double value) {
  // The longest finite double prints as a sign, 309 digits, a point and six decimals, 317
  // characters, so the buffer holds it. 0.12345678 comes back as 0.123457, and 0.0000004 as 0.
  char text[512];
  std::snprintf(text, sizeof(text), "%f", value);
  return std::strtod(text, nullptr);
}

}  // namespace

// The ids are joined without a separator: "0012", "03" and "E7" give the common id "001203E7".
// Together with the time text it forms the primary key of the stored row.
std::shared_ptr<MeasurementLogDataInfo> MeasurementLogSql::NewRow(
    const TimeStamp& time, const std::string& physicalId, const std::string& branchNo, double value,
    const std::string& valueId, int32_t scale, int32_t fs, int32_t deviceId) {
  auto row = std::make_shared<MeasurementLogDataInfo>();
  row->common_id_ = physicalId + branchNo + valueId;
  row->time_ = time.ToString();
  row->physical_id_ = physicalId;
  row->branch_no_ = branchNo;
  row->value_id_ = valueId;
  row->value_ = value;
  row->scale_ = scale;
  row->fs_ = fs;
  row->device_id_ = deviceId;
  row->sent_ = false;
  return row;
}

// One row per common id and time. An existing table is left as it is, so a changed column list
// does not reach files already made. The 38 characters of the common id are the 4 + 2 + 32 of its
// three parts; SQLite does not enforce these lengths.
std::string MeasurementLogSql::CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kSummaryDbColumnCommonId +
         " VARCHAR(38), " + kSummaryDbColumnTime + " VARCHAR(19), " + kSummaryDbColumnPhysicalId +
         " VARCHAR(4), " + kSummaryDbColumnBranchNo + " VARCHAR(2), " + kSummaryDbColumnValueId +
         " VARCHAR(32), " + kSummaryDbColumnValue + " REAL, " + kSummaryDbColumnScale +
         " INTEGER, " + kSummaryDbColumnFs + " INTEGER, " + kSummaryDbColumnDeviceId +
         " INTEGER, " + kSummaryDbColumnSent + " BOOLEAN DEFAULT 0, PRIMARY KEY( " +
         kSummaryDbColumnCommonId + ", " + kSummaryDbColumnTime + "))";
}

// A row whose common id and time are already stored is replaced as a whole, so writing the same
// rows again adds no duplicates.
std::string MeasurementLogSql::InsertStatement() {
  return "INSERT OR REPLACE INTO " + kTable + " (" + kSummaryDbColumnCommonId + "," +
         kSummaryDbColumnTime + "," + kSummaryDbColumnPhysicalId + "," + kSummaryDbColumnBranchNo +
         "," + kSummaryDbColumnValueId + "," + kSummaryDbColumnValue + "," + kSummaryDbColumnScale +
         "," + kSummaryDbColumnFs + "," + kSummaryDbColumnDeviceId + "," + kSummaryDbColumnSent +
         ") VALUES (?,?,?,?,?,?,?,?,?,?)";
}

// Ends right after the table name, so a caller that adds a WHERE or ORDER BY has to start it with
// a space.
std::string MeasurementLogSql::SelectColumns() {
  return "SELECT IFNULL(" + kSummaryDbColumnCommonId + ",''), IFNULL(" + kSummaryDbColumnTime +
         ",''), IFNULL(" + kSummaryDbColumnPhysicalId + ",''), IFNULL(" + kSummaryDbColumnBranchNo +
         ",''), IFNULL(" + kSummaryDbColumnValueId + ",''), IFNULL(" + kSummaryDbColumnValue +
         ",0), IFNULL(" + kSummaryDbColumnScale + ",0), IFNULL(" + kSummaryDbColumnFs +
         ",0), IFNULL(" + kSummaryDbColumnDeviceId + ",0), IFNULL(" + kSummaryDbColumnSent +
         ",0) FROM " + kTable;
}

// The last name of a fitting length wins, so the result relies on the listing being sorted:
// "_2.db" comes after "_1.db", and both after ".db". With no file for the day, the plain day file
// name is returned, so the path need not exist.
std::string MeasurementLogSql::CurrentDayFile(const std::string& directory,
                                              const std::string& day) {
  const std::string dayName = kTable + "_" + day;
  std::string current = dayName + ".db";
  for (const std::string& name : FileUtil::ListFilesContaining(directory, dayName)) {
    // The lengths leave out SQLite's side files: a day file name with "-journal" has 35
    // characters, with "-wal" 31.
    if (name.size() == kDayFileNameLength || name.size() == kContinuationFileNameLength) {
      current = name;
    }
  }
  return directory + "/" + current;
}

std::vector<std::string> MeasurementLogSql::DayFiles(const std::string& directory,
                                                     const std::string& day) {
  const std::string dayName = kTable + "_" + day;
  std::vector<std::string> paths;
  // Sorted by name, the day file comes before its continuations ('.' before '_').
  for (const std::string& name : FileUtil::ListFilesContaining(directory, dayName)) {
    const bool dayFile = name == dayName + ".db";
    // The length is tested first, so the fixed positions read below lie inside the name.
    const bool continuation = name.size() == kContinuationFileNameLength &&
                              name.compare(0, dayName.size() + 1, dayName + "_") == 0 &&
                              name[kContinuationDigitPosition] >= '1' &&
                              name[kContinuationDigitPosition] <= '9' &&
                              name.compare(kContinuationDigitPosition + 1, 3, ".db") == 0;
    if (dayFile || continuation) paths.push_back(directory + "/" + name);
  }
  return paths;
}

std::string MeasurementLogSql::DayOfFileName(const std::string& name) {
  const std::string prefix = kTable + "_";
  const bool dayFile = name.size() == kDayFileNameLength;
  const bool continuation = name.size() == kContinuationFileNameLength;
  if ((!dayFile && !continuation) || name.compare(0, prefix.size(), prefix) != 0) return "";
  const std::string day = name.substr(prefix.size(), 8);
  // Only digits are asked for, not a real date: "20241399" would pass.
  if (!std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "";
  }
  const std::size_t tail = prefix.size() + day.size();
  if (dayFile) return name.compare(tail, 3, ".db") == 0 ? day : "";
  const char digit = name[kContinuationDigitPosition];
  return name[tail] == '_' && digit >= '1' && digit <= '9' &&
                 name.compare(kContinuationDigitPosition + 1, 3, ".db") == 0
             ? day
             : "";
}

// The new path is built from `directory`, not from the directory part of `current`. Each failure
// is logged and leaves `result` equal to `current`, so a caller can tell by comparing the two that
// there is no next file.
std::string MeasurementLogSql::NextContinuation(const std::string& tag,
                                                const std::string& directory,
                                                const std::string& current) {
  const std::string prefix = directory + "/";
  const std::string name = FileUtil::GetFileName(current);
  std::string result = current;
  if (name.size() == kDayFileNameLength) {
    const std::vector<std::string> parts = StringUtil::Split(name, '.');
    if (name.find(".db") == std::string::npos) {
      LoggerLog::E(tag, "CreateDtNumFilePath no extension err. [" + name + "]");
    } else if (parts.size() != 2) {
      LoggerLog::E(tag, "CreateDtNumFilePath extension num err. [" + name + "]");
    } else {
      result = prefix + parts[0] + "_1." + parts[1];
    }
  } else if (name.size() == kContinuationFileNameLength) {
    int32_t error = 0;
    const int32_t digit = StringUtil::ToInt(name.substr(kContinuationDigitPosition, 1), &error);
    const int32_t next = digit + 1;
    // From "_9" the next number is 10, which is refused here.
    if (error != 0 || next > kMaxContinuation) {
      LoggerLog::E(tag, "CreateDtNumFilePath err.[" + std::to_string(error) + "] num[" +
                            std::to_string(next) + "]");
    } else {
      const std::vector<std::string> parts = StringUtil::Split(name, '.');
      if (parts.size() != 2) {
        LoggerLog::E(tag, "CreateDtNumFilePath extension num err. [" + name + "]");
      } else {
        // Cuts the old "_N" off before adding the new one: "measurement_log_20240131_3" loses "_3"
        // and becomes "measurement_log_20240131_4.db".
        result = prefix + parts[0].substr(0, parts[0].size() - 2) + "_" + std::to_string(next) +
                 "." + parts[1];
      }
    }
  } else {
    LoggerLog::E(tag, "CreateDtNumFilePath file size err. [" + name + "]");
  }
  if (result != current) {
    VELK_LOG_D(tag, "CreateDtNumFilePath chg file path. [" + RootPath::Strip(current) + "]->[" +
                        RootPath::Strip(result) + "]");
  }
  return result;
}

// Converts the rows to the cached form and hands them to the other overload; null entries are
// dropped.
bool MeasurementLogSql::InsertRows(Poco::Data::Session& session, const RowList& rows,
                                   const std::string& tag, bool insertTexts) {
  CachedRowList cached;
  cached.reserve(rows.size());
  for (const auto& row : rows) {
    if (row) cached.push_back(MeasurementLogRow::Make(*row));
  }
  return InsertRows(session, cached, tag, insertTexts);
}

// Null, infinite and NaN rows are passed over and do not make the result false; an empty list
// returns true. No transaction is opened here, so whether earlier batches stay when a later one
// throws depends on how the caller set up the session.
bool MeasurementLogSql::InsertRows(Poco::Data::Session& session, const CachedRowList& rows,
                                   const std::string& tag, bool insertTexts) {
  // Bound column vectors: one prepared statement runs once per row. The rows go in bounded
  // batches, so a write never holds a second copy of every row's texts at once.
  std::vector<std::string> commonIds, times, physicalIds, branchNos, valueIds;
  std::vector<double> values;
  std::vector<int32_t> scales, fss, deviceIds, sents;
  const std::size_t batch = std::min(rows.size(), kInsertBatchRows);
  for (auto* texts : {&commonIds, &times, &physicalIds, &branchNos, &valueIds}) {
    texts->reserve(batch);
  }
  values.reserve(batch);
  for (auto* numbers : {&scales, &fss, &deviceIds, &sents}) numbers->reserve(batch);
  const std::string verb = insertTexts ? "skip insert " : "skip write ";
  const std::string statement = InsertStatement();
  bool allTookEffect = true;
  auto flush = [&]() {
    // Poco throws when an empty collection is bound, which would happen after exactly 64 rows, or
    // when all rows were skipped.
    if (commonIds.empty()) return;
    Poco::Data::Statement insert(session);
    // Poco's use() keeps references, so the vectors must stay unchanged until execute() is done.
    // Element i of each vector makes row i, so all ten must have the same length.
    insert << statement, use(commonIds), use(times), use(physicalIds), use(branchNos),
        use(valueIds), use(values), use(scales), use(fss), use(deviceIds), use(sents);
    if (insert.execute() < commonIds.size()) allTookEffect = false;
    for (auto* texts : {&commonIds, &times, &physicalIds, &branchNos, &valueIds}) texts->clear();
    values.clear();
    for (auto* numbers : {&scales, &fss, &deviceIds, &sents}) numbers->clear();
  };
  for (const auto& row : rows) {
    if (!row) continue;
    if (std::isinf(row->Value())) {
      LoggerLog::W(tag, verb + "Inf data. PID:" + std::string(row->CommonId()) +
                            ", MID:" + std::string(row->ValueId()));
      continue;
    }
    // SQLite stores a NaN as NULL, which SelectColumns would read back as 0, a value nobody
    // measured.
    if (std::isnan(row->Value())) {
      LoggerLog::W(tag, verb + "Nan data. PID:" + std::string(row->CommonId()) +
                            ", MID:" + std::string(row->ValueId()));
      continue;
    }
    commonIds.emplace_back(row->CommonId());
    times.push_back(row->Time());
    physicalIds.emplace_back(row->PhysicalId());
    branchNos.emplace_back(row->BranchNo());
    valueIds.emplace_back(row->ValueId());
    values.push_back(RoundedValue(row->Value()));
    scales.push_back(row->Scale());
    fss.push_back(row->Fs());
    deviceIds.push_back(row->DeviceId());
    // Stored as not sent whatever row->Sent() says; a replaced row goes back to not sent as well.
    sents.push_back(0);
    if (commonIds.size() >= kInsertBatchRows) flush();
  }
  // Writes the rest: 130 usable rows go out as 64, 64 and 2.
  flush();
  return allTookEffect;
}

}  // namespace velk
