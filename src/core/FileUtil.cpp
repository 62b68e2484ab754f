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

#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/StringUtil.h"
#include "core/SystemErrorManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/StatusLogDataBase.h"

namespace velk {

VELK_SINGLETON_DEFINE(FileUtil)

namespace {

const char* const kTag = "FlUtil";
const std::string kHomeWord = "kestahome";
const std::string kVrmWord = "tovvrm";
const std::string kVarHome = "/var/local/" + kHomeWord;
const std::string kInstallHome = "/usr/local/etc/" + kHomeWord;
const std::string kStatusLogPrefix = "status_log_";
const std::string kStatusLogSuffix = ".db";
const std::string::size_type kStatusLogNameLength = 22;
const std::string::size_type kStatusLogDatePos = 11;
const std::string::size_type kStatusLogDateLength = 8;

// The path as the system shows it (without the root prefix).
std::string Shown(const std::string& path) { return RootPath::Strip(path); }

// An exception text with every root-prefixed path in it shown unprefixed.
std::string ShownText(const std::string& text) {
  const std::string prefix = RootPath::Prefix();
  if (prefix.empty()) return text;
  std::string out;
  std::string::size_type pos = 0;
  while (true) {
    const std::string::size_type hit = text.find(prefix, pos);
    if (hit == std::string::npos) break;
    const std::string::size_type after = hit + prefix.size();
    out.append(text, pos, hit - pos);
    if (after < text.size() && text[after] != '/') out.append(prefix);
    pos = after;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

void ReportFileError() { SystemErrorManager::GetInstance()->DetectFileOperationError(); }

// Throws the Poco exception that matches an errno, with the path as the system shows it.
[[noreturn]] void ThrowErrno(const std::string& path, int error) {
  const std::string shown = Shown(path);
  switch (error) {
    case ENOENT:
      throw Poco::FileNotFoundException(shown, error);
    case EEXIST:
      throw Poco::FileExistsException(shown, error);
    case EACCES:
    case EPERM:
      throw Poco::FileAccessDeniedException(shown, error);
    case EROFS:
      throw Poco::FileReadOnlyException(shown, error);
    default:
      throw Poco::FileException(shown + ": " + std::strerror(error), error);
  }
}

std::string ParentOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A directory that anyone may write into (such as "/tmp"): what we create there must not be
// swapped for a symlink or be readable by others.
bool IsWorldWritableDir(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) != 0;
}

// An entry of a world-writable directory that we may use as our own directory: a real
// directory (not a symlink) owned by us or by root.
void CheckOwnDirectory(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) ThrowErrno(path, errno);
  if (!S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    throw Poco::FileAccessDeniedException(Shown(path),
                                          "not a directory of our own in a shared directory");
  }
}

// Creates one directory; false when it existed already. Throws on any other failure.
bool MakeDirectory(const std::string& path) {
  const bool shared = IsWorldWritableDir(ParentOf(path));
  if (::mkdir(path.c_str(), shared ? 0700 : 0755) == 0) return true;
  const int error = errno;
  if (error == EEXIST) {
    if (shared) {
      CheckOwnDirectory(path);
      return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  }
  ThrowErrno(path, error);
}

// Creates the directory and its missing parents below the root prefix.
void MakeDirectories(const std::string& real) {
  const std::string prefix = RootPath::Prefix();
  std::string::size_type pos = 0;
  if (!prefix.empty() && real.compare(0, prefix.size(), prefix) == 0 &&
      (real.size() == prefix.size() || real[prefix.size()] == '/')) {
    pos = prefix.size();
  }
  while (pos < real.size()) {
    std::string::size_type next = real.find('/', pos + 1);
    if (next == std::string::npos) next = real.size();
    const std::string part = real.substr(0, next);
    pos = next;
    if (part.empty() || part.back() == '/') continue;
    if (part.size() >= 2 && part.compare(part.size() - 2, 2, "/.") == 0) continue;
    MakeDirectory(part);
  }
}

// Creates a new empty file that must not exist yet; never follows a symlink.
void MakeEmptyFile(const std::string& path) {
  const mode_t mode = IsWorldWritableDir(ParentOf(path)) ? 0600 : 0644;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) ThrowErrno(path, errno);
  ::close(fd);
}

// Removes a file, a symlink or an empty directory (never what a symlink points to).
void RemoveEntry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) ThrowErrno(path, errno);
  const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0) ThrowErrno(path, errno);
}

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A temporary file beside the target, created exclusively (mode 0600) so nobody else can have
// placed or opened it.
int CreateTemporary(const std::string& target, std::string* tempPath) {
  const std::string directory = ParentOf(target);
  const std::string::size_type slash = target.find_last_of('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = directory + "/." + name + ".tmpXXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd >= 0) *tempPath = buffer.data();
  return fd;
}

// Where a replacement goes: through a symlink only when it lies in a directory that only
// privileged users can change.
std::string ReplacementTarget(const std::string& real, struct stat* old, bool* exists) {
  *exists = ::lstat(real.c_str(), old) == 0;
  if (*exists && S_ISLNK(old->st_mode) && !IsWorldWritableDir(ParentOf(real))) {
    char* resolved = ::realpath(real.c_str(), nullptr);
    if (resolved != nullptr) {
      std::string target = resolved;
      std::free(resolved);
      *exists = ::lstat(target.c_str(), old) == 0;
      return target;
    }
  }
  return real;
}

// Copies a regular file's bytes into a new temporary file beside the target and renames it over
// the target, so a reader never sees half a copy and a power cut keeps the old target.
void CopyRegularFile(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) ThrowErrno(source, errno);
  struct stat sourceStat;
  if (::fstat(in, &sourceStat) != 0) {
    const int error = errno;
    ::close(in);
    ThrowErrno(source, error);
  }
  std::string temp;
  const int out = CreateTemporary(target, &temp);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    ThrowErrno(target, error);
  }
  int error = 0;
  char buffer[65536];
  while (error == 0) {
    const ssize_t got = ::read(in, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    if (!FileUtil::WriteAll(out, buffer, static_cast<std::size_t>(got))) error = errno;
  }
  ::close(in);
  if (error == 0 && ::fchmod(out, sourceStat.st_mode & 07777) != 0) error = errno;
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    ThrowErrno(target, error);
  }
  SyncDirectory(ParentOf(target));
}

