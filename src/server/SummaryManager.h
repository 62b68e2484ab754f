#pragma once

#include <Poco/DateTime.h>
#include <Poco/Mutex.h>
#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"

namespace velk {

class SummaryChannel;
class SummaryData;
struct SummaryRestoreFilter;

// Owns the wall-clock aligned summary timer: at every boundary of the summary interval
// (multiples of the interval past each full hour) it runs the summary of the period that ended,
// counts summaries and asks for their upload. Beside it, a 500 ms writer keeps the first sample
// of every value of the running period on disk, so that a period cut by a restart or an outage
// can still be summarised.
class SummaryManager {
  VELK_SINGLETON_DECLARE(SummaryManager)

 public:
  using SnapshotMap = std::map<std::string, std::string>;
  using DataList = std::vector<std::shared_ptr<SummaryData>>;

  virtual ~SummaryManager();

  // Puts backed-up day files back, then starts summarising every `intervalMinutes`, aligned to
  // the wall clock. A call while running keeps the running timers.
  void StartSummary(int intervalMinutes);
  // Stops the summary timer (a summary in progress finishes first), runs the final summary
  // (the outage summary into the backup store when `outage`), stops the write timer.
  void StopSummary(bool outage);
  bool IsRunning();
  // Registers a channel's summaries; null is ignored.
  void AddChannel(const std::shared_ptr<SummaryChannel>& channel);
  // Forgets the given channels (those of a logging run that was replaced); others stay.
  void RemoveChannels(const std::vector<std::shared_ptr<SummaryChannel>>& channels);
  std::vector<std::shared_ptr<SummaryChannel>> GetChannels();
  int GetSummaryInterval();

  // Milliseconds from the current time (velk::Clock) to the next boundary of `minutes`;
  // a full interval at an exact boundary.
  static long GetNextSummaryDelayMs(int minutes);
  // The wait after a summary labelled `boundary`: to the next boundary on the clock, or to the
  // one after it when the clock has not yet passed `boundary` (an early firing).
  static long GetDelayAfterSummary(const TimeStamp& boundary, int minutes);
  // The boundary a firing at `now` belongs to: `now` rounded to the nearest minute.
  static std::shared_ptr<TimeStamp> RoundToMinute(const TimeStamp& now);
  // The staggered pause before an upload, from the logger serial and the group settings.
  static long GetSummarySendWaitMs();
  static long GetSummarySendWaitMs(const std::string& serial);

  // One summary at `time`; see the class comment. Public for the timer and for tests.
  void DoSummary(const std::shared_ptr<TimeStamp>& time, bool waitForSend, bool sendNeeded);
  void CountSummaryAndRequestSend();
  unsigned int GetSendCounter();

  // ---- Snapshot of the running period ----
  // Keeps the first sample of a value in the running period; `time` may be null.
  // Once a value is in the snapshot it stays there until the snapshot is emptied, which
  // changes this number: a caller that added a value under one number need not add it again
  // until the number changed (read it before the call).
  uint64_t GetSnapshotGeneration() const { return snapshot_generation_.load(); }
  void AddMeasurementData(const std::string& physicalId, const std::string& branchNo,
                          const std::string& valueId, double value, int scale,
                          const std::string& unit, int deviceId,
                          const std::shared_ptr<TimeStamp>& time);
  // Writes the snapshot file when a value was added since the last write.
  void WriteMeasurementData();
  SnapshotMap ReadMeasurementDataFile(const std::string& time);
  static std::string GetTimeFromMeasurementDataName(const std::string& name);
  static DataList MeasurementDataParse(const SnapshotMap& map,
                                       const std::vector<std::string>& exclusion);
  void SetMeasurementData();
  void DeleteOldMeasurementData();
  SnapshotMap GetCurrentSnapshot();
  SnapshotMap GetPreviousSnapshot();
  // Forgets channels, counters and the snapshot state (tests only).
  void ResetForTest();

 private:
  SummaryManager();
  void SummaryTimerCallback(Poco::Timer& timer);
  void WriteTimerCallback(Poco::Timer& timer);
  void FinalSummary(bool outage);
  void DoOutageSummary(const std::shared_ptr<TimeStamp>& time);
  void CalendarCheck(const TimeStamp& time, bool firstRun);
  void DeleteMeasurementFile(const std::string& path, const std::string& text);

