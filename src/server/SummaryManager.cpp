/*
 * Closes the measuring period at each interval boundary: it has the devices' summaries stored,
 * keeps the output-control history and requests the upload. A timer drives DoSummary, which fills
 * gaps from a snapshot of the period's first samples, lets the channels summarise, then rotates
 * the snapshots. AddMeasurementData feeds the current snapshot, and a second timer writes it to a
 * file that StartSummary reads back after a restart. Locks are taken in the order summary,
 * snapshot, then state or file. StopSummary ends the summary timer, runs a closing summary and
 * stops the file writer last.
 */
#include "server/SummaryManager.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Thread.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/StringUtil.h"
#include "core/ThreadName.h"
#include "server/ServerSendManager.h"
#include "server/SummaryChannel.h"
#include "server/SummaryData.h"
#include "server/SummaryDevice.h"
#include "server/SummaryListener.h"
#include "settings/FunctionMode.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/VaildTimeManager.h"
#include "storage/OCHistoryDatabase.h"
#include "storage/SummaryBackupDatabase.h"
#include "storage/SummaryDatabase.h"

namespace velk {

VELK_SINGLETON_DEFINE(SummaryManager)

// Which restored values a summary can use: those of a device that has not sampled them itself
// (the device keys were collected before the snapshot was read, and tables only grow until
// their device is summarised).
struct SummaryRestoreFilter {
  // Sorted device names, and sorted "<name>\n<value id><branch>" of the values they hold.
  std::vector<std::string> names;
  std::vector<std::string> held;
  // False when device names repeat; `held` is then empty and Wanted goes by the name alone.
  bool use_held = true;

