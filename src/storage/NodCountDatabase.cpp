/*
 * Keeps daily counts in one SQLite file per period of 30 days, and a second store with timed
 * totals in a file of the same period date. Periods are counted from a base date in the settings,
 * on a time scale shifted by the Japan offset, so that plain formatting gives Japan calendar
 * dates. InitDataBaseFile fills a new count file with its empty days, creates the matching history
 * file and removes the oldest periods. The readers and the sent flag update walk file_list_, which
 * is sorted oldest first and guarded by the store's lock.
 */
#include "storage/NodCountDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <algorithm>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringConst.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(NodCountDatabase)
VELK_SINGLETON_DEFINE(NodCountHistoryDatabase)

using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::range;

namespace {

const char kTag[] = "NodCntDb";
const char kHistoryTag[] = "NodCntHisDb";
const std::string& kTable = kNodCountDbTableName;
const std::string& kHistoryTable = kNodCountHistoryDbTableName;
constexpr int kMaxReuse = 10;
// 10 characters of "nod_count_", 8 of the date and 3 of ".db".
constexpr std::size_t kCountFileNameLength = 21;  // nod_count_YYYYMMDD.db
constexpr std::size_t kKeptFiles = 12;
constexpr int kDaysPerPeriod = 30;
// Twelve periods of 30 days, matching kKeptFiles, so CreateDatabaseFiles does not make files that
// the retention would delete at once.
constexpr int64_t kVisitedSpan = 31104000;  // 360 days

std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kNodCountDbColumnDate + " VARCHAR(9), " +
         kNodCountDbColumnCount + " INTEGER, " + kNodCountDbColumnSent +
         " BOOLEAN DEFAULT 0, PRIMARY KEY( " + kNodCountDbColumnDate + "))";
}

std::string CreateHistoryStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kHistoryTable + " (" + kNodCountHistoryDbColumnTime +
         " VARCHAR(20), " + kNodCountHistoryDbColumnCount + " INTEGER, PRIMARY KEY( " +
         kNodCountHistoryDbColumnTime + "))";
}

// Moves the instant itself, not a time zone: 20:00 UTC on 31 January plus nine hours formats as
// 05:00 on 1 February, the Japan date. Such a shifted stamp must not be mixed with plain ones in a
// subtraction.
TimeStamp Shifted(const TimeStamp& time, int64_t seconds) {
  return TimeStamp(Poco::Timestamp(time.GetTimestamp()->epochMicroseconds() + seconds * 1000000));
}

// The eight digits of the period date of a count or history file name.
std::string PeriodDateOf(const std::string& path) {
  // In "nod_count_20240131.db" the dot is at 18, so the date is taken from position 10. Without
  // ".db", or with fewer than eight characters before it, the result is empty; the characters are
  // not checked to be digits.
  const std::string name = FileUtil::GetFileName(path);
  const std::size_t dot = name.rfind(".db");
  if (dot == std::string::npos || dot < 8) return std::string();
  return name.substr(dot - 8, 8);
}

}  // namespace

NodCountDatabase::NodCountDatabase() : DatabaseManager(kTag, CreateStatement(), kMaxReuse) {
  ResetForTest();
}

NodCountDatabase::~NodCountDatabase() = default;

// Also the constructor's way to set up: it reads the base date and lists the existing files, but
// creates none. The settings must therefore be readable when the singleton is first used.
void NodCountDatabase::ResetForTest() {
  StoreLock lock(*this);
  base_ = ReadBase();
  GetFileList();
}

// The result is in seconds on the Japan scale, the same one GetPeriodStart computes on.
int32_t NodCountDatabase::ReadBase() {
  const std::string date =
      LoggerSettingXmlManager::GetInstance()->GetOutputFluctuationSuppressionNodCreteriaDate();
  // A date that does not parse reads as the epoch (the parser reports it).
  return static_cast<int32_t>(TimeStamp::CreateFromSlashDateString(date)->EpochSeconds() +
                              kJstOffsetSeconds);
}

TimeStamp NodCountDatabase::JapanNow() { return Shifted(TimeStamp(), kJstOffsetSeconds); }