  // One value's first sample of a period, kept as numbers: its snapshot line
  // ("<pid><vid>,<pid>,<branch>,<vid>,<scale>,<unit>,<value>,<device id>,<time>") is only built
  // when the file is written or the snapshot is read. The key is physical id + value id +
  // branch number.
  struct SnapshotEntry {
    double value = 0.0;
    int64_t time_us = 0;
    const std::string* unit = nullptr;
    int32_t scale = 0;
    int32_t device_id = 0;
    uint8_t id_length = 0;        // physical id + value id
    uint8_t physical_length = 0;  // physical id
    bool has_time = false;
  };
  // The snapshot of one period: entries sampled by this run and lines read back from a file.
  // Keys are unique across both.
  struct Snapshot {
    using Entries = std::vector<std::pair<std::string, SnapshotEntry>>;
    // Sorted by key: a first sample of a period is far rarer than a lookup. The entries added
    // since are kept apart in `recent`, in the order they came, and sorted in a few at a time
    // (Merge): at the start of a period every value of the plant adds its entry, and sorting
    // each in alone would move half the entries, with the polling threads waiting on the lock.
    // Both change only by adding and by Merge, which keeps the content: Merge runs on reads too.
    mutable Entries entries;
    mutable Entries recent;
    SnapshotMap lines;

    bool Contains(const std::string& key) const;
    void Insert(std::string key, const SnapshotEntry& entry);
    bool Empty() const { return entries.empty() && recent.empty() && lines.empty(); }
    std::size_t Size() const { return entries.size() + recent.size() + lines.size(); }
    // The number of entries sampled by this run.
    std::size_t EntryCount() const { return entries.size() + recent.size(); }
    void Clear();
    // Sorts `recent` into `entries`.
    void Merge() const;
    // Calls `takeEntry(key, entry)` for the entries and `takeLine(key, line)` for the lines
    // read back, all in key order.
    template <typename TakeEntry, typename TakeLine>
    void ForEach(TakeEntry takeEntry, TakeLine takeLine) const;
    // Calls `take(key, line)` for every line in key order; `line` is only valid during the call.
    template <typename Take>
    void ForEachLine(Take take) const;
    SnapshotMap ToMap() const;
  };
  static void BuildLine(const std::string& key, const SnapshotEntry& entry, std::string& line);
  // The values of the snapshot's lines; `filter` (may be null) leaves out those no device would
  // take.
  static DataList ParseSnapshot(const Snapshot& snapshot, const std::vector<std::string>& exclusion,
                                const SummaryRestoreFilter* filter = nullptr);
  // Whether the entry's line would read back as the entry's own ids, value and time, so it can
  // be judged without making the line.
  static bool EntryReadsBackAsIs(const std::string& key, const SnapshotEntry& entry);
  // Writes the current snapshot to the file of `pending_boundary_`; call with the snapshot
  // mutex held.
  void WriteSnapshotLocked();
  // Builds the current snapshot's text in `snapshot_text_` and gives its file path when a value
  // was added since the last write (false otherwise); call with the snapshot and file mutexes
  // held.
  bool TakeSnapshotTextLocked(std::string& path);
  // Call with the file mutex held.
  static void WriteSnapshotFile(const std::string& path, const std::string& text);

  // Held by the timer callback for a whole summary.
  Poco::Mutex summary_mutex_;
  // Guards the timer members, the interval, the channels and the counters.
  Poco::Mutex state_mutex_;
  std::unique_ptr<Poco::Timer> summary_timer_;
  std::unique_ptr<Poco::Timer> write_timer_;
  int interval_minutes_ = 5;
  int send_count_max_ = 2;
  unsigned int send_counter_ = 0;
  bool first_run_ = true;
  Poco::DateTime previous_date_time_;
  // The boundary last summarised by the timer, so an early firing never repeats it.
  std::shared_ptr<TimeStamp> last_summary_time_;
  std::vector<std::shared_ptr<SummaryChannel>> channels_;

  Poco::Mutex snapshot_mutex_;
  Poco::Mutex file_mutex_;
  std::string snapshot_text_;  // guarded by file_mutex_
  Snapshot current_map_;
  // Changed whenever current_map_ loses entries (rotation, restore, reset); under snapshot_mutex_.
  std::atomic<uint64_t> snapshot_generation_{1};
  Snapshot previous_map_;
  std::shared_ptr<TimeStamp> current_end_;
  std::shared_ptr<TimeStamp> previous_end_;
  // The period boundary ("%Y%m%d%H%M%S") seen at the last add: it names the file written.
  std::string pending_boundary_;
  // The boundary text of the last add, for the interval and the wall-clock minute it was made
  // in: the text depends on nothing else (the boundary follows the minute field, in UTC), so
  // the first samples of a period make it once a minute, not once a value.
  class BoundaryCache {
   public:
    // Sets `text` when it is known for that interval at that time.
    void Find(int interval, int64_t nowUs, std::string& text) const;
    void Keep(int interval, int64_t nowUs, const std::string& text);

   private:
    int interval_ = 0;
    int64_t minute_ = 0;
    std::string text_;
  };
  BoundaryCache boundary_cache_;  // guarded by snapshot_mutex_
  // A value was added since the snapshot file was last written.
  bool snapshot_dirty_ = false;
  // The units of the snapshot entries, each kept once.
  std::set<std::string> units_;
};

}  // namespace velk