  bool Wanted(const std::string& physicalId, const std::string& tableKey) const {
    if (!std::binary_search(names.begin(), names.end(), physicalId)) return false;
    if (!use_held) return true;
    return !std::binary_search(held.begin(), held.end(), physicalId + '\n' + tableKey);
  }
};

namespace {
const char kTag[] = "SummMgr";
constexpr long kMinuteMs = 60000;
constexpr long kWriteIntervalMs = 500;
constexpr long kMaxSendWaitMs = 300000;
const char kDataPrefix[] = "measurement_data_";

std::vector<std::string> SplitFields(const std::string& line) {
  return StringUtil::SplitEvery(line, ',');
}

// What a snapshot value of these ids comes to: not a value (excluded, a counter without its
// sample time, or an id of no kind), a value the filter turns down, or a value to make.
enum class Verdict { kNotValue, kTurnedDown, kWanted };

// ParseSnapshot calls this on an entry's numbers and ParseLine on its text, so both paths reach
// the same verdict. Exclusions are matched on value id plus branch number.
Verdict Judge(const std::string& physicalId, const std::string& branchNo,
              const std::string& valueId, bool hasTime, const std::vector<std::string>& exclusion,
              const SummaryRestoreFilter* filter) {
  const std::string tableKey = valueId + branchNo;
  if (std::find(exclusion.begin(), exclusion.end(), tableKey) != exclusion.end()) {
    return Verdict::kNotValue;
  }
  // A counter needs the sample time for its difference: without one it is not restored.
  if (!hasTime && SummaryData::KindOf(valueId) == 4) return Verdict::kNotValue;
  if (!SummaryData::HasKindDigit(valueId)) return Verdict::kNotValue;
  if (filter && !filter->Wanted(physicalId, tableKey)) return Verdict::kTurnedDown;
  return Verdict::kWanted;
}

// Appends the value of one snapshot line to `list`, unless the line is malformed or excluded,
// and returns whether it was a value; a value the filter does not want is counted but not made.
bool ParseLine(const std::string& line, const std::vector<std::string>& exclusion,
               SummaryManager::DataList& list, const SummaryRestoreFilter* filter = nullptr) {
  // The fields are the joined id, physical id, branch number, value id, scale, unit, value, device
  // id and time, in the order BuildLine writes them.
  const auto f = SplitFields(line);
  if (f.size() < 9) return false;
  int scale = 0;
  int deviceId = 0;
  double value = 0.0;
  if (!Poco::NumberParser::tryParse(f[4], scale) || !Poco::NumberParser::tryParse(f[7], deviceId) ||
      !Poco::NumberParser::tryParseFloat(f[6], value)) {
    return false;
  }
  std::shared_ptr<TimeStamp> time;
  // A bad or empty time does not reject the line: the value goes on with a null time, for which
  // Judge then drops counters alone.
  try {
    time = TimeStamp::CreateFromDateTimeString(f[8]);
  } catch (const std::exception&) {
    time.reset();
  }
  if (time && !time->IsValid()) time.reset();
  const Verdict verdict = Judge(f[1], f[2], f[3], time != nullptr, exclusion, filter);
  if (verdict != Verdict::kWanted) return verdict == Verdict::kTurnedDown;
  auto data = SummaryData::Make(f[1], f[2], f[3], scale, f[5], nullptr, deviceId);
  data->AddSample(time, value);
  list.push_back(std::move(data));
  return true;
}

// The filter of the values the devices of `channels` could take from a restored snapshot.
SummaryRestoreFilter MakeRestoreFilter(
    const std::vector<std::shared_ptr<SummaryChannel>>& channels) {
  SummaryRestoreFilter filter;
  std::vector<std::shared_ptr<SummaryDevice>> devices;
  for (const auto& channel : channels) {
    for (auto& device : channel->GetDevices()) devices.push_back(std::move(device));
  }
  std::size_t values = 0;
  for (const auto& device : devices) values += device->GetValueCount();
  filter.names.reserve(devices.size());
  filter.held.reserve(values);
  for (const auto& device : devices) {
    filter.names.push_back(device->GetName());
    device->AppendValueKeys(filter.held);
  }
  std::sort(filter.names.begin(), filter.names.end());
  // Two devices of one name each take what they lack: only the names can filter then.
  filter.use_held =
      std::adjacent_find(filter.names.begin(), filter.names.end()) == filter.names.end();
  if (filter.use_held) {
    std::sort(filter.held.begin(), filter.held.end());
  } else {
    filter.held.clear();
  }
  return filter;
}

std::shared_ptr<TimeStamp> NextBoundary(int minutes) {
  return TimeStamp::NextIntervalBoundary(minutes, *TimeStamp::Now());
}

// The time of a measurement-data file name, or null when the name carries none.
std::shared_ptr<TimeStamp> TimeOfName(const std::string& name) {
  const std::string text = SummaryManager::GetTimeFromMeasurementDataName(name);
  if (text.size() != 14 || name.find(kDataPrefix) == std::string::npos) return nullptr;
  for (char c : text) {
    if (c < '0' || c > '9') return nullptr;
  }
  auto time = TimeStamp::CreateFromCompactString(text);
  // The round trip refuses digits that form no real time: if a day such as February 31 were
  // carried over into March, the text formatted back would differ.
  if (!time || !time->IsValid() || time->ToCompactString() != text) return nullptr;
  return time;
}
}  // namespace

SummaryManager::SummaryManager() = default;

SummaryManager::~SummaryManager() {
  // Both stops wait for a running callback, since the callbacks use members that are destroyed
  // after this.
  if (summary_timer_) summary_timer_->stop();
  if (write_timer_) write_timer_->stop();
}

// Milliseconds to the next multiple of `minutes` within the hour. At 12:07:30.250 with 5 minutes
// it is (5 - 2) * 60000 - 30000 - 250 = 149750, which lands on 12:10:00. Exactly on a boundary it
// is a whole interval, not 0, so the result stays positive.
long SummaryManager::GetNextSummaryDelayMs(int minutes) {
  if (minutes <= 0) minutes = 5;
  const Poco::DateTime now = TimeStamp::Now()->GetDateTime();
  return (minutes - (now.minute() % minutes)) * kMinuteMs - now.second() * 1000L -
         now.millisecond();
}

// Fired at 12:09:59.900 for 12:10 with 5 minutes, the plain delay is 100 ms and leads back to
// 12:10, so 300000 is added. A firing shortly after 12:10 already aims at 12:15 and gets no
// addition.
long SummaryManager::GetDelayAfterSummary(const TimeStamp& boundary, int minutes) {
  if (minutes <= 0) minutes = 5;
  long delay = GetNextSummaryDelayMs(minutes);
  // Fired just before its boundary: the next boundary on the clock is the one just
  // summarised, so wait for the one after it.
  if (*RoundToMinute(*TimeStamp::NowPlusMs(delay)) <= boundary) delay += minutes * kMinuteMs;
  return delay;
}

// Snaps a slightly early or late firing to its minute: 12:09:45 moves forward 15 seconds and
// 12:10:29 back 29, both to 12:10, while 12:10:30 goes to 12:11.
std::shared_ptr<TimeStamp> SummaryManager::RoundToMinute(const TimeStamp& now) {
  auto boundary = std::make_shared<TimeStamp>(now);
  const Poco::DateTime fields = boundary->GetDateTime();
  boundary->Add(Poco::Timespan::SECONDS,
                fields.second() < 30 ? -fields.second() : 60 - fields.second());
  return boundary;
}

long SummaryManager::GetSummarySendWaitMs() {
  return GetSummarySendWaitMs(SystemSettingXmlManager::GetInstance()->GetSerial());
}

// Spreads the uploads by the group of the serial's last character. With groups "01", "23", "45",
// base string "01", a base of 60000 ms and a step of 10000 ms, a serial ending in 4 is in group 3
// and the base in group 1: 60000 + (3 - 1) * 10000 = 80000. The result is held within 0 to 300000.
long SummaryManager::GetSummarySendWaitMs(const std::string& serial) {
  auto* logger = LoggerSettingXmlManager::GetInstance();
  const std::string base = logger->GetSummaryGroupBaseString();
  const std::vector<std::string> groups = logger->GetSummaryGroup();
  const long baseMs = static_cast<long>(logger->GetAfterSummaryCloudSendInterval());
  const long groupMs = static_cast<long>(logger->GetSummaryGroupInterval());
  auto indexOf = [&groups](const std::string& part) {
    if (part.empty()) return 0L;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i].find(part) != std::string::npos) return static_cast<long>(i) + 1;
    }
    return 0L;
  };
  // An empty serial has no last character: it stays in no group and waits the base alone.
  long no = serial.empty() ? 0 : indexOf(serial.substr(serial.size() - 1));
  long baseNo = indexOf(base);
  // Whichever side was not found takes the other's number: the difference becomes 0 and the wait
  // is the base alone.
  if (no == 0) no = baseNo;
  if (baseNo == 0) baseNo = no;
  long wait = baseMs + (no - baseNo) * groupMs;
  VELK_LOG_V(kTag, "summary send wait time(ms):" + std::to_string(wait) +
                       " = base:" + std::to_string(baseMs) + " + (diff:" + std::to_string(groupMs) +
                       " * (no:" + std::to_string(no) + " - base_no:" + std::to_string(baseNo) +
                       "))");
  if (wait < 0) {
    wait = 0;
    VELK_LOG_V(kTag, "summary send wait adjust time(ms):" + std::to_string(wait));
  } else if (wait > kMaxSendWaitMs) {
    wait = kMaxSendWaitMs;
    VELK_LOG_V(kTag, "summary send wait adjust time(ms):" + std::to_string(wait));
  }
  return wait;
}