// Counts whole periods from the base and returns the start on the Japan scale, so its formatted
// date can serve as a file name. The base is copied under the lock, and the rest works on the
// copy.
TimeStamp NodCountDatabase::GetPeriodStart(const TimeStamp& time) {
  int32_t base = 0;
  {
    StoreLock lock(*this);
    base = base_;
  }
  const int64_t a = static_cast<int64_t>(time.EpochSeconds()) + kJstOffsetSeconds;
  int64_t k = (a - base) / kPeriodSeconds;
  // Integer division rounds toward zero: one second before the base gives 0 with a remainder, and
  // must become -1 to land in the period before. Exactly one period before the base gives -1
  // without a remainder and stays.
  if ((a - base) % kPeriodSeconds != 0 && a < base) --k;  // floor for times before the base
  return TimeStamp(static_cast<std::time_t>(base + k * kPeriodSeconds));
}

std::string NodCountDatabase::GetFilePath(const TimeStamp& time) {
  return FileUtil::GetInstance()->GetOfsDbDir() + "/" + kTable + "_" +
         GetPeriodStart(time).Format(TimeStamp::kDatePattern) + ".db";
}

// Has to run again after files are added or removed, since the methods that walk file_list_ do not
// look at the directory themselves. The list is built aside and swapped in when complete.
void NodCountDatabase::GetFileList() {
  StoreLock lock(*this);
  const std::string directory = FileUtil::GetInstance()->GetOfsDbDir();
  std::vector<std::string> list;
  for (const std::string& name : FileUtil::ListDirectory(directory)) {
    if (name.size() == kCountFileNameLength && name.find(".db") != std::string::npos) {
      list.push_back(directory + "/" + name);
    }
  }
  // The eight digit dates sort as text in time order, so the front is the oldest period.
  std::sort(list.begin(), list.end());
  file_list_.swap(list);
}

// Returns a copy, so the caller can walk it without the lock while the list changes.
std::vector<std::string> NodCountDatabase::FileList() {
  StoreLock lock(*this);
  return file_list_;
}

// For an existing file this is just an open. For a new one it also writes the day rows, creates
// the history file and applies the retention, so a caller that only wants to read has to check
// that the file exists first.
bool NodCountDatabase::InitDataBaseFile(const std::string& path) {
  StoreLock lock(*this);
  // Must be asked before the open, which creates the file; afterwards a new file could not be told
  // from an old one.
  const bool existed = FileUtil::Exists(path);
  if (!existed) {
    VELK_LOG_V(kTag, RootPath::Strip(path) + " not exist file.");
    // If the file was removed while the connection was open, a reused connection would still refer
    // to the removed one.
    ForceReopen();
  }
  if (!OpenDataBaseFile(path, "InitDataBaseFile create DB err. ", kLogLevelF)) return false;
  if (existed) return true;
  // A new period file holds its 30 days from its birth.
  const std::string periodDate = PeriodDateOf(path);
  const auto first = TimeStamp::CreateFromDateString(periodDate);
  // The count starts as NULL, not 0, so a day without a count stays apart from a day that counted
  // 0 and is not handed to the upload.
  const std::string statement = "INSERT OR REPLACE INTO " + kTable + " (" + kNodCountDbColumnDate +
                                "," + kNodCountDbColumnCount + "," + kNodCountDbColumnSent +
                                ") VALUES (?,NULL,0)";
  // All 30 rows go in one transaction. A period from 20240131 gets the days 20240131 (i = 0) to
  // 20240229 (i = 29).
  const WriteResult result = WriteRowsInTransaction(
      kDaysPerPeriod,
      [&](Poco::Data::Session& session, std::size_t i) {
        const std::string day =
            first->DayStartPlusDays(static_cast<int>(i))->Format(TimeStamp::kDatePattern);
        Poco::Data::Statement insert(session);
        insert << statement, bind(day);
        return insert.execute() > 0 ? RowWrite::kWritten : RowWrite::kNoRow;
      },
      "WriteCacheLogDat write DB err. ", kLogLevelF, "InitDataBaseFile create DB err. ");
  if (result != WriteResult::kCommitted) return false;
  // Calls the history store with this store's lock held. The history store does not call back, and
  // has to stay that way, or two threads could wait for each other's lock.
  NodCountHistoryDatabase::GetInstance()->CreateDatabaseFile(periodDate);
  // Retention: the twelve newest periods stay, each history file with its count file.
  GetFileList();
  if (file_list_.size() > kKeptFiles) {
    const std::size_t excess = file_list_.size() - kKeptFiles;
    for (std::size_t i = 0; i < excess && file_list_.size() > 1; ++i) {
      // The file just created is spared even when it is the oldest, as after the clock was set
      // back; the next oldest goes instead. With 14 files the loop removes two.
      const std::size_t victim = file_list_.front() == path ? 1 : 0;
      const std::string old = file_list_[victim];
      VELK_LOG_V(kTag, "old file delete. " + RootPath::Strip(old));
      FileUtil::DeleteFile(old, true);
      file_list_.erase(file_list_.begin() + static_cast<std::ptrdiff_t>(victim));
      NodCountHistoryDatabase::GetInstance()->DeleteDatabaseFile(PeriodDateOf(old));
    }
    GetFileList();
  }
  // The connection refers to the new file again (the history store has its own).
  return OpenDataBaseFile(path, "InitDataBaseFile create DB err. ", kLogLevelF);
}

