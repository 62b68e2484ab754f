#pragma once

#include <Poco/Mutex.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

class XmlDataGeneral;
class XmlDataGeneralValidTime;

// Answers whether a point in time lies in the hours of its month in which measurements count, and
// in which device errors are notified, as the general block of SystemSetting.xml declares them
// month by month. A month without a window admits every hour.
class VaildTimeManager {
  VELK_SINGLETON_DECLARE(VaildTimeManager)

 public:
  // The hours [start, end) of a day; a start not below the end admits no hour.
  struct Window {
    int16_t start = 0;
    int16_t end = 0;
  };
  // Index 0 is January; an empty entry means no window for that month.
  using MonthWindows = std::array<std::optional<Window>, 12>;

  virtual ~VaildTimeManager();
  VaildTimeManager(const VaildTimeManager&) = delete;
  VaildTimeManager& operator=(const VaildTimeManager&) = delete;

  // Takes the windows of a newly loaded general record: the first entry of each month in each
  // list; a month the record does not name has no window from now on. Null changes nothing.
  void Reload(const XmlDataGeneral* general);
  void Reload(const std::shared_ptr<const XmlDataGeneral>& general) { Reload(general.get()); }

  // Whether the time, in the board's local time zone, lies in the window of its own month.
  bool IsErrorValidTime(const TimeStamp& time);
  bool IsMeasurementValidTime(const TimeStamp& time);

  // Tests only: forgets every window.
  void ResetForTest();

 private:
  VaildTimeManager();

  static MonthWindows Select(
      const std::vector<std::shared_ptr<const XmlDataGeneralValidTime>>& list);
  bool IsInside(const MonthWindows& windows, const TimeStamp& time);

  MonthWindows error_windows_;
  MonthWindows measurement_windows_;
  Poco::Mutex mutex_;
};

}  // namespace velk