// Order matters here: the interval is stored first because SetMeasurementData reads it to pick the
// current period's file, and the snapshots are loaded before the timers start, so the first
// summary can restore from them.
void SummaryManager::StartSummary(int intervalMinutes) {
  SummaryDatabase::GetInstance()->RecoverDatabase();
  if (intervalMinutes <= 0) intervalMinutes = 5;
  long delay;
  {
    Poco::Mutex::ScopedLock lock(state_mutex_);
    interval_minutes_ = intervalMinutes;
    delay = GetNextSummaryDelayMs(intervalMinutes);
    send_count_max_ = LoggerSettingXmlManager::GetInstance()->GetSummaryCloudSendSummaryCount();
    if (send_count_max_ <= 0) send_count_max_ = 1;
  }
  VELK_LOG_D(kTag, "Snd summ cnt max:" + std::to_string(send_count_max_));
  const long wait = GetSummarySendWaitMs();
  VELK_LOG_D(kTag, "Snd summ cnt max:" + std::to_string(send_count_max_) +
                       " adjust ms:" + std::to_string(wait));
  ServerSendManager::GetInstance()->SetSummarySendWaitMs(wait);
  // Called without the state lock: it takes the snapshot lock, and DoSummary takes the state lock
  // while holding that one, so the reverse order here could deadlock.
  SetMeasurementData();
  Poco::Mutex::ScopedLock lock(state_mutex_);
  if (!summary_timer_) {
    summary_timer_ = std::make_unique<Poco::Timer>(delay, intervalMinutes * kMinuteMs);
    StartNamedTimer(
        *summary_timer_,
        Poco::TimerCallback<SummaryManager>(*this, &SummaryManager::SummaryTimerCallback),
        "summary");
  }
  if (!write_timer_) {
    write_timer_ = std::make_unique<Poco::Timer>(kWriteIntervalMs, kWriteIntervalMs);
    StartNamedTimer(*write_timer_,
                    Poco::TimerCallback<SummaryManager>(*this, &SummaryManager::WriteTimerCallback),
                    "summary-write");
    VELK_LOG_V(kTag, "write timer thread start.");
  }
}

void SummaryManager::StopSummary(bool outage) {
  std::unique_ptr<Poco::Timer> timer;
  {
    Poco::Mutex::ScopedLock lock(state_mutex_);
    // Moved out under the lock but stopped outside it: the callback being waited for takes the
    // state lock itself, for instance in GetSummaryInterval.
    timer = std::move(summary_timer_);
  }
  // Poco's stop waits for a running callback, which holds the summary mutex for its whole run;
  // once it returns no summary of the timer can start again.
  if (timer) timer->stop();
  timer.reset();
  {
    Poco::Mutex::ScopedLock lock(summary_mutex_);
    FinalSummary(outage);
  }
  std::unique_ptr<Poco::Timer> writer;
  {
    Poco::Mutex::ScopedLock lock(state_mutex_);
    writer = std::move(write_timer_);
  }
  if (writer) {
    VELK_LOG_D(kTag, "StopSummary");
    writer->stop();
    VELK_LOG_V(kTag, "write timer thread stop.");
  }
}

// Closes the unfinished period under its coming boundary: a stop at 12:07 with 5 minutes
// summarises as 12:10. The channel list is emptied at the end, so a second stop writes nothing.
// The caller holds the summary lock.
void SummaryManager::FinalSummary(bool outage) {
  if (GetChannels().empty()) return;
  LoggerLog::I(kTag, "Stop summ.");
  const auto time = NextBoundary(GetSummaryInterval());
  if (outage) {
    DoOutageSummary(time);
  } else {
    DoSummary(time, true, false);
  }
  Poco::Mutex::ScopedLock lock(state_mutex_);
  channels_.clear();
}

// The short path for an outage: the channels summarise between the backup database's begin and
// end, with no restore, history or upload request. The snapshots are not rotated either, so the
// period's file stays for SetMeasurementData at the next start.
void SummaryManager::DoOutageSummary(const std::shared_ptr<TimeStamp>& time) {
  LoggerLog::I(kTag, "Start Summ outage [" + time->ToString() + "]");
  auto* backup = SummaryBackupDatabase::GetInstance();
  backup->BeginSummary(*time);
  for (const auto& channel : GetChannels()) channel->SummarizeAt(time);
  backup->EndSumm(*time, true);
  LoggerLog::I(kTag, "End Summ outage");
}

bool SummaryManager::IsRunning() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  return summary_timer_ != nullptr;
}

void SummaryManager::AddChannel(const std::shared_ptr<SummaryChannel>& channel) {
  if (!channel) return;
  Poco::Mutex::ScopedLock lock(state_mutex_);
  channels_.push_back(channel);
}

void SummaryManager::RemoveChannels(const std::vector<std::shared_ptr<SummaryChannel>>& channels) {
  if (channels.empty()) return;
  Poco::Mutex::ScopedLock lock(state_mutex_);
  channels_.erase(std::remove_if(channels_.begin(), channels_.end(),
                                 [&channels](const std::shared_ptr<SummaryChannel>& channel) {
                                   return std::find(channels.begin(), channels.end(), channel) !=
                                          channels.end();
                                 }),
                  channels_.end());
}

// Returns a copy, so a summary can walk the channels without holding the state lock while others
// add or remove some.
std::vector<std::shared_ptr<SummaryChannel>> SummaryManager::GetChannels() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  return channels_;
}

int SummaryManager::GetSummaryInterval() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  return interval_minutes_;
}

unsigned int SummaryManager::GetSendCounter() {
  Poco::Mutex::ScopedLock lock(state_mutex_);
  return send_counter_;
}