// Reads the base date from the settings again instead of using base_. The files are created from
// old to new, each by its own InitDataBaseFile call, and existing files are left alone.
void NodCountDatabase::CreateDatabaseFiles() {
  int64_t b = ReadBase();
  const int64_t n = static_cast<int64_t>(TimeStamp().EpochSeconds()) + kJstOffsetSeconds;
  auto pathOf = [](int64_t start) {
    return FileUtil::GetInstance()->GetOfsDbDir() + "/" + kTable + "_" +
           TimeStamp(static_cast<std::time_t>(start)).Format(TimeStamp::kDatePattern) + ".db";
  };
  // Skips the periods that start more than 360 days ago. With a base 1000 days back and periods of
  // 30 days, b stops at day 660, and the starts from 660 to 990 are visited, twelve in all.
  if (b <= n) {
    while (b + kVisitedSpan < n) b += kPeriodSeconds;
    while (b < n) {
      const std::string path = pathOf(b);
      if (!FileUtil::Exists(path)) InitDataBaseFile(path);
      b += kPeriodSeconds;
    }
  } else {
    while (b > n) b -= kPeriodSeconds;
    // With the base in the future, b has been stepped back to the period that holds the present: a
    // base 10 days ahead gives a start 20 days ago. Only that one file is created.
    const std::string path = pathOf(b);
    if (!FileUtil::Exists(path)) InitDataBaseFile(path);
  }
}

// The count overwrites the one stored for the day, while a total other than 0 adds a timed row to
// the history. When the count cannot be written, the history is not touched either.
void NodCountDatabase::SetNodCount(int32_t count, int32_t total) {
  VELK_LOG_V(kTag,
             "set nod count. cnt:" + std::to_string(count) + " total:" + std::to_string(total));
  StoreLock lock(*this);
  const TimeStamp japan = JapanNow();
  const std::string path = GetFilePath(japan);
  if (!InitDataBaseFile(path)) {
    LoggerLog::E(kTag, "SetNodCount DB init fail.");
    return;
  }
  // An UPDATE adds no row, so it counts on the day rows that InitDataBaseFile wrote when the file
  // was created.
  const std::string statement = "UPDATE " + kTable + " SET " + kNodCountDbColumnCount +
                                " = ? WHERE " + kNodCountDbColumnDate + " = ?";
  VELK_LOG_V(kTag, "file:" + RootPath::Strip(path) + " query:" + statement);
  try {
    Poco::Data::Statement update(session());
    // bind() copies its value, so the temporary text may end with this line; use() would keep a
    // reference to it.
    update << statement, bind(count), bind(japan.Format(TimeStamp::kDatePattern));
    update.execute();
  } catch (const Poco::Exception&) {
    ReportDbError();
    return;
  }
  if (total != 0) {
    // Takes the period date from the count file's own path, so both files belong to the same
    // period.
    NodCountHistoryDatabase::GetInstance()->SetNodCount(japan, total, PeriodDateOf(path));
  }
}

// Reads the day's count or the sum over the whole file. The result 0 can mean no file, no row, a
// NULL count or a failed read, so callers cannot tell these apart.
int32_t NodCountDatabase::ReadCount(const std::string& operation, bool dayOnly) {
  StoreLock lock(*this);
  const TimeStamp japan = JapanNow();
  const std::string path = GetFilePath(japan);
  // Keeps a read from creating a period file, since InitDataBaseFile makes one that is missing.
  if (!FileExists(path)) return 0;
  if (!InitDataBaseFile(path)) {
    LoggerLog::E(kTag, operation + " DB init fail.");
    return 0;
  }
  // SUM passes over NULL days, so 3, NULL and 5 give 8. When all days are NULL the sum itself is
  // NULL, and the outer IFNULL turns it into 0.
  const std::string statement =
      dayOnly
          ? "SELECT IFNULL(" + kNodCountDbColumnCount + ",0) FROM " + kTable + " WHERE " +
                kNodCountDbColumnDate + " = ? ORDER BY " + kNodCountDbColumnDate + " DESC LIMIT 1"
          : "SELECT IFNULL(SUM(" + kNodCountDbColumnCount + "),0) FROM " + kTable;
  VELK_LOG_V(kTag, "file:" + RootPath::Strip(path) + " query:" + statement);
  try {
    Poco::Int64 value = 0;
    Poco::Data::Statement select(session());
    select << statement, into(value), range(0, 1);
    // Only the day query has a placeholder, so only it may get a value.
    if (dayOnly) select, bind(japan.Format(TimeStamp::kDatePattern));
    if (select.execute() == 0) return 0;
    return static_cast<int32_t>(value);
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, operation + " read DB err. ", e.displayText());
    return 0;
  }
}

