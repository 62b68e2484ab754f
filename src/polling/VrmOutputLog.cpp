#include "polling/VrmOutputLog.h"

#include <Poco/Exception.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>

#include "core/FileUtil.h"
#include "core/GuardedRun.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/TimeStamp.h"
#include "devicedef/MeasurementValue.h"
#include "polling/ShowReceiveValue.h"
#include "settings/VrmSettingXmlManager.h"

namespace velk {
namespace {

const char kTag[] = "VrmOtLog";
const char kFilePattern[] = "log_([0-9]{14})\\_([0-9]{2})\\.csv";
constexpr mode_t kFileMode = 0644;

// snprintf into a string of whatever length the conversion needs ("%f" of a large real is long).
template <typename... Args>
std::string Printf(const char* format, Args... args) {
  char small[128];
  const int length = std::snprintf(small, sizeof(small), format, args...);
  if (length < 0) return std::string();
  if (static_cast<size_t>(length) < sizeof(small)) return std::string(small, length);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(&text[0], text.size(), format, args...);
  text.resize(static_cast<size_t>(length));
  return text;
}

// One CSV line: device id, value id, branch number, value, scale.
std::string CsvLine(const MeasurementValue& value, const MeasurementValue::VrmSnapshot& vrm) {
  return Printf("%d,%s,%s,%f,%d\n", vrm.device_id, value.GetValueId().c_str(),
                value.GetBranchNo().c_str(), vrm.value, vrm.scale);
}

}  // namespace

VELK_SINGLETON_DEFINE(VrmOutputLog)

VrmOutputLog::VrmOutputLog() : file_pattern_(kFilePattern) { ReadSettings(); }

VrmOutputLog::~VrmOutputLog() = default;

void VrmOutputLog::ReadSettings() {
  VrmSettingXmlManager* settings = VrmSettingXmlManager::GetInstance();
  folder_ = settings->GetLoggingDirectory();
  max_files_ = settings->GetMaxNumberOfLog();
}

void VrmOutputLog::ReloadForTest() {
  Poco::Mutex::ScopedLock lock(mutex_);
  ReadSettings();
  created_folder_ = false;
}

bool VrmOutputLog::PrepareFolder() {
  const std::string real = RootPath::Apply(folder_);
  if (!FileUtil::Exists(real)) {
    if (!FileUtil::CreateDirectories(real, true)) {
      LoggerLog::I(kTag, "VRM IF create directory failed." + folder_);
      return false;
    }
    created_folder_ = true;
  }
  if (!FileUtil::CanWrite(real)) {
    // A folder someone else made keeps the mode they gave it.
    if (!created_folder_ || !FileUtil::SetWritable(real, true)) {
      LoggerLog::I(kTag, "VRM IF directory No write permission." + folder_);
      return false;
    }
  }
  return true;
}

void VrmOutputLog::OutputLog() {
  Poco::Mutex::ScopedLock lock(mutex_);
  GuardedCall(
      [&] {
        if (!PrepareFolder()) return;

        ShowReceiveValue::DeviceMeasurementValueList values;
        ShowReceiveValue::GetVrmMeasurementValues(values);

        // Each VRM value is read whole, so a value the summary stores meanwhile is either in
        // this file or stays unwritten for a later one.
        std::string content;
        std::vector<std::pair<std::shared_ptr<MeasurementValue>, uint64_t>> pending;
        std::unordered_set<const MeasurementValue*> taken;
        for (const auto& pair : values) {
          if (!pair || !pair->GetValue()) continue;
          const std::shared_ptr<MeasurementValue>& value = pair->GetValue();
          const MeasurementValue::VrmSnapshot vrm = value->GetVrmSnapshot();
          if (vrm.device_id <= 0 || vrm.written) continue;
          if (!taken.insert(value.get()).second) continue;
          content += CsvLine(*value, vrm);
          pending.emplace_back(value, vrm.sequence);
        }
        if (pending.empty()) return;

        DeleteOldLogs();
        // Only values that reached a file count as written; the others go into the next one.
        if (!WriteLogFile(content)) return;
        for (const auto& entry : pending) entry.first->MarkVrmWritten(entry.second);
      },
      [](const std::string* text) {
        LoggerLog::E(kTag, "VRM IF output failed. [" +
                               (text != nullptr ? *text : std::string("unknown exception")) + "]");
      });
}

void VrmOutputLog::DeleteOldLogs() {
  std::vector<std::string> names = ListLogFiles();
  const long excess = static_cast<long>(names.size()) + 1 - max_files_;
  if (excess <= 0) return;
  // The names sort by time and sequence number.
  std::sort(names.begin(), names.end());
  for (long i = 0; i < excess; ++i) {
    const std::string path = folder_ + "/" + names[static_cast<size_t>(i)];
    if (FileUtil::DeleteFile(RootPath::Apply(path), false)) {
      VELK_LOG_D(kTag, "VRM IF log file delete.[" + path + "]");
    } else {
      VELK_LOG_D(kTag, "VRM IF log file delete failed.[" + path + "]");
    }
  }
}

std::vector<std::string> VrmOutputLog::ListLogFiles() {
  std::vector<std::string> names = FileUtil::ListDirectory(RootPath::Apply(folder_));
  names.erase(std::remove_if(names.begin(), names.end(),
                             [this](const std::string& name) {
                               return name.size() != kFileNameLength || !file_pattern_.match(name);
                             }),
              names.end());
  return names;
}

bool VrmOutputLog::WriteLogFile(const std::string& content) {
  const std::string stamp = TimeStamp().ToLocalCompactString();
  for (int sequence = 1; sequence <= kMaxSequence; ++sequence) {
    const std::string path = Printf("%s/log_%s_%02d.csv", folder_.c_str(), stamp.c_str(), sequence);
    const std::string real = RootPath::Apply(path);
    if (FileUtil::Exists(real)) continue;
    // Exclusive creation: a name taken since the test above moves on to the next number.
    const int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::string error;
    const bool written = FileUtil::WriteAll(fd, content.data(), content.size());
    if (!written) error = std::strerror(errno);
    if (::close(fd) != 0 && written) error = std::strerror(errno);
    if (!written || !error.empty()) {
      // A partial file would hand the VRM interface half a set of values.
      ::unlink(real.c_str());
      VELK_LOG_D(kTag, "VRM IF log file write failed.[" + path + "], message[" + error + "]");
      return false;
    }
    VELK_LOG_V(kTag, "VRM IF log file created.[" + path + "]");
    return true;
  }
  VELK_LOG_D(kTag, "VRM csv same file nn 00-99");
  return false;
}

}  // namespace velk