// Holds the summary lock from the boundary test to the restart, so StopSummary's closing summary
// cannot overlap a timed one. After an exception the restart is skipped and the timer goes on with
// its last interval.
void SummaryManager::SummaryTimerCallback(Poco::Timer& timer) {
  try {
    Poco::Mutex::ScopedLock lock(summary_mutex_);
    const auto boundary = RoundToMinute(*TimeStamp::Now());
    // A firing that lands on a boundary already summarised (an early firing realigned to the
    // same minute) must not write or request that period again.
    if (!last_summary_time_ || *last_summary_time_ != *boundary) {
      // Recorded before the work, so a summary that throws is not run again for the same boundary.
      last_summary_time_ = boundary;
      DoSummary(boundary, false, true);
#ifdef M_ARENA_MAX
      // A summary and its database write briefly hold every device's rows; the pages they
      // used go back to the system, so the daemon's memory stays flat between summaries.
      malloc_trim(0);
#endif
    }
    const long delay = GetDelayAfterSummary(*boundary, GetSummaryInterval());
    // Poco's stop sets the periodic interval to 0 while it waits for this callback; restarting
    // then would bring the timer back to life.
    if (delay != 0 && timer.getPeriodicInterval() != 0) {
      timer.restart(delay);
      LoggerLog::I(kTag, "Set next time [" + std::to_string(delay) + "]");
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "SummaryTimerCallback fail." + e.displayText());
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("SummaryTimerCallback fail.") + e.what());
  }
}

// Closes the period ending at `time`. The timer passes `sendNeeded`; a stop passes `waitForSend`
// instead, which waits for a running upload and is also handed to the databases' end calls.
void SummaryManager::DoSummary(const std::shared_ptr<TimeStamp>& time, bool waitForSend,
                               bool sendNeeded) {
  LoggerLog::I(kTag, "Start Summ [" + time->Format(TimeStamp::kDateTimePattern) + "] snd_need[" +
                         (sendNeeded ? "1" : "0") + "]");
  bool firstRun;
  {
    Poco::Mutex::ScopedLock lock(state_mutex_);
    firstRun = first_run_;
  }
  if (waitForSend) {
    // Bounded: a stop never hangs on an upload that does not end.
    for (int i = 0; i < 60 && ServerSendManager::GetInstance()->IsSummarySending(); ++i) {
      Poco::Thread::sleep(1000);
    }
  }
  const int interval = GetSummaryInterval();
  auto next = NextBoundary(interval);
  auto periodStart = std::make_shared<TimeStamp>(*next);
  // From the next boundary, two intervals back is the start of the period that just ended: shortly
  // after 12:10 with 5 minutes, 12:15 less 10 minutes gives 12:05.
  periodStart->Add(Poco::Timespan::MINUTES, -2 * interval);
  auto* store = SummaryDatabase::GetInstance();
  store->InsertDbData();
  const auto channels = GetChannels();
  // Collected before the snapshot lock: a device's lock is never taken under it.
  const SummaryRestoreFilter filter = MakeRestoreFilter(channels);
  DataList restore;
  {
    Poco::Mutex::ScopedLock lock(snapshot_mutex_);
    // When the store reports no data from the period's start on, the previous snapshot is
    // summarised under its own end time before the current period.
    if (!store->IsSummaryDataFromTime(*periodStart) && !previous_map_.Empty() && previous_end_) {
      VELK_LOG_V(kTag, "get old measurement data." + std::to_string(previous_map_.Size()));
      // Parsed without a filter: these values belong to an earlier period, so they are needed even
      // when a device has sampled the same ids since.
      const DataList old = ParseSnapshot(previous_map_, {});
      for (const auto& channel : channels) {
        VELK_LOG_V(kTag, "DoSummary time:" + previous_end_->ToString() +
                             " cnt:" + std::to_string(previous_map_.Size()));
        channel->Summarize(previous_end_, old);
      }
    }
    std::vector<std::string> exclusion;
    // The first summary after a start may meet keys the store already has for the current time;
    // they are excluded, so no restored value is made for them. If the lookup fails, nothing is
    // excluded.
    if (firstRun) {
      {
        Poco::Mutex::ScopedLock stateLock(state_mutex_);
        first_run_ = false;
      }
      auto now = TimeStamp::CreateFromDateTimeString(
          TimeStamp::Now()->Format(TimeStamp::kDateTimePattern));
      if (!store->GetSummaryDataMapKeyFromDate(*now, exclusion)) exclusion.clear();
    }
    restore = ParseSnapshot(current_map_, exclusion, &filter);
  }
  store->BeginSummary(*time);
  for (const auto& channel : channels) {
    // Restored values must enter the device tables before SummarizeAt takes those tables, or they
    // would miss this period's rows.
    if (!restore.empty()) channel->BackupSummaryData(restore);
    channel->SummarizeAt(time);
  }
  store->EndSumm(*time, waitForSend);
  // The snapshots are rotated after the channels have summarised; until then a restart could still
  // read the period's samples back from its file.
  DeleteOldMeasurementData();

  const int mode = DaemonServices::Get().GetFuncMode();
  auto* history = OCHistoryDatabase::GetInstance();
  if (mode & FunctionMode::kSc) {
    history->BeginOutputControlHistoryData(*time);
    // In this mode the history is written just when the period began inside the valid measuring
    // time. Otherwise the gathered rates are cleared, so they do not count in the next period's
    // average.
    if (VaildTimeManager::GetInstance()->IsMeasurementValidTime(*periodStart)) {
      // A period without rate samples gets the listener's rate as its one sample, rounded to a
      // whole percent, so 99.6 becomes 100.
      if (history->GetRateCount() == 0) {
        VELK_LOG_V(kTag, "oc his no data.");
        const float rate = SummaryListener::Get().GetSelfConsumptionOutputRate();
        history->SetRate(static_cast<int32_t>(std::lround(rate)));
      }
      history->AddAverageRate(time);
      history->EndOutputControlHistoryData(*time, waitForSend);
    } else {
      VELK_LOG_V(kTag, "oc his not write.");
      history->ClearRate();
    }
  } else {
    history->BeginOutputControlHistoryData(*time);
    history->AddAverageRate(time);
    history->EndOutputControlHistoryData(*time, waitForSend);
  }

  VELK_LOG_D(kTag, std::string("Snd summ need:") + (sendNeeded ? "1" : "0") +
                       " cnt:" + std::to_string(GetSendCounter()));
  if (sendNeeded) {
    {
      Poco::Mutex::ScopedLock lock(state_mutex_);
      ++send_counter_;
    }
    CountSummaryAndRequestSend();
  }
  if (mode & FunctionMode::kOfs) {
    if (time->GetDateTime().minute() == 0) {
      VELK_LOG_V(kTag, "Request to send on the hour.");
      SummaryListener::Get().StartOfsHourlyUploads();
    }
  } else if (mode & FunctionMode::kSc) {
    CalendarCheck(*time, firstRun);
  }
  SummaryListener::Get().SummaryEnded(time);
  LoggerLog::I(kTag, "End Summ");
}

