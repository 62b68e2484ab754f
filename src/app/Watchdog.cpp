#include "app/Watchdog.h"

#include <Poco/Path.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/SystemErrorManager.h"
#include "core/ThreadName.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {
namespace {

const char kTag[] = "Wdog";
// The stop file is created as the file utilities create a file, and its failure is logged the
// same way.
const char kFileUtilTag[] = "FlUtil";

std::string TouchCommandText(const std::string& path) { return "/usr/bin/touch \"" + path + "\""; }

// Sets the file's modification (and access) time to now, creating it empty when missing.
// Returns 0 or the errno of the failure; nothing in the path is interpreted.
int Touch(const std::string& realPath) {
  const int64_t micros = Clock::NowWallMicros();
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(micros / 1000000);
  times[0].tv_nsec = static_cast<long>((micros % 1000000) * 1000);
  times[1] = times[0];
  int fd = ::open(realPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    // A file we may not write may still be ours to touch.
    if (::utimensat(AT_FDCWD, realPath.c_str(), times, 0) == 0) return 0;
    return errno != 0 ? errno : EIO;
  }
  int result = 0;
  if (::futimens(fd, times) != 0) result = errno != 0 ? errno : EIO;
  ::close(fd);
  return result;
}

}  // namespace

Watchdog::Watchdog() = default;

Watchdog::~Watchdog() {
  if (timer_) timer_->stop();
}

void Watchdog::Start() {
  if (timer_) return;
  LoggerSettingXmlManager* settings = LoggerSettingXmlManager::GetInstance();
  const std::string path = settings->GetVelkoWatchdogFilePath();
  const std::string realPath = RootPath::Apply(path);
  try {
    FileUtil::CreateDirectories(Poco::Path(realPath).parent().toString(), true);
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Create directory fail. file:[" + path + "] [" + e.displayText() + "]");
  }
  const long interval = static_cast<long>(settings->GetWatchdogFileUpdateInterval()) * 1000;
  timer_.reset(new Poco::Timer(100, interval));
  StartNamedTimer(*timer_, Poco::TimerCallback<Watchdog>(*this, &Watchdog::OnTimer), "watchdog");
  VELK_LOG_V(kTag, "Set Wdog interval [" + std::to_string(interval) + "] file path[" + path + "]");
}

void Watchdog::Stop() {}

void Watchdog::OnTimer(Poco::Timer&) {
  try {
    const std::string path = LoggerSettingXmlManager::GetInstance()->GetVelkoWatchdogFilePath();
    const std::string command = TouchCommandText(path);
    LoggerLog::I(kTag, "command:" + command);
    const int status = Touch(RootPath::Apply(path));
    if (status != 0) {
      VELK_LOG_V(kTag, "status [" + std::to_string(status) + "] [" + command + "]");
    }
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("OnTimer failed. ") + e.what());
  } catch (...) {
    LoggerLog::E(kTag, "OnTimer failed.");
  }
}

void Watchdog::DeleteStopFile() {
  const std::string path = FileUtil::GetInstance()->GetWatchdogStopPath();
  if (FileUtil::Exists(path)) {
    VELK_LOG_V(kTag, "del file:" + RootPath::Strip(path));
    FileUtil::DeleteFile(path, false);
  }
}

bool Watchdog::CreateStopFile() {
  const std::string path = FileUtil::GetInstance()->GetWatchdogStopPath();
  VELK_LOG_V(kTag, "create file:" + RootPath::Strip(path));
  // In a world-writable directory: remove whatever is there, not recursively (a planted link
  // goes, its target stays; an empty directory goes as the file utilities remove it), then
  // create afresh without following links and without taking over a file that appeared
  // meanwhile.
  struct stat st {};
  int error = 0;
  if (::lstat(path.c_str(), &st) == 0) {
    const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (rc != 0) error = errno;
  }
  if (error == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    error = errno;
  }
  // Reported as the file utilities report a file they cannot create.
  SystemErrorManager::GetInstance()->DetectFileOperationError();
  LoggerLog::E(kFileUtilTag,
               "Create file. file:[" + RootPath::Strip(path) + "] [" + std::strerror(error) + "]");
  return false;
}

}  // namespace velk
