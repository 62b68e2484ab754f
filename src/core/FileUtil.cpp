/*
 * Builds the daemon's paths and turns file operations that throw into calls returning false, zero
 * or empty. A path getter usually asks its directory getter first, and many of those pass through
 * Created, so merely asking for a path can make directories on disk. Database and main log paths
 * hang off the data home, which is picked once by a write test and then cached under the mutex.
 * The operations apply the root prefix themselves, often to paths that already carry it, so they
 * rely on RootPath::Apply leaving such a path unchanged. Most failures are both logged and passed
 * to SystemErrorManager; the exceptions are noted where they occur.
 */
#include "core/FileUtil.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/CoreSettings.h"
#include "core/FilePrimitives.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "core/SystemErrorManager.h"

namespace velk {

VELK_SINGLETON_DEFINE(FileUtil)

namespace {

using FilePrimitives::CopyRegularFile;
using FilePrimitives::CreateTemporary;
using FilePrimitives::MakeDirectories;
using FilePrimitives::MakeDirectory;
using FilePrimitives::MakeEmptyFile;
using FilePrimitives::RemoveEntry;
using FilePrimitives::ReplacementTarget;
using FilePrimitives::Shown;
using FilePrimitives::ShownText;
using FilePrimitives::ThrowErrno;

const char* const kTag = "FlUtil";
// Must stay above kVarHome and kInstallHome: both are built from it, and constants in one source
// file are initialised from top to bottom.
const std::string kHomeWord = "kestahome";
const std::string kVrmWord = "tovvrm";
const std::string kVarHome = "/var/local/" + kHomeWord;
const std::string kInstallHome = "/usr/local/etc/" + kHomeWord;

// May run while GetDataHomeDir holds the mutex, because its write test creates directories and
// reports when that fails.
void ReportFileError() { SystemErrorManager::GetInstance()->DetectFileOperationError(); }

std::string Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

FileUtil::FileUtil() = default;

FileUtil::~FileUtil() = default;

// The result of CreateDirectories is dropped on purpose of the return type: the path comes back
// even when the directory could not be made. That failure is already logged and reported, and the
// caller meets it again on opening the file.
std::string FileUtil::Created(const std::string& path) {
  CreateDirectories(path, true);
  return path;
}

// ---- Data home and fixed installation directories ----

std::string FileUtil::GetDataHomeDir() {
  {
    // This lock covers only the quick look at the cache and is released at the end of the block,
    // so that the settings are read without it.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!data_home_.empty()) return data_home_;
  }
  // Read before taking the lock: the settings store may log and report while it is created.
  const std::string sdcard = CoreSettings::Get().GetSdcardPath();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Another thread may have chosen the home between the two locks; its choice is kept so that
  // every caller gets the same directory.
  if (!data_home_.empty()) return data_home_;
  std::string home = RootPath::Apply(sdcard + "/" + kHomeWord);
  if (!write_test_done_) {
    // Set before the test, not after it. A failing test can report an error whose handling calls
    // this method again on the same thread, which the recursive mutex lets in. That inner call
    // finds the flag set, skips the test and returns the SD-card path instead of recursing without
    // end; the outer call then stores the final choice over it.
    write_test_done_ = true;
    // With an SD-card path of "/card", the first choice is "/card/kestahome" and the fallback
    // "/tmp/kestahome", each below the root prefix.
    if (!WriteTest(home)) home = RootPath::Apply("/tmp/" + kHomeWord);
  }
  // Kept until ResetForTest. A card that becomes writable later does not move the home back, and
  // one that fails later does not move it to /tmp.
  data_home_ = home;
  return data_home_;
}

// Names the directory without creating it, as do the other getters for installed files.
std::string FileUtil::GetSettingsXmlDir() { return RootPath::Apply(kInstallHome + "/SettingsXML"); }

std::string FileUtil::GetSystemSettingPath() { return GetSettingsXmlDir() + "/SystemSetting.xml"; }

std::string FileUtil::GetSystemSettingBackUpPath() {
  return GetSettingsXmlDir() + "/SystemSetting_BackUp.xml";
}

std::string FileUtil::GetSystemSettingRestorePath() {
  return GetSettingsXmlDir() + "/SystemSetting_restore.xml";
}

std::string FileUtil::GetDefaultSystemSettingPath() {
  return GetSettingsXmlDir() + "/DefaultSystemSetting.xml";
}

std::string FileUtil::GetLoggerSettingPath() { return GetSettingsXmlDir() + "/LoggerSetting.xml"; }

// Not created here, although it lies under /var/local like the function directories, which are
// created when asked for.
std::string FileUtil::GetCustomSettingXmlDir() { return RootPath::Apply(kVarHome + "/SettingXML"); }

std::string FileUtil::GetLoggerSettingCustomPath() {
  return GetCustomSettingXmlDir() + "/LoggerSettingCustom.xml";
}

std::string FileUtil::GetDeviceXmlDir() { return RootPath::Apply(kInstallHome + "/DeviceXML"); }

std::string FileUtil::GetLoggerWebDir() { return RootPath::Apply(kInstallHome + "/LoggerWeb"); }

std::string FileUtil::GetMeasurementIdNameSettingPath() {
  std::string name = "MeasurementIdNameSetting_ja.csv";
  // Only the exact text "en-us" selects the English file; any other locale keeps the Japanese one.
  if (CoreSettings::Get().GetLocale() == "en-us") name = "MeasurementIdNameSetting_en-us.csv";
  std::string path = GetLoggerWebDir() + "/" + name;
  // The fallback has no locale in its name and is not checked, so the returned path may still name
  // a file that does not exist.
  if (!Exists(path)) path = GetDeviceXmlDir() + "/" + "MeasurementIdNameSetting.csv";
  VELK_LOG_V(kTag, "MeasurementIdNameSetting.csv path:" + Shown(path));
  return path;
}

std::string FileUtil::GetVrmSettingPath() {
  return RootPath::Apply("/usr/local/etc/" + kVrmWord + "/VrmSetting.xml");
}

// ---- Function directories under /var/local/kestahome ----

std::string FileUtil::GetVarDatabaseDir() { return RootPath::Apply(kVarHome + "/Database"); }

// Lies under /var/local and so does not depend on the SD-card write test, whereas GetSummaryDbDir
// follows the data home.
std::string FileUtil::GetSummaryBackupDbDir() { return Created(GetVarDatabaseDir() + "/Summary"); }

std::string FileUtil::GetSummaryFunctionDir() {
  return Created(RootPath::Apply(kVarHome + "/function/summary"));
}

// The key goes into the name as it stands: "7" gives "measurement_log_7.csv". The directory is
// created as a side effect, the file is not.
std::string FileUtil::GetMeasurementLogCsvPath(const std::string& key) {
  return GetSummaryFunctionDir() + "/measurement_log_" + key + ".csv";
}

std::string FileUtil::GetMeasurementDataCsvPath(const std::string& key) {
  return GetSummaryFunctionDir() + "/measurement_data_" + key + ".csv";
}

std::string FileUtil::GetIgnoreFunctionDir() {
  return Created(RootPath::Apply(kVarHome + "/function/ignore"));
}

std::string FileUtil::GetIgnoreDeviceSettingPath() {
  return GetIgnoreFunctionDir() + "/IgnoreDeviceSetting.xml";
}

std::string FileUtil::GetOfsFunctionDir() {
  return Created(RootPath::Apply(kVarHome + "/function/output_fluctuation_suppression"));
}

std::string FileUtil::GetOfsStatePath() { return GetOfsFunctionDir() + "/state"; }

std::string FileUtil::GetOfsBattDataPath() { return GetOfsFunctionDir() + "/batt_data"; }

std::string FileUtil::GetBatteryModeFunctionDir() {
  return Created(RootPath::Apply(kVarHome + "/function/battery_mode"));
}

std::string FileUtil::GetBatteryModeStatePath() { return GetBatteryModeFunctionDir() + "/state"; }

// ---- Directories taken from LoggerSetting.xml ----

std::string FileUtil::GetEmsScheduleDir() {
  // The setting is read on each call and no copy is kept here, unlike the data home. The same
  // holds for the other directories taken from CoreSettings.
  return Created(RootPath::Apply(CoreSettings::Get().GetEMSSchedulePath()));
}

std::string FileUtil::GetEmsSchedulePath() { return GetEmsScheduleDir() + "/EMSSchedule.csv"; }

std::string FileUtil::GetExecScheduleDir() {
  return Created(RootPath::Apply(CoreSettings::Get().GetExecSchedulePath()));
}

std::string FileUtil::GetExecEmsSchedulePath() {
  return GetExecScheduleDir() + "/ExecEmsSchedule.csv";
}

std::string FileUtil::GetUpdateScheduleCommandDir() {
  return Created(RootPath::Apply(CoreSettings::Get().GetGetUpdateScheduleCommandPath()));
}

std::string FileUtil::GetUpdateScheduleCsvPath() {
  return GetUpdateScheduleCommandDir() + "/GetUpdateSchedule.csv";
}

std::string FileUtil::GetFixedScheduleCommandDir() {
  return Created(RootPath::Apply(CoreSettings::Get().GetGetFixedScheduleCommandPath()));
}

std::string FileUtil::GetFixedScheduleCsvPath() {
  return GetFixedScheduleCommandDir() + "/GetFixedSchedule.csv";
}

std::string FileUtil::GetFcrSettingsDir() {
  return Created(RootPath::Apply(CoreSettings::Get().GetFrequencyContainmentReserveSettingsPath()));
}

std::string FileUtil::GetFcrChangeSettingsPath() {
  return GetFcrSettingsDir() + "/FCRChangeSettings.csv";
}

std::string FileUtil::GetChargeDischargeInstructionsDir() {
  return Created(
      RootPath::Apply(CoreSettings::Get().GetBatteryModeChargeDischargeInstructionsPath()));
}

std::string FileUtil::GetChargeDischargeInstructionsPath() {
  return GetChargeDischargeInstructionsDir() + "/ChargeDischargeInstructions.csv";
}

// A fixed path, not a configurable one, but created on request like its neighbours.
std::string FileUtil::GetBatteryModeWebDir() {
  return Created(RootPath::Apply("/var/www/html/file/BatteryMode"));
}

std::string FileUtil::GetBatteryModeTimeSettingPath() {
  return GetBatteryModeWebDir() + "/BatteryModeTimeSetting.csv";
}

// ---- Database directories under the data home ----

std::string FileUtil::GetDatabaseDir() { return GetDataHomeDir() + "/Database"; }

std::string FileUtil::GetStatusLogDbDir() { return Created(GetDatabaseDir() + "/StatusLog"); }

std::string FileUtil::GetSummaryDbDir() { return Created(GetDatabaseDir() + "/Summary"); }

// Same path as GetOutputControlHistoryDbDir2, but makes sure the directory is there; use it before
// writing.
std::string FileUtil::GetOutputControlHistoryDbDir() {
  return Created(GetOutputControlHistoryDbDir2());
}

// Does not create this directory. The first call may still create the data home above it, since
// GetDataHomeDir runs its write test then.
std::string FileUtil::GetOutputControlHistoryDbDir2() {
  return GetDatabaseDir() + "/OutputControlHistory";
}

std::string FileUtil::GetOvgrRprHistoryDbDir() {
  return Created(GetDatabaseDir() + "/OvgrRprHistory");
}

// Only named, unlike most database directories here, so a caller that writes must create it first.
std::string FileUtil::GetOutputControlDbDir() { return GetDatabaseDir() + "/OutputControl"; }

std::string FileUtil::GetContactInputStatusDbDir() {
  return Created(GetDatabaseDir() + "/ContactInputStatus");
}

std::string FileUtil::GetOfsDbDir() {
  return Created(GetDatabaseDir() + "/OutputFluctuationSuppression");
}

std::string FileUtil::GetEchonetDeviceLogDbDir() {
  return Created(GetDatabaseDir() + "/EchonetDeviceLog");
}

// ---- Log directories and files ----

std::string FileUtil::GetLogDir() { return GetDataHomeDir() + "/Log"; }

// Neither this getter nor GetLogDir creates the log directory.
std::string FileUtil::GetLoggerLogPath() { return GetLogDir() + "/" + "Logger.log"; }

std::string FileUtil::GetOutputScheduleLogDir() { return GetLogDir() + "/OutputScheduleLog"; }

std::string FileUtil::GetOutputScheduleLogPath() {
  return GetOutputScheduleLogDir() + "/" + "OutputSchedule_velkd.log";
}

// Independent of the data home, so the path is the same whichever home was chosen.
std::string FileUtil::GetTmpLogDir() { return RootPath::Apply("/tmp/velklogger/log"); }

// ---- State and marker files ----

std::string FileUtil::GetCloudCooperationDir() {
  return Created(RootPath::Apply("/mnt/system/become_cloud_cooperation"));
}

std::string FileUtil::GetCloudCooperationStatePath() { return GetCloudCooperationDir() + "/state"; }

// Created as well, because below a root prefix even /tmp may not exist yet.
std::string FileUtil::GetTmpDir() { return Created(RootPath::Apply("/tmp")); }

std::string FileUtil::GetWatchdogStopPath() { return GetTmpDir() + "/watchdog_stop"; }

std::string FileUtil::GetEditEndCheckDir() {
  return Created(RootPath::Apply("/mnt/system/edit_end_check"));
}

std::string FileUtil::GetEditEndCheckPath() { return GetEditEndCheckDir() + "/velkl"; }

// Tests the card even when the data home has fallen back to /tmp, and leaves the cached home
// alone. It is not a pure query: it creates the directory on the card if missing, and a failure to
// do so is logged and reported.
bool FileUtil::IsSdcardWritable() {
  const std::string sdcard = CoreSettings::Get().GetSdcardPath();
  return WriteTest(RootPath::Apply(sdcard + "/" + kHomeWord));
}

// ---- File operations ----

bool FileUtil::Exists(const std::string& path) {
  if (path.empty()) return false;
  try {
    return Poco::File(RootPath::Apply(path)).exists();
  } catch (const Poco::Exception&) {
    // A path that cannot be examined counts as absent, with no log line or report.
    return false;
  }
}

bool FileUtil::CreateFile(const std::string& path) {
  const std::string real = RootPath::Apply(path);
  try {
    struct stat st;
    // MakeEmptyFile refuses an existing entry, so whatever is there goes first, old content
    // included. lstat also sees a symlink whose target is missing, which stat would take for
    // nothing. A directory that still has entries cannot be removed this way, and the call returns
    // false.
    if (::lstat(real.c_str(), &st) == 0) RemoveEntry(real);
    // If something else creates the path after the removal, this throws and the call returns false
    // rather than taking over that file.
    MakeEmptyFile(real);
    return true;
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(kTag,
                 "Create file. file:[" + Shown(real) + "] [" + ShownText(e.displayText()) + "]");
    return false;
  }
}

bool FileUtil::RenameFile(const std::string& from, const std::string& to) {
  const std::string realFrom = RootPath::Apply(from);
  const std::string realTo = RootPath::Apply(to);
  try {
    // A plain rename: an existing file at the target is replaced, but a move between file systems,
    // say from the SD card to /tmp, fails and returns false.
    Poco::File(realFrom).renameTo(realTo);
    return true;
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(kTag, "Rename file m. file:[" + Shown(realFrom) + "] -> [" + Shown(realTo) +
                           "] [" + ShownText(e.displayText()) + "]");
    return false;
  }
}

bool FileUtil::DeleteFile(const std::string& path, bool recursive) {
  const std::string real = RootPath::Apply(path);
  try {
    // A missing path throws too, so deleting something already gone is logged, reported and
    // returns false. Without `recursive`, a directory must be empty.
    Poco::File(real).remove(recursive);
    return true;
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(kTag,
                 "Del file fail. file:[" + Shown(real) + "] [" + ShownText(e.displayText()) + "]");
    return false;
  }
}

bool FileUtil::CreateDirectories(const std::string& path, bool recursive) {
  const std::string real = RootPath::Apply(path);
  try {
    // Thrown inside the try block so that an empty path is logged and reported like any other
    // failure.
    if (real.empty()) throw Poco::FileNotFoundException("empty path");
    if (recursive) {
      MakeDirectories(real);
      // The recursive form answers "is it there now", so a directory that existed before gives
      // true.
      return Exists(real);
    }
    // The single-level form answers "did this call make it": an existing directory gives false,
    // without a log line or report.
    return MakeDirectory(real);
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(kTag, "Create directory fail. file:[" + Shown(real) + "] [" +
                           ShownText(e.displayText()) + "]");
    return false;
  }
}

std::vector<std::string> FileUtil::ListDirectory(const std::string& directory) {
  const std::string real = RootPath::Apply(directory);
  std::vector<std::string> names;
  try {
    // A directory that can be neither created nor read lists as empty; that is the whole
    // answer, so nothing is logged or reported here.
    MakeDirectories(real);
    // Gives bare names in no particular order, without "." and "..". A missing directory was just
    // created above and therefore lists as empty.
    Poco::File(real).list(names);
  } catch (const Poco::Exception&) {
    // The listing may fail part way; dropping the names read so far keeps the result either
    // complete or empty.
    names.clear();
  }
  return names;
}

std::vector<std::string> FileUtil::ListFilesContaining(const std::string& directory,
                                                       const std::string& part) {
  std::vector<std::string> names = ListDirectory(directory);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&part](const std::string& name) {
                               // Matches anywhere in the name: ".csv" keeps both "a.csv" and
                               // "a.csv.bak". An empty part is found in every name, so nothing is
                               // dropped.
                               return name.find(part) == std::string::npos;
                             }),
              names.end());
  // The order is by character, not by number: "log_10" comes before "log_9".
  std::sort(names.begin(), names.end());
  return names;
}