int32_t NodCountDatabase::GetDayNodCount() {
  VELK_LOG_V(kTag, "get day nod count.");
  return ReadCount("GetDayNodCount", true);
}

int32_t NodCountDatabase::GetNodCount() {
  VELK_LOG_V(kTag, "get nod count.");
  return ReadCount("GetNodCount", false);
}

int32_t NodCountDatabase::GetNod30ElapsedDays() {
  const TimeStamp now;
  TimeStamp first = GetPeriodStart(now);
  // The period start is on the Japan scale while `now` is plain, so the offset has to come off
  // before the two are subtracted.
  first.TruncateToDayMinusJstOffset();
  const int64_t nowSeconds = now.EpochSeconds();
  const int64_t firstSeconds = first.EpochSeconds();
  // Whole days only: 12 and a half days after the start give 12. The remainder keeps the result
  // between 0 and 29, and a start later than now gives 0.
  const int32_t days =
      nowSeconds >= firstSeconds
          ? static_cast<int32_t>(((nowSeconds - firstSeconds) / 86400) % kDaysPerPeriod)
          : 0;
  VELK_LOG_V(kTag, Poco::format("%s now:%s, base:%s, cnt:%d", std::string("GetNod30ElapsedDays"),
                                now.ToCompactString(), first.ToCompactString(), days));
  return days;
}

// Appends to `rows` without clearing them. Files are read oldest first and each in date order, so
// the rows come out by date. After an error the rows read so far stay in the list.
void NodCountDatabase::SelectOutputControlHistorySentFlagFalse(const TimeStamp& limit,
                                                               RowList& rows) {
  VELK_LOG_V(kTag, "SelectOutputControlHistory not sent");
  StoreLock lock(*this);
  // The limit is turned into a Japan date and compared as text, which works because "%Y%m%d" sorts
  // in time order. The limit day itself is included.
  const std::string last = Shifted(limit, kJstOffsetSeconds).Format(TimeStamp::kDatePattern);
  const std::string statement =
      "SELECT IFNULL(" + kNodCountDbColumnDate + ",''), IFNULL(" + kNodCountDbColumnCount +
      ",0), IFNULL(" + kNodCountDbColumnSent + ",0) FROM " + kTable + " WHERE " +
      kNodCountDbColumnSent + " = 0 AND " + kNodCountDbColumnCount + " IS NOT NULL AND " +
      kNodCountDbColumnDate + " <= ? ORDER BY " + kNodCountDbColumnDate + " ASC LIMIT 1000";
  for (const std::string& path : file_list_) {
    // The existence check has to come first: InitDataBaseFile on a missing path would create the
    // file and rebuild file_list_ while this loop walks it.
    if (!FileExists(path) || !InitDataBaseFile(path)) continue;
    VELK_LOG_V(kTag, "file:" + RootPath::Strip(path) + " query:" + statement);
    try {
      NodCountData row;
      int sent = 0;
      Poco::Data::Statement select(session());
      // range(0, 1) fetches one row per execute() into the same variables, so each row is copied
      // into an object of its own before the next is read.
      select << statement, into(row.date_), into(row.count_), into(sent), bind(last), range(0, 1);
      while (!select.done()) {
        if (select.execute() == 0) break;
        if (row.date_.empty()) continue;
        row.sent_ = sent != 0;
        rows.push_back(std::make_shared<NodCountData>(row));
      }
    } catch (const Poco::Exception& e) {
      ReportError(kLogLevelF, "SelectOutputControlHistorySentFlagFalse read DB err. ",
                  e.displayText());
      return;
    }
  }
}