// Asks for the calendar at the first run and then once a day in the hour after midnight, Japan
// time. After a first run on the 3rd at 14:00, the summary at 00:00 on the 4th asks and stores
// that day, so the one at 00:05 does not. If no summary falls in that hour, the next midnight hour
// asks.
void SummaryManager::CalendarCheck(const TimeStamp& time, bool firstRun) {
  const Poco::DateTime day = time.GetJstDateTime();
  if (firstRun) {
    previous_date_time_ = day;
    SummaryListener::Get().RequestSelfConsumptionCalendar();
    return;
  }
  VELK_LOG_V(kTag, "now day : previous_date_time_[" + std::to_string(previous_date_time_.day()) +
                       "] date_time[" + std::to_string(day.day()) + "]");
  VELK_LOG_V(kTag, "now hour : date_time[" + std::to_string(day.hour()) + "]");
  if (previous_date_time_.day() != day.day() && day.hour() == 0) {
    VELK_LOG_V(kTag, "Change day : previous_date_time_[" +
                         std::to_string(previous_date_time_.day()) + "] date_time[" +
                         std::to_string(day.day()) + "]");
    SummaryListener::Get().RequestSelfConsumptionCalendar();
    previous_date_time_ = day;
  }
}

// DoSummary has already raised the counter. With a maximum of 2 the first summary leaves 1 and
// requests nothing; the second makes 2 % 2 == 0 and resets the counter. The request follows after
// the lock is released, so the send manager is not called under it.
void SummaryManager::CountSummaryAndRequestSend() {
  bool request = false;
  {
    Poco::Mutex::ScopedLock lock(state_mutex_);
    VELK_LOG_D(kTag, "Snd summ cnt:" + std::to_string(send_counter_));
    if (send_count_max_ > 0 && send_counter_ % static_cast<unsigned>(send_count_max_) == 0) {
      send_counter_ = 0;
      request = true;
    }
  }
  if (request) ServerSendManager::GetInstance()->RequestSendSummary();
}

// ---- Snapshot ----

namespace {
// At most this many entries wait in `recent`: each is compared on a lookup.
constexpr std::size_t kMaxRecentEntries = 32;

}  // namespace

// A key can sit in one of three places: the sorted entries, searched by bisection; the unsorted
// recent ones, compared one by one; and the lines kept as text or read from a file.
bool SummaryManager::Snapshot::Contains(const std::string& key) const {
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const std::pair<std::string, SnapshotEntry>& e,
                                      const std::string& k) { return e.first < k; });
  if (it != entries.end() && it->first == key) return true;
  for (const auto& added : recent) {
    if (added.first == key) return true;
  }
  return lines.count(key) != 0;
}

// The caller must have checked Contains, as a duplicate key is not detected here. New entries wait
// unsorted, so the long sorted list is rearranged when 32 have gathered or ForEach needs the
// order, not at each insert.
void SummaryManager::Snapshot::Insert(std::string key, const SnapshotEntry& entry) {
  if (recent.capacity() < kMaxRecentEntries) recent.reserve(kMaxRecentEntries);
  recent.emplace_back(std::move(key), entry);
  if (recent.size() >= kMaxRecentEntries) Merge();
}

// Const, yet it rearranges the snapshot, so readers need the snapshot lock too.
void SummaryManager::Snapshot::Merge() const {
  if (recent.empty()) return;
  const auto byKey = [](const std::pair<std::string, SnapshotEntry>& a,
                        const std::pair<std::string, SnapshotEntry>& b) {
    return a.first < b.first;
  };
  std::sort(recent.begin(), recent.end(), byKey);
  // Merged from the back into the room added at the end; keys are unique.
  std::size_t sorted = entries.size();
  std::size_t added = recent.size();
  entries.resize(sorted + added);
  std::size_t to = entries.size();
  // With entries a, c and a recent b, c moves to the last place, b goes before it, and the loop
  // ends with a already in place. The write position stays above the unread sorted entries, so
  // none is overwritten before it is moved.
  while (added > 0) {
    if (sorted > 0 && byKey(recent[added - 1], entries[sorted - 1])) {
      entries[--to] = std::move(entries[--sorted]);
    } else {
      entries[--to] = std::move(recent[--added]);
    }
  }
  recent.clear();
}

void SummaryManager::Snapshot::Clear() {
  // Swapping with an empty container gives the memory back; the rotation calls clear() instead to
  // keep it.
  Entries().swap(entries);
  recent.clear();
  lines.clear();
}