// Removes the entries, subdirectories with their contents included, but keeps the directory
// itself. Since it lists through ListDirectory, a missing directory is created, and one that
// cannot be read counts as empty and gives true.
bool FileUtil::DeleteAllFiles(const std::string& directory) {
  const std::string real = RootPath::Apply(directory);
  for (const std::string& name : ListDirectory(real)) {
    // Stops at the first failure, leaving the remaining entries in place.
    if (!DeleteFile(real + "/" + name, true)) return false;
  }
  return true;
}

bool FileUtil::CopyFile(const std::string& source, const std::string& target) {
  const std::string realSource = RootPath::Apply(source);
  const std::string realTarget = RootPath::Apply(target);
  // A missing source is logged but not reported as a system error, unlike a copy that fails later.
  if (!Exists(realSource)) {
    LoggerLog::E(kTag, "copy src file not exist. src:[" + Shown(realSource) + "] dest[" +
                           Shown(realTarget) + "]");
    return false;
  }
  try {
    Poco::File sourceFile(realSource);
    if (sourceFile.isDirectory()) {
      // Directories are copied by Poco with their contents, without the temporary file and rename
      // used for a single file.
      sourceFile.copyTo(realTarget);
    } else {
      std::string destination = realTarget;
      struct stat st;
      // When the target is a directory, or a link to one, the file goes inside it under its own
      // name: copying "/a/x.csv" to "/b" writes "/b/x.csv". Otherwise the target is taken as the
      // new file's full path.
      if (::stat(realTarget.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        destination = realTarget + "/" + Poco::Path(realSource).getFileName();
      }
      bool exists = false;
      // Must come after the directory check, since it needs the final file path to decide whether
      // a link there may be followed. It refills `st`; neither that nor `exists` is used
      // afterwards.
      destination = ReplacementTarget(destination, &st, &exists);
      CopyRegularFile(realSource, destination);
    }
    return true;
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(kTag, "copy file fail. file:[" + Shown(realSource) + "] dest[" +
                           Shown(realTarget) + "]err[" + ShownText(e.displayText()) + "]");
    return false;
  }
}

bool FileUtil::CopyDirectoryFiles(const std::string& sourceDirectory,
                                  const std::string& targetDirectory) {
  const std::string realSource = RootPath::Apply(sourceDirectory);
  const std::vector<std::string> names = ListDirectory(realSource);
  // False covers an empty, a missing and an unreadable source directory alike.
  if (names.empty()) return false;
  for (const std::string& name : names) {
    // Results are ignored, so one failed copy does not stop the rest, and true means only that
    // there were entries to copy. The target directory must exist beforehand, because CopyFile
    // appends the name only to an existing directory.
    CopyFile(realSource + "/" + name, targetDirectory);
  }
  return true;
}

std::string FileUtil::GetLastModifiedText(const std::string& path) {
  if (!Exists(path)) return std::string();
  try {
    const Poco::Timestamp modified = Poco::File(RootPath::Apply(path)).getLastModified();
    // Formatted in UTC, not local time, as fourteen digits from year to second, so comparing two
    // texts as strings also compares their times.
    return Poco::DateTimeFormatter::format(modified, "%Y%m%d%H%M%S");
  } catch (const Poco::Exception&) {
    return std::string();
  }
}

FileUtil::ChangeStamp FileUtil::GetChangeStamp(const std::string& path) {
  ChangeStamp stamp;
  if (path.empty()) return stamp;
  struct stat info {};
  // On failure the stamp keeps its defaults, so two stamps of a missing file are equal and no
  // change is seen until the file appears.
  if (::stat(RootPath::Apply(path).c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  // Widened before multiplying so that the product is computed in 64 bits: 3 seconds and 5
  // nanoseconds give 3000000005.
  stamp.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.size = static_cast<int64_t>(info.st_size);
  return stamp;
}

std::string FileUtil::GetFileName(const std::string& path) {
  if (path.empty()) return std::string();
  try {
    // Works on the text alone, without the disk or the root prefix. "/a/b.csv" gives "b.csv",
    // while "/a/b/" gives an empty name because the trailing slash marks a directory.
    return Poco::Path(path, Poco::Path::PATH_UNIX).getFileName();
  } catch (const Poco::Exception&) {
    return std::string();
  }
}

std::string FileUtil::GetParentDirectory(const std::string& path) {
  try {
    // The result ends in a slash: "/a/b.csv" gives "/a/". A bare "b.csv" gives an empty string.
    return Poco::Path(path, Poco::Path::PATH_UNIX).parent().toString(Poco::Path::PATH_UNIX);
  } catch (const Poco::Exception&) {
    return std::string();
  }
}

uint32_t FileUtil::GetFileSize(const std::string& path) {
  const std::string real = RootPath::Apply(path);
  try {
    // The result has 32 bits, so it is exact only for files smaller than 4 GiB.
    return static_cast<uint32_t>(Poco::File(real).getSize());
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(kTag, "Get fail size fail. file:[" + Shown(real) + "] [" +
                           ShownText(e.displayText()) + "]");
    // An empty file also gives 0; only the log line and the report set a failure apart.
    return 0;
  }
}

bool FileUtil::CanRead(const std::string& path) {
  const std::string real = RootPath::Apply(path);
  try {
    // Throws for a missing file, which is then logged and reported; where absence is normal, ask
    // Exists first. CanWrite behaves the same.
    return Poco::File(real).canRead();
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(kTag,
                 "Can read fail. file:[" + Shown(real) + "] [" + ShownText(e.displayText()) + "]");
    return false;
  }
}

bool FileUtil::CanWrite(const std::string& path) {
  const std::string real = RootPath::Apply(path);
  try {
    return Poco::File(real).canWrite();
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(kTag,
                 "Can Write fail. file:[" + Shown(real) + "] [" + ShownText(e.displayText()) + "]");
    return false;
  }
}

bool FileUtil::SetWritable(const std::string& path, bool writable) {
  const std::string real = RootPath::Apply(path);
  try {
    Poco::File(real).setWriteable(writable);
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(
        kTag, "Set Writable fail. file:[" + Shown(real) + "] [" + ShownText(e.displayText()) + "]");
    return false;
  }
  // Reads the permission back instead of trusting that the call did not throw: the answer is
  // whether CanWrite now agrees with what was asked.
  return CanWrite(real) == writable;
}

// Tests that an entry can be made and removed in the directory. No bytes are written, so it says
// nothing about free space.
bool FileUtil::WriteTest(const std::string& directory) {
  const std::string real = RootPath::Apply(directory);
  // Creates the directory if needed. A failure here is logged and reported by CreateDirectories,
  // whereas one in the probe steps below only returns false.
  if (!CreateDirectories(real, true)) return false;
  const std::string probe = real + "/write_test";
  try {
    struct stat st;
    // A probe left by a test that was cut short would make MakeEmptyFile fail on a writable
    // directory, so it is removed first.
    if (::lstat(probe.c_str(), &st) == 0) RemoveEntry(probe);
    MakeEmptyFile(probe);
    // Part of the test as well: if the probe cannot be removed, the directory counts as not
    // writable.
    RemoveEntry(probe);
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

bool FileUtil::WriteAll(int fd, const char* data, std::size_t size) {
  return FilePrimitives::WriteAll(fd, data, size);
}

bool FileUtil::ReplaceFileContent(const std::string& path, const std::string& content,
                                  std::string* error, bool* openFailed) {
  return FilePrimitives::ReplaceFileContent(path, content, error, openFailed);
}

// ---- Instance operations ----

bool FileUtil::WriteFile(const std::string& path, const std::string& text) {
  bool result = false;
  // An empty path returns false with no error line; only the verbose line below mentions it.
  if (!path.empty()) {
    std::string error;
    bool openFailed = false;
    result = ReplaceFileContent(path, text, &error, &openFailed);
    if (!result) {
      // Tells a temporary file that could not be created from a failure in a later step. Neither
      // case is reported to SystemErrorManager, unlike failures in most of the static operations.
      if (openFailed) {
        LoggerLog::E(kTag, "[" + Shown(path) + "] fail null. not write.");
      } else {
        LoggerLog::E(kTag, "[" + Shown(path) + "] write failed. msg:" + ShownText(error));
      }
    }
  }
  VELK_LOG_V(kTag, "write csv file[" + Shown(path) + "] result:" + Flag(result));
  return result;
}

void FileUtil::SetDbWriteEnable(bool enable) {
  VELK_LOG_V(kTag, "SetDbWriteEnable:" + Flag(enable));
  // Only a flag: nothing in this class checks it, not even WriteFile, so code that writes to a
  // database has to ask IsDbWriteEnable itself.
  db_write_enabled_.store(enable);
}

bool FileUtil::IsDbWriteEnable() { return db_write_enabled_.load(); }

void FileUtil::SetLogWriteEnable(bool enable) {
  // Logged before the switch changes, so the line about turning logging off is issued while it is
  // still on.
  VELK_LOG_V(kTag, "SetLogWriteEnable:" + Flag(enable));
  log_write_enabled_.store(enable);
}

bool FileUtil::IsLogWriteEnable() { return log_write_enabled_.load(); }

void FileUtil::ResetForTest() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  data_home_.clear();
  // Has to be reset together with the data home. If it stayed true, the next GetDataHomeDir would
  // take the SD-card path without testing it.
  write_test_done_ = false;
  db_write_enabled_.store(true);
  log_write_enabled_.store(true);
}

}  // namespace velk