std::string Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

FileUtil::FileUtil() = default;

FileUtil::~FileUtil() = default;

std::string FileUtil::Created(const std::string& path) {
  CreateDirectories(path, true);
  return path;
}

// ---- Data home and fixed installation directories ----

std::string FileUtil::GetDataHomeDir() {
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    if (!data_home_.empty()) return data_home_;
  }
  // Read before taking the lock: the settings store may log while it is being created, and its
  // log lines ask the log-write switch under this same lock from whatever thread writes them.
  const std::string sdcard = LoggerSettingXmlManager::GetInstance()->GetSdcardPath();
  Poco::Mutex::ScopedLock lock(mutex_);
  if (!data_home_.empty()) return data_home_;
  std::string home = RootPath::Apply(sdcard + "/" + kHomeWord);
  if (!write_test_done_) {
    write_test_done_ = true;
    if (!WriteTest(home)) home = RootPath::Apply("/tmp/" + kHomeWord);
  }
  data_home_ = home;
  return data_home_;
}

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

std::string FileUtil::GetCustomSettingXmlDir() { return RootPath::Apply(kVarHome + "/SettingXML"); }

std::string FileUtil::GetLoggerSettingCustomPath() {
  return GetCustomSettingXmlDir() + "/LoggerSettingCustom.xml";
}

std::string FileUtil::GetDeviceXmlDir() { return RootPath::Apply(kInstallHome + "/DeviceXML"); }

std::string FileUtil::GetLoggerWebDir() { return RootPath::Apply(kInstallHome + "/LoggerWeb"); }

std::string FileUtil::GetMeasurementIdNameSettingPath() {
  std::string name = "MeasurementIdNameSetting_ja.csv";
  if (SystemSettingXmlManager::GetInstance()->GetLocale() == "en-us")
    name = "MeasurementIdNameSetting_en-us.csv";
  std::string path = GetLoggerWebDir() + "/" + name;
  if (!Exists(path)) path = GetDeviceXmlDir() + "/" + "MeasurementIdNameSetting.csv";
  LoggerLog::V(kTag, "MeasurementIdNameSetting.csv path:" + Shown(path));
  return path;
}

std::string FileUtil::GetVrmSettingPath() {
  return RootPath::Apply("/usr/local/etc/" + kVrmWord + "/VrmSetting.xml");
}

// ---- Function directories under /var/local/kestahome ----

std::string FileUtil::GetVarDatabaseDir() { return RootPath::Apply(kVarHome + "/Database"); }

std::string FileUtil::GetSummaryBackupDbDir() { return Created(GetVarDatabaseDir() + "/Summary"); }

std::string FileUtil::GetSummaryFunctionDir() {
  return Created(RootPath::Apply(kVarHome + "/function/summary"));
}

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
  return Created(RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetEMSSchedulePath()));
}