// Walks the sorted entries and the text lines side by side and hands them out in ascending key
// order: entry keys a, c and a line key b come as a, b, c. That order lets ToMap insert at the
// end.
template <typename TakeEntry, typename TakeLine>
void SummaryManager::Snapshot::ForEach(TakeEntry takeEntry, TakeLine takeLine) const {
  Merge();
  auto entry = entries.begin();
  auto read = lines.begin();
  while (entry != entries.end() || read != lines.end()) {
    if (read == lines.end() || (entry != entries.end() && entry->first < read->first)) {
      takeEntry(entry->first, entry->second);
      ++entry;
    } else {
      takeLine(read->first, read->second);
      ++read;
    }
  }
}

// The same string is refilled for each entry, so `take` must copy a line it wants to keep.
template <typename Take>
void SummaryManager::Snapshot::ForEachLine(Take take) const {
  std::string line;
  ForEach(
      [&](const std::string& key, const SnapshotEntry& entry) {
        BuildLine(key, entry, line);
        take(key, line);
      },
      take);
}

SummaryManager::SnapshotMap SummaryManager::Snapshot::ToMap() const {
  SnapshotMap map;
  ForEachLine([&map](const std::string& key, const std::string& line) {
    map.emplace_hint(map.end(), key, line);
  });
  return map;
}

// The key holds physical id, value id and branch number without separators; the two stored lengths
// cut it apart. With P1, A4 and 01 the key is P1A401, the lengths are 2 and 4, and the line starts
// P1A4,P1,01,A4. Without a time the last field is empty but keeps its comma.
void SummaryManager::BuildLine(const std::string& key, const SnapshotEntry& entry,
                               std::string& line) {
  char number[64];
  std::snprintf(number, sizeof(number), "%f", entry.value);
  line.assign(key, 0, entry.id_length);
  line += ',';
  line.append(key, 0, entry.physical_length);
  line += ',';
  line.append(key, entry.id_length, std::string::npos);
  line += ',';
  line.append(key, entry.physical_length, entry.id_length - entry.physical_length);
  line += ',';
  line += std::to_string(entry.scale);
  line += ',';
  if (entry.unit) line += *entry.unit;
  line += ',';
  line += number;
  line += ',';
  line += std::to_string(entry.device_id);
  line += ',';
  if (entry.has_time) {
    line += Poco::DateTimeFormatter::format(Poco::Timestamp(entry.time_us),
                                            TimeStamp::kDateTimePattern);
  }
}

namespace {
constexpr int64_t kMicrosPerMinute = 60000000;

// The wall-clock minute of an instant, counted from the epoch.
int64_t MinuteOf(int64_t us) { return us / kMicrosPerMinute - (us % kMicrosPerMinute < 0 ? 1 : 0); }
}  // namespace

// Relies on all instants of one clock minute sharing the same next boundary, so the text is reused
// until the minute or the interval changes. On a miss `text` is left untouched; AddMeasurementData
// passes it empty and takes empty as a miss.
void SummaryManager::BoundaryCache::Find(int interval, int64_t nowUs, std::string& text) const {
  // Below one minute the boundary's own warning is kept for every add.
  if (interval >= 1 && interval == interval_ && MinuteOf(nowUs) == minute_) text = text_;
}

void SummaryManager::BoundaryCache::Keep(int interval, int64_t nowUs, const std::string& text) {
  interval_ = interval;
  minute_ = MinuteOf(nowUs);
  text_ = text;
}

// Keeps a value's first sample of the period: once its key is in the snapshot, later samples
// return at the first test. For a new key the boundary is worked out with the lock released, then
// the key is tested again, because another thread may have added it in between.
void SummaryManager::AddMeasurementData(const std::string& physicalId, const std::string& branchNo,
                                        const std::string& valueId, double value, int scale,
                                        const std::string& unit, int deviceId,
                                        const std::shared_ptr<TimeStamp>& time) {
  std::string key;
  key.reserve(physicalId.size() + valueId.size() + branchNo.size());
  key += physicalId;
  key += valueId;
  key += branchNo;
  // The interval is read outside the snapshot lock, as it takes the state lock.
  const int interval = GetSummaryInterval();
  const int64_t nowUs = Clock::NowWallMicros();
  std::string boundary;
  {
    Poco::Mutex::ScopedLock lock(snapshot_mutex_);
    if (current_map_.Contains(key)) return;
    boundary_cache_.Find(interval, nowUs, boundary);
  }
  if (boundary.empty()) {
    boundary = TimeStamp::NextIntervalBoundary(interval, TimeStamp(Poco::Timestamp(nowUs)))
                   ->ToCompactString();
  }
  Poco::Mutex::ScopedLock lock(snapshot_mutex_);
  if (current_map_.Contains(key)) return;
  boundary_cache_.Keep(interval, nowUs, boundary);
  const std::size_t idLength = physicalId.size() + valueId.size();
  // The lengths are stored in one byte each, so physical id and value id together may have 255
  // characters: 200 + 55 fits, 200 + 56 goes to the text lines. The branch number is not counted,
  // being the rest of the key.
  if (idLength > UINT8_MAX) {
    // Such ids do not fit the compact entry: the line is kept as text.
    char number[64];
    std::snprintf(number, sizeof(number), "%f", value);
    current_map_.lines.emplace(
        key, physicalId + valueId + "," + physicalId + "," + branchNo + "," + valueId + "," +
                 std::to_string(scale) + "," + unit + "," + number + "," +
                 std::to_string(deviceId) + "," +
                 (time ? time->Format(TimeStamp::kDateTimePattern) : std::string()));
  } else {
    SnapshotEntry entry;
    entry.value = value;
    entry.scale = scale;
    entry.device_id = deviceId;
    // The entry points at the text inside units_, so a unit shared by many values is stored once
    // and must stay in the set while entries refer to it.
    entry.unit = &*units_.insert(unit).first;
    entry.id_length = static_cast<uint8_t>(idLength);
    entry.physical_length = static_cast<uint8_t>(physicalId.size());
    if (time) {
      entry.has_time = true;
      entry.time_us = time->GetTimestamp() ? time->GetTimestamp()->epochMicroseconds() : 0;
    }
    current_map_.Insert(std::move(key), entry);
  }
  pending_boundary_ = std::move(boundary);
  snapshot_dirty_ = true;
}

