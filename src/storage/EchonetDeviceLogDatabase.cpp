/*
 * Keeps the latest reading of each device property as one row in a single SQLite file. InsertDat
 * takes the store lock, has InitDataBaseFile open or reuse the connection, then writes the row
 * with bound values. Database errors are logged and come back as false, and the base class raises
 * them once the lock is let go.
 */
#include "storage/EchonetDeviceLogDatabase.h"

#include <Poco/Data/Statement.h>
#include <Poco/Exception.h>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringConst.h"

namespace velk {

VELK_SINGLETON_DEFINE(EchonetDeviceLogDatabase)

using Poco::Data::Keywords::bind;

namespace {

const char kTag[] = "ENDevLDB";
const std::string& kTable = kEchonetDeviceLogDbTableName;

// Value and time stay outside the key, so a new reading with the same four key columns replaces
// the old row. The base runs this after each new open, hence IF NOT EXISTS.
std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + kTable + " (" + kEchonetDeviceLogDbColumnClassCode +
         " VARCHAR(4)," + kEchonetDeviceLogDbColumnManufactureCode + " VARCHAR(8)," +
         kEchonetDeviceLogDbColumnSerialNumber + " VARCHAR(26)," + kEchonetDeviceLogDbColumnEpc +
         " VARCHAR(4)," + kEchonetDeviceLogDbColumnValue + " VARCHAR(452)," +
         kEchonetDeviceLogDbColumnTime + " VARCHAR(19),PRIMARY KEY(" +
         kEchonetDeviceLogDbColumnClassCode + "," + kEchonetDeviceLogDbColumnManufactureCode + "," +
         kEchonetDeviceLogDbColumnSerialNumber + "," + kEchonetDeviceLogDbColumnEpc + "))";
}

}  // namespace

// One file for the life of the process: the connection is kept however often it is used, and
// the write switch is not consulted.
EchonetDeviceLogDatabase::EchonetDeviceLogDatabase()
    : DatabaseManager(kTag, CreateStatement(), -1, false) {}

EchonetDeviceLogDatabase::~EchonetDeviceLogDatabase() = default;

std::string EchonetDeviceLogDatabase::GetFilePath() {
  return FileUtil::GetInstance()->GetEchonetDeviceLogDbDir() + "/" + kTable + ".db";
}

bool EchonetDeviceLogDatabase::InitDataBaseFile(const std::string& path) {
  return OpenDataBaseFile(path, "InitDBFl err. ");
}

bool EchonetDeviceLogDatabase::InsertDat(const EchonetDeviceLogData& row) {
  // Held until return, so no other thread can close or switch the connection between open and
  // insert.
  StoreLock lock(*this);
  if (!InitDataBaseFile(GetFilePath())) {
    LoggerLog::E(kTag, "DB Open err.");
    return false;
  }
  try {
    Poco::Data::Statement insert(session());
    // Values bind by position, so their order must follow the column list. Times are not compared:
    // the last call wins.
    insert << "INSERT OR REPLACE INTO " + kTable + " (" + kEchonetDeviceLogDbColumnClassCode + "," +
                  kEchonetDeviceLogDbColumnManufactureCode + "," +
                  kEchonetDeviceLogDbColumnSerialNumber + "," + kEchonetDeviceLogDbColumnEpc + "," +
                  kEchonetDeviceLogDbColumnValue + "," + kEchonetDeviceLogDbColumnTime +
                  ") VALUES (?,?,?,?,?,?)",
        bind(row.class_code_), bind(row.manufacture_code_), bind(row.serial_number_),
        bind(row.epc_), bind(row.value_), bind(row.time_);
    // A replacing insert also counts as a changed row.
    return insert.execute() > 0;
  } catch (const Poco::Exception& e) {
    ReportError(kLogLevelE, "InsertDat err. ", e.displayText());
    return false;
  }
}

}  // namespace velk