std::string FileUtil::GetEmsSchedulePath() { return GetEmsScheduleDir() + "/EMSSchedule.csv"; }

std::string FileUtil::GetExecScheduleDir() {
  return Created(RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetExecSchedulePath()));
}

std::string FileUtil::GetExecEmsSchedulePath() {
  return GetExecScheduleDir() + "/ExecEmsSchedule.csv";
}

std::string FileUtil::GetUpdateScheduleCommandDir() {
  return Created(
      RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetGetUpdateScheduleCommandPath()));
}

std::string FileUtil::GetUpdateScheduleCsvPath() {
  return GetUpdateScheduleCommandDir() + "/GetUpdateSchedule.csv";
}

std::string FileUtil::GetFixedScheduleCommandDir() {
  return Created(
      RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetGetFixedScheduleCommandPath()));
}

std::string FileUtil::GetFixedScheduleCsvPath() {
  return GetFixedScheduleCommandDir() + "/GetFixedSchedule.csv";
}

std::string FileUtil::GetFcrSettingsDir() {
  return Created(RootPath::Apply(
      LoggerSettingXmlManager::GetInstance()->GetFrequencyContainmentReserveSettingsPath()));
}

std::string FileUtil::GetFcrChangeSettingsPath() {
  return GetFcrSettingsDir() + "/FCRChangeSettings.csv";
}

std::string FileUtil::GetChargeDischargeInstructionsDir() {
  return Created(RootPath::Apply(
      LoggerSettingXmlManager::GetInstance()->GetBatteryModeChargeDischargeInstructionsPath()));
}

std::string FileUtil::GetChargeDischargeInstructionsPath() {
  return GetChargeDischargeInstructionsDir() + "/ChargeDischargeInstructions.csv";
}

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

std::string FileUtil::GetOutputControlHistoryDbDir() {
  return Created(GetOutputControlHistoryDbDir2());
}

std::string FileUtil::GetOutputControlHistoryDbDir2() {
  return GetDatabaseDir() + "/OutputControlHistory";
}

std::string FileUtil::GetOvgrRprHistoryDbDir() {
  return Created(GetDatabaseDir() + "/OvgrRprHistory");
}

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

std::string FileUtil::GetLoggerLogPath() { return GetLogDir() + "/" + "Logger.log"; }

std::string FileUtil::GetOutputScheduleLogDir() { return GetLogDir() + "/OutputScheduleLog"; }

std::string FileUtil::GetOutputScheduleLogPath() {
  return GetOutputScheduleLogDir() + "/" + "OutputSchedule_velkd.log";
}

std::string FileUtil::GetTmpLogDir() { return RootPath::Apply("/tmp/velklogger/log"); }

// ---- State and marker files ----

std::string FileUtil::GetCloudCooperationDir() {
  return Created(RootPath::Apply("/mnt/system/become_cloud_cooperation"));
}

std::string FileUtil::GetCloudCooperationStatePath() { return GetCloudCooperationDir() + "/state"; }

std::string FileUtil::GetTmpDir() { return Created(RootPath::Apply("/tmp")); }

std::string FileUtil::GetWatchdogStopPath() { return GetTmpDir() + "/watchdog_stop"; }

std::string FileUtil::GetEditEndCheckDir() {
  return Created(RootPath::Apply("/mnt/system/edit_end_check"));
}

std::string FileUtil::GetEditEndCheckPath() { return GetEditEndCheckDir() + "/velkl"; }

bool FileUtil::IsSdcardWritable() {
  const std::string sdcard = LoggerSettingXmlManager::GetInstance()->GetSdcardPath();
  return WriteTest(RootPath::Apply(sdcard + "/" + kHomeWord));
}

// ---- File operations ----

bool FileUtil::Exists(const std::string& path) {
  if (path.empty()) return false;
  try {
    return Poco::File(RootPath::Apply(path)).exists();
  } catch (const Poco::Exception&) {
    return false;
  }
}

bool FileUtil::CreateFile(const std::string& path) {
  const std::string real = RootPath::Apply(path);
  try {
    struct stat st;
    if (::lstat(real.c_str(), &st) == 0) RemoveEntry(real);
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
    if (real.empty()) throw Poco::FileNotFoundException("empty path");
    if (recursive) {
      MakeDirectories(real);
      return Exists(real);
    }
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
    Poco::File(real).list(names);
  } catch (const Poco::Exception&) {
    names.clear();
  }
  return names;
}

std::vector<std::string> FileUtil::ListFilesContaining(const std::string& directory,
                                                       const std::string& part) {
  std::vector<std::string> names = ListDirectory(directory);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&part](const std::string& name) {
                               return name.find(part) == std::string::npos;
                             }),
              names.end());
  std::sort(names.begin(), names.end());
  return names;
}