void SummaryManager::WriteMeasurementData() {
  std::unique_lock<Poco::Mutex> snapshotLock(snapshot_mutex_);
  // The file lock is taken before the snapshot lock goes, so a later text is never overwritten
  // by this one; the polling threads adding values wait only while the text is built.
  std::unique_lock<Poco::Mutex> fileLock(file_mutex_);
  std::string path;
  if (!TakeSnapshotTextLocked(path)) return;
  // From here the file lock alone protects snapshot_text_, which is why WriteSnapshotLocked also
  // takes that lock before the text is rebuilt.
  snapshotLock.unlock();
  WriteSnapshotFile(path, snapshot_text_);
}

void SummaryManager::WriteSnapshotLocked() {
  Poco::Mutex::ScopedLock lock(file_mutex_);
  std::string path;
  if (!TakeSnapshotTextLocked(path)) return;
  WriteSnapshotFile(path, snapshot_text_);
}

// Needs both the snapshot and the file lock. Returns false when nothing was added since the last
// call, so the half-second timer does not rewrite an unchanged file. The flag is cleared before
// the write, so a write that fails is tried again once another value is added.
bool SummaryManager::TakeSnapshotTextLocked(std::string& path) {
  if (!snapshot_dirty_) return false;
  snapshot_dirty_ = false;
  if (pending_boundary_.size() < 14) return false;
  path = FileUtil::GetInstance()->GetMeasurementDataCsvPath(pending_boundary_);
  // The buffer keeps its room from write to write: the text is about as long every time, and
  // a new block of that size at every write would scatter the heap.
  snapshot_text_.clear();
  snapshot_text_.reserve(current_map_.EntryCount() * 80);
  current_map_.ForEachLine([this](const std::string&, const std::string& line) {
    snapshot_text_ += line;
    snapshot_text_ += '\n';
  });
  return true;
}

void SummaryManager::WriteSnapshotFile(const std::string& path, const std::string& text) {
  try {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
      LoggerLog::E(kTag, "[" + path + "] fail opena failed. not write.");
      return;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // Tested after close, because buffered bytes may be written just then and a full disk would
    // show up no earlier.
    if (!out) {
      LoggerLog::E(kTag, "[" + path + "] fail null. not write.");
      return;
    }
    VELK_LOG_V(kTag, "[" + path + "] write success.");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, "[" + path + "] write failed. msg:" + e.what());
  }
}

void SummaryManager::WriteTimerCallback(Poco::Timer& /*timer*/) {
  try {
    WriteMeasurementData();
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("WriteTimerCallback fail.") + e.what());
  }
}

SummaryManager::SnapshotMap SummaryManager::ReadMeasurementDataFile(const std::string& time) {
  SnapshotMap map;
  const std::string path = FileUtil::GetInstance()->GetMeasurementDataCsvPath(time);
  std::string text;
  {
    Poco::Mutex::ScopedLock lock(file_mutex_);
    if (!FileUtil::Exists(path)) return map;
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const auto fields = SplitFields(line);
    if (fields.size() < 8) continue;
    // The joined id plus the branch number is the same key AddMeasurementData forms, so a value
    // read from the file counts as already sampled. If a key repeats, the later line wins.
    const std::string key = fields[0] + fields[2];
    VELK_LOG_V(kTag, "[" + key + "] " + line);
    map[key] = line;
  }
  return map;
}

// Cuts the 14 characters before a 4-character ending such as .csv. The prefix, 14 digits and that
// ending make 17 + 14 + 4 = 35 characters, so the cut starts at 35 - 18 = 17, right after the
// prefix. A name under 18 characters gives an empty text, which TimeOfName refuses.
std::string SummaryManager::GetTimeFromMeasurementDataName(const std::string& name) {
  std::string time;
  if (name.size() > 17) time = name.substr(name.size() - 18, 14);
  VELK_LOG_V(kTag, "GetTimeFromMeasurementDataName time:" + time + " path:" + name);
  return time;
}

SummaryManager::DataList SummaryManager::MeasurementDataParse(
    const SnapshotMap& map, const std::vector<std::string>& exclusion) {
  DataList list;
  for (const auto& entry : map) ParseLine(entry.second, exclusion, list);
  VELK_LOG_V(kTag, "MeasurementDataParse size:" + std::to_string(list.size()));
  return list;
}

// Returns the values the filter wants; `count` also includes those it turns down, so the log shows
// how many values the snapshot held.
SummaryManager::DataList SummaryManager::ParseSnapshot(const Snapshot& snapshot,
                                                       const std::vector<std::string>& exclusion,
                                                       const SummaryRestoreFilter* filter) {
  DataList list;
  std::size_t count = 0;
  std::string line;
  snapshot.ForEach(
      [&](const std::string& key, const SnapshotEntry& entry) {
        // A summary reads the whole snapshot and keeps only what a device lacks, so an entry
        // the filter turns down is judged on its numbers without making its line first.
        if (filter && EntryReadsBackAsIs(key, entry)) {
          const Verdict verdict =
              Judge(key.substr(0, entry.physical_length), key.substr(entry.id_length),
                    key.substr(entry.physical_length, entry.id_length - entry.physical_length),
                    entry.has_time, exclusion, filter);
          if (verdict == Verdict::kTurnedDown) ++count;
          if (verdict != Verdict::kWanted) return;
        }
        // A wanted entry still goes through its text, so it is restored just like one read from
        // the file, with six decimals.
        BuildLine(key, entry, line);
        if (ParseLine(line, exclusion, list, filter)) ++count;
      },
      [&](const std::string&, const std::string& read) {
        if (ParseLine(read, exclusion, list, filter)) ++count;
      });
  VELK_LOG_V(kTag, "MeasurementDataParse size:" + std::to_string(count));
  return list;
}

