#include "settings/VaildTimeManager.h"

#include <time.h>

#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataGeneral.h"
#include "settings/XmlDataGeneralValidTime.h"

namespace velk {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

// The local calendar fields of the instant; false when the C library cannot convert it.
bool ToLocal(const TimeStamp& time, struct tm* local) {
  const Poco::Timestamp* stamp = time.GetTimestamp();
  const int64_t micros = stamp ? stamp->epochMicroseconds() : 0;
  // Floor, so an instant just before a full second keeps its own second.
  int64_t seconds = micros / kMicrosPerSecond;
  if (micros % kMicrosPerSecond < 0) --seconds;
  const time_t epoch = static_cast<time_t>(seconds);
  return localtime_r(&epoch, local) != nullptr;
}

}  // namespace

VELK_SINGLETON_DEFINE(VaildTimeManager)

VaildTimeManager::VaildTimeManager() {
  Reload(SystemSettingXmlManager::GetInstance()->GetGeneral());
}

VaildTimeManager::~VaildTimeManager() = default;

VaildTimeManager::MonthWindows VaildTimeManager::Select(
    const std::vector<std::shared_ptr<const XmlDataGeneralValidTime>>& list) {
  MonthWindows windows;
  for (const auto& entry : list) {
    if (!entry || entry->month_ < 1 || entry->month_ > 12) continue;
    std::optional<Window>& window = windows[static_cast<size_t>(entry->month_ - 1)];
    // The first entry of a month counts.
    if (window) continue;
    window =
        Window{static_cast<int16_t>(entry->start_time_), static_cast<int16_t>(entry->end_time_)};
  }
  return windows;
}

void VaildTimeManager::Reload(const XmlDataGeneral* general) {
  if (general == nullptr) return;
  MonthWindows errorWindows = Select(general->error_valid_times_);
  MonthWindows measurementWindows = Select(general->measurement_valid_times_);
  Poco::Mutex::ScopedLock lock(mutex_);
  error_windows_ = errorWindows;
  measurement_windows_ = measurementWindows;
}

bool VaildTimeManager::IsInside(const MonthWindows& windows, const TimeStamp& time) {
  struct tm local = {};
  const bool converted = ToLocal(time, &local);
  Poco::Mutex::ScopedLock lock(mutex_);
  // An instant the C library cannot place in a month is judged by no window.
  if (!converted || local.tm_mon < 0 || local.tm_mon > 11) return true;
  const std::optional<Window>& window = windows[static_cast<size_t>(local.tm_mon)];
  if (!window) return true;
  return window->start <= local.tm_hour && local.tm_hour < window->end;
}

bool VaildTimeManager::IsErrorValidTime(const TimeStamp& time) {
  return IsInside(error_windows_, time);
}

bool VaildTimeManager::IsMeasurementValidTime(const TimeStamp& time) {
  return IsInside(measurement_windows_, time);
}

void VaildTimeManager::ResetForTest() {
  Poco::Mutex::ScopedLock lock(mutex_);
  error_windows_ = MonthWindows();
  measurement_windows_ = MonthWindows();
}

}  // namespace velk