bool FileUtil::DeleteAllFiles(const std::string& directory) {
  const std::string real = RootPath::Apply(directory);
  for (const std::string& name : ListDirectory(real)) {
    if (!DeleteFile(real + "/" + name, true)) return false;
  }
  return true;
}

bool FileUtil::CopyFile(const std::string& source, const std::string& target) {
  const std::string realSource = RootPath::Apply(source);
  const std::string realTarget = RootPath::Apply(target);
  if (!Exists(realSource)) {
    LoggerLog::E(kTag, "copy src file not exist. src:[" + Shown(realSource) + "] dest[" +
                           Shown(realTarget) + "]");
    return false;
  }
  try {
    Poco::File sourceFile(realSource);
    if (sourceFile.isDirectory()) {
      sourceFile.copyTo(realTarget);
    } else {
      std::string destination = realTarget;
      struct stat st;
      if (::stat(realTarget.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        destination = realTarget + "/" + Poco::Path(realSource).getFileName();
      }
      bool exists = false;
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
  if (names.empty()) return false;
  for (const std::string& name : names) {
    CopyFile(realSource + "/" + name, targetDirectory);
  }
  return true;
}

std::string FileUtil::GetLastModifiedText(const std::string& path) {
  if (!Exists(path)) return std::string();
  try {
    const Poco::Timestamp modified = Poco::File(RootPath::Apply(path)).getLastModified();
    return Poco::DateTimeFormatter::format(modified, "%Y%m%d%H%M%S");
  } catch (const Poco::Exception&) {
    return std::string();
  }
}

std::string FileUtil::GetFileName(const std::string& path) {
  if (path.empty()) return std::string();
  try {
    return Poco::Path(path, Poco::Path::PATH_UNIX).getFileName();
  } catch (const Poco::Exception&) {
    return std::string();
  }
}

std::string FileUtil::GetParentDirectory(const std::string& path) {
  try {
    return Poco::Path(path, Poco::Path::PATH_UNIX).parent().toString(Poco::Path::PATH_UNIX);
  } catch (const Poco::Exception&) {
    return std::string();
  }
}

uint32_t FileUtil::GetFileSize(const std::string& path) {
  const std::string real = RootPath::Apply(path);
  try {
    return static_cast<uint32_t>(Poco::File(real).getSize());
  } catch (const Poco::Exception& e) {
    ReportFileError();
    LoggerLog::E(kTag, "Get fail size fail. file:[" + Shown(real) + "] [" +
                           ShownText(e.displayText()) + "]");
    return 0;
  }
}

bool FileUtil::CanRead(const std::string& path) {
  const std::string real = RootPath::Apply(path);
  try {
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
  return CanWrite(real) == writable;
}

bool FileUtil::WriteTest(const std::string& directory) {
  const std::string real = RootPath::Apply(directory);
  if (!CreateDirectories(real, true)) return false;
  const std::string probe = real + "/write_test";
  try {
    struct stat st;
    if (::lstat(probe.c_str(), &st) == 0) RemoveEntry(probe);
    MakeEmptyFile(probe);
    RemoveEntry(probe);
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

bool FileUtil::WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool FileUtil::ReplaceFileContent(const std::string& path, const std::string& content,
                                  std::string* error, bool* openFailed) {
  if (openFailed != nullptr) *openFailed = false;
  auto fail = [error](const std::string& what, int code) {
    if (error != nullptr) *error = what + ": " + std::strerror(code);
    return false;
  };
  if (path.empty()) {
    if (openFailed != nullptr) *openFailed = true;
    return fail("empty path", ENOENT);
  }
  struct stat old;
  bool exists = false;
  const std::string target = ReplacementTarget(RootPath::Apply(path), &old, &exists);
  if (exists && S_ISDIR(old.st_mode)) {
    if (openFailed != nullptr) *openFailed = true;
    return fail("target is a directory", EISDIR);
  }

  std::string temp;
  const int fd = CreateTemporary(target, &temp);
  if (fd < 0) {
    if (openFailed != nullptr) *openFailed = true;
    return fail("create temporary file", errno);
  }
  // In a shared directory the file is ours alone, whatever was there before; elsewhere it keeps
  // the mode and owner of the file it replaces.
  const bool shared = IsWorldWritableDir(ParentOf(target));
  const bool keepOld = exists && S_ISREG(old.st_mode) && !shared;
  const mode_t mode = keepOld ? (old.st_mode & 07777) : (shared ? 0600 : 0644);

  const char* step = nullptr;
  int code = 0;
  if (!WriteAll(fd, content.data(), content.size())) {
    step = "write";
  } else if (::fchmod(fd, mode) != 0) {
    step = "set mode";
  } else if (::fsync(fd) != 0) {
    step = "sync";
  }
  if (step != nullptr) code = errno;
  if (step == nullptr && keepOld && ::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0)) {
    // Another program may write this file too; not being able to keep its owner is not fatal.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) code = 0;
  }
  if (::close(fd) != 0 && step == nullptr) {
    step = "close";
    code = errno;
  }
  if (step == nullptr && ::rename(temp.c_str(), target.c_str()) != 0) {
    step = "rename";
    code = errno;
  }
  if (step != nullptr) {
    ::unlink(temp.c_str());
    return fail(step, code);
  }
  SyncDirectory(ParentOf(target));
  return true;
}

// ---- Instance operations ----

bool FileUtil::WriteFile(const std::string& path, const std::string& text) {
  bool result = false;
  if (!path.empty()) {
    std::string error;
    bool openFailed = false;
    result = ReplaceFileContent(path, text, &error, &openFailed);
    if (!result) {
      if (openFailed) {
        LoggerLog::E(kTag, "[" + Shown(path) + "] fail null. not write.");
      } else {
        LoggerLog::E(kTag, "[" + Shown(path) + "] write failed. msg:" + ShownText(error));
      }
    }
  }
  LoggerLog::V(kTag, "write csv file[" + Shown(path) + "] result:" + Flag(result));
  return result;
}

bool FileUtil::MoveOldStatusLogDatabases() {
  const std::string directory = GetStatusLogDbDir();
  const std::vector<std::string> names = ListDirectory(directory);

  const std::string today = GetFileName(StatusLogDataBase::GetInstance()->GetTodayFilePath());
  if (today.size() < kStatusLogNameLength) {
    LoggerLog::E(kTag, "get timestamp file name short. " + std::to_string(today.size()));
    return false;
  }
  int32_t error = 0;
  const int32_t todayDate =
      StringUtil::ToInt(today.substr(kStatusLogDatePos, kStatusLogDateLength), &error);
  if (error != 0) {
    LoggerLog::E(kTag, "get timestamp failed. " + today);
    return false;
  }

  const std::string target = RootPath::Apply("/var/tmp/");
  bool result = true;
  for (const std::string& name : names) {
    error = 0;
    if (name.size() < kStatusLogNameLength ||
        name.compare(0, kStatusLogPrefix.size(), kStatusLogPrefix) != 0 ||
        name.compare(name.size() - kStatusLogSuffix.size(), kStatusLogSuffix.size(),
                     kStatusLogSuffix) != 0) {
      continue;
    }
    const int32_t date =
        StringUtil::ToInt(name.substr(kStatusLogDatePos, kStatusLogDateLength), &error);
    if (error != 0) {
      LoggerLog::E(kTag, "get target timestamp not db file. " + name);
      continue;
    }
    if (date > todayDate) {
      LoggerLog::V(kTag, "after current day file not move. " + name);
      continue;
    }
    const std::string from = directory + "/" + name;
    const std::string to = target + name;
    try {
      if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errno != EXDEV) ThrowErrno(to, errno);
        // Another file system: copy (never through a link planted in the shared target), then
        // remove the original.
        CopyRegularFile(from, to);
        RemoveEntry(from);
      }
    } catch (const Poco::Exception& e) {
      LoggerLog::E(kTag, "move failed. /var/tmp/" + name + " exp:" + ShownText(e.displayText()));
      result = false;
    }
  }
  return result;
}

void FileUtil::SetDbWriteEnable(bool enable) {
  LoggerLog::V(kTag, "SetDbWriteEnable:" + Flag(enable));
  Poco::Mutex::ScopedLock lock(mutex_);
  db_write_enabled_ = enable;
}

bool FileUtil::IsDbWriteEnable() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return db_write_enabled_;
}

void FileUtil::SetLogWriteEnable(bool enable) {
  LoggerLog::V(kTag, "SetLogWriteEnable:" + Flag(enable));
  Poco::Mutex::ScopedLock lock(mutex_);
  log_write_enabled_ = enable;
}

bool FileUtil::IsLogWriteEnable() {
  Poco::Mutex::ScopedLock lock(mutex_);
  return log_write_enabled_;
}

void FileUtil::ResetForTest() {
  Poco::Mutex::ScopedLock lock(mutex_);
  data_home_.clear();
  write_test_done_ = false;
  db_write_enabled_ = true;
  log_write_enabled_ = true;
}

}  // namespace velk