bool SummaryManager::EntryReadsBackAsIs(const std::string& key, const SnapshotEntry& entry) {
  // Ids or a unit holding a comma would shift the line's fields, a value that is not finite
  // prints as a word, and a time in the first second of 1970 reads back as none.
  return key.find(',') == std::string::npos &&
         !(entry.unit && entry.unit->find(',') != std::string::npos) &&
         std::isfinite(entry.value) && !(entry.has_time && entry.time_us < 1000000);
}

void SummaryManager::DeleteMeasurementFile(const std::string& path, const std::string& text) {
  Poco::Mutex::ScopedLock lock(file_mutex_);
  FileUtil::DeleteFile(path, false);
  VELK_LOG_V(kTag, text);
}

// Takes up the snapshot files of an earlier run. After a restart at 12:07 with 5 minutes, 12:10 is
// still open, so that file becomes the current snapshot, 12:05 the previous one, and 12:00 is
// deleted. After one at 12:22 the newest, 12:10, is past: it becomes the previous snapshot and the
// older ones are deleted.
void SummaryManager::SetMeasurementData() {
  const int interval = GetSummaryInterval();
  const std::string dir = FileUtil::GetInstance()->GetSummaryFunctionDir();
  auto names = FileUtil::ListFilesContaining(dir, "measurement_data");
  // Names that share the prefix and end in equally long digits sort like their times, so the
  // newest file comes first.
  std::sort(names.rbegin(), names.rend());
  for (const auto& name : names) {
    Poco::Mutex::ScopedLock lock(snapshot_mutex_);
    const auto time = TimeOfName(name);
    if (!time) {
      DeleteMeasurementFile(dir + "/" + name, "abnormal name file delete. " + dir + "/" + name);
      continue;
    }
    const std::string compact = time->ToCompactString();
    if (!current_end_) {
      current_end_ = NextBoundary(interval);
      if (*time == *current_end_) {
        current_map_.Clear();
        ++snapshot_generation_;
        current_map_.lines = ReadMeasurementDataFile(compact);
        VELK_LOG_V(kTag, "set measument data. file:" + name);
      } else {
        previous_map_.Clear();
        previous_map_.lines = ReadMeasurementDataFile(compact);
        previous_end_ = time;
        VELK_LOG_V(kTag, "set old measument data. file:" + name);
      }
    } else if (!previous_end_) {
      previous_map_.Clear();
      previous_map_.lines = ReadMeasurementDataFile(compact);
      previous_end_ = time;
      VELK_LOG_V(kTag, "set old measument data. file:" + name);
    } else {
      DeleteMeasurementFile(dir + "/" + name, "old file delete. " + dir + "/" + name);
    }
  }
  Poco::Mutex::ScopedLock lock(snapshot_mutex_);
  // Without a usable file the end is still set, because the first rotation hands it on as
  // previous_end_.
  if (!current_end_) current_end_ = NextBoundary(interval);
}

// Rotates the snapshots under one lock throughout, so a value added meanwhile lands wholly in the
// old or the new period. Afterwards the files of other periods are deleted.
void SummaryManager::DeleteOldMeasurementData() {
  const int interval = GetSummaryInterval();
  const std::string dir = FileUtil::GetInstance()->GetSummaryFunctionDir();
  Poco::Mutex::ScopedLock lock(snapshot_mutex_);
  // The file of the period that ends keeps every value added before the rotation.
  WriteSnapshotLocked();
  const std::size_t sampled = current_map_.EntryCount();
  // The two snapshots trade places, and the new current one keeps the room of the one it
  // replaces: the next period samples the same values, so no block is freed or made here.
  std::swap(previous_map_, current_map_);
  ++snapshot_generation_;
  // Passed on before current_end_ moves ahead, so the previous snapshot carries the end time under
  // which DoSummary may summarise it.
  previous_end_ = current_end_;
  current_map_.entries.clear();
  current_map_.recent.clear();
  current_map_.lines.clear();
  current_map_.entries.reserve(sampled);
  current_end_ = NextBoundary(interval);
  for (const auto& name : FileUtil::ListFilesContaining(dir, "measurement_data")) {
    const auto time = TimeOfName(name);
    const bool keep = time && ((current_end_ && *time == *current_end_) ||
                               (previous_end_ && *time == *previous_end_));
    if (!keep) DeleteMeasurementFile(dir + "/" + name, "old file delete. path:" + dir + "/" + name);
  }
}

SummaryManager::SnapshotMap SummaryManager::GetCurrentSnapshot() {
  Poco::Mutex::ScopedLock lock(snapshot_mutex_);
  return current_map_.ToMap();
}

SummaryManager::SnapshotMap SummaryManager::GetPreviousSnapshot() {
  Poco::Mutex::ScopedLock lock(snapshot_mutex_);
  return previous_map_.ToMap();
}

// The state lock is released before the snapshot lock is taken, since a summary takes these two in
// the other order. Timers, the interval and the collected units stay.
void SummaryManager::ResetForTest() {
  {
    Poco::Mutex::ScopedLock lock(state_mutex_);
    channels_.clear();
    send_counter_ = 0;
    send_count_max_ = 2;
    first_run_ = true;
    last_summary_time_.reset();
  }
  Poco::Mutex::ScopedLock lock(snapshot_mutex_);
  current_map_.Clear();
  ++snapshot_generation_;
  previous_map_.Clear();
  current_end_.reset();
  previous_end_.reset();
  pending_boundary_.clear();
  snapshot_dirty_ = false;
}

}  // namespace velk