// Both end days are included. Each file is updated on its own, so after a failure the files before
// it already have the new flag; repeating the call with the same arguments sets the same values
// again. Returns true also when no row matched.
bool NodCountDatabase::UpdateSentFlag(const TimeStamp& start, const TimeStamp& end, bool sent) {
  VELK_LOG_V(kTag, "UpdateSentFlag start:" + start.ToString() + " end:" + end.ToString() +
                       " sent:" + (sent ? "1" : "0"));
  StoreLock lock(*this);
  const std::string first = Shifted(start, kJstOffsetSeconds).Format(TimeStamp::kDatePattern);
  const std::string last = Shifted(end, kJstOffsetSeconds).Format(TimeStamp::kDatePattern);
  const std::string statement = "UPDATE " + kTable + " SET " + kNodCountDbColumnSent +
                                " = ? WHERE " + kNodCountDbColumnDate + " BETWEEN ? AND ?";
  try {
    for (const std::string& path : file_list_) {
      if (!FileExists(path) || !InitDataBaseFile(path)) continue;
      VELK_LOG_V(kTag, "file:" + RootPath::Strip(path) + " query:" + statement);
      int flag = sent ? 1 : 0;
      Poco::Data::Statement update(session());
      update << statement, bind(flag), bind(first), bind(last);
      update.execute();
    }
    return true;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelF, "UpdateSentFlag read DB err. ", e.displayText());
    return false;
  }
}

// ---- History ----

NodCountHistoryDatabase::NodCountHistoryDatabase()
    : DatabaseManager(kHistoryTag, CreateHistoryStatement(), kMaxReuse) {}

NodCountHistoryDatabase::~NodCountHistoryDatabase() = default;

std::string NodCountHistoryDatabase::GetFilePath(const std::string& periodDate) {
  return FileUtil::GetInstance()->GetOfsDbDir() + "/" + kHistoryTable + "_" + periodDate + ".db";
}

// Unlike the count store, a new history file starts with an empty table, so nothing is written
// after the open.
bool NodCountHistoryDatabase::InitDataBaseFile(const std::string& path) {
  StoreLock lock(*this);
  if (!FileUtil::Exists(path)) {
    VELK_LOG_V(kHistoryTag, RootPath::Strip(path) + " not exist file.");
    ForceReopen();
  }
  return OpenDataBaseFile(path, "InitDataBaseFile create DB err. ", kLogLevelF);
}

bool NodCountHistoryDatabase::CreateDatabaseFile(const std::string& periodDate) {
  return InitDataBaseFile(GetFilePath(periodDate));
}

bool NodCountHistoryDatabase::DeleteDatabaseFile(const std::string& periodDate) {
  StoreLock lock(*this);
  const std::string path = GetFilePath(periodDate);
  // Only a connection to this very file is closed. Left open, it would go on referring to the
  // deleted file.
  if (OpenFilePath() == path) CloseConnection();
  return FileUtil::DeleteFile(path, true);
}

// Stores one total under its time text; a second total with the same text replaces the first. The
// row count and the insert run under one lock, so another thread using this store cannot add a row
// between them.
void NodCountHistoryDatabase::SetNodCount(const TimeStamp& time, int32_t count,
                                          const std::string& periodDate) {
  const std::string text = time.ToString();
  VELK_LOG_V(kHistoryTag, "set nod count. time:" + text + ", cnt:" + std::to_string(count));
  StoreLock lock(*this);
  const std::string path = GetFilePath(periodDate);
  if (!InitDataBaseFile(path)) {
    LoggerLog::E(kHistoryTag, "SetNodCount DB init fail.");
    return;
  }
  try {
    Poco::Int64 rows = 0;
    Poco::Data::Statement counter(session());
    counter << "SELECT COUNT(*) FROM " + kHistoryTable, into(rows), range(0, 1);
    counter.execute();
    VELK_LOG_V(kHistoryTag, "select db:" + RootPath::Strip(path) + " time:" + text + ", cnt:" +
                                std::to_string(count) + ", recode:" + std::to_string(rows));
    // A full file takes no more totals, not even one that would replace a stored time. The next
    // period's file starts counting anew.
    if (rows >= kMaxRows) {
      LoggerLog::W(kHistoryTag, "SetNodCount limit over." + std::to_string(kMaxRows));
      return;
    }
    const std::string statement = "INSERT OR REPLACE INTO " + kHistoryTable + " (" +
                                  kNodCountHistoryDbColumnTime + "," +
                                  kNodCountHistoryDbColumnCount + ") VALUES (?,?)";
    VELK_LOG_D(kHistoryTag, "SetNodCount " + statement);
    Poco::Data::Statement insert(session());
    insert << statement, bind(text), bind(count);
    insert.execute();
  } catch (const Poco::Exception&) {
    ReportDbError();
  }
}

}  // namespace velk
