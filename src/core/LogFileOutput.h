#pragma once

#include <Poco/Mutex.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk {

class FileUtil;

// Writes one rotating log file. Callers format a line and append it to an in-memory buffer under
// a short lock; the file's writer thread swaps the two buffers on a 500 ms tick and appends the
// full one to the file, so no caller ever waits for the disk. A writer with nothing to do (no new
// line, no flush request, nothing waiting for a retry) skips its ticks and sleeps until the next
// line; it then drains at the next tick of the same cadence. Every accepted line is also echoed
// to standard output.
class LogFileOutput {
 public:
  // Where the first failure of a writer is noted for other processes to see.
  static constexpr const char* kIoErrorMarkerPath = "/tmp/logger_io_file_error";
  // Lines kept in memory while the file cannot be written, at most (oldest dropped first).
  static constexpr size_t kDefaultMaxPendingBytes = 1048576;
  static constexpr size_t kDefaultMaxPendingLines = 16384;

  LogFileOutput();
  virtual ~LogFileOutput();

  // Creates the file's directory when missing, configures a writer in the order the setters
  // expect and binds it to `path`. A size text that does not convert gives 10485760 bytes.
  static std::shared_ptr<LogFileOutput> Open(const std::string& path,
                                             const std::string& maxFileSizeText, int rollCount,
                                             int level, bool buffered, int maxBufferedSize,
                                             const std::string& timeFormat);
  LogFileOutput(const LogFileOutput&) = delete;
  LogFileOutput& operator=(const LogFileOutput&) = delete;

  void SetMaxFileSize(int bytes);
  void SetRollCount(int count);
  // 0..6; other values are ignored.
  void SetLevel(int level);
  // No range check (run-time changes).
  void SetLogLevel(int level);
  int GetLevel() const { return level_.load(std::memory_order_relaxed); }
  // True when a line of this level would be taken; lets callers skip formatting.
  bool Accepts(int level) const { return level >= level_.load(std::memory_order_relaxed); }
  void SetBuffered(bool buffered);
  bool IsBuffered() const { return buffered_.load(std::memory_order_relaxed); }
  void SetMaxBufferedSize(int bytes);
  void SetTimeFormat(const std::string& format);
  // Bound of the lines kept while the directory or the file cannot be made.
  void SetMaxPendingBytes(size_t bytes);

  // Binds the writer to its file (a real, root-prefixed path) and starts the writer thread. Call
  // the setters first.
  void SetFilePath(const std::string& path);
  std::string GetFilePath() const { return file_path_; }

  // Formats and buffers one line; the level is tested before anything is formatted.
  void Output(int level, const std::string& letter, const std::string& tag,
              const std::string& message);
  // The same with the time of the line and the state of the log-write switch given, so a line
  // for several files reads the clock and the switch once. Without `echo` the line is not
  // echoed to standard output (another file echoes it).
  void OutputAt(int64_t utcMicros, bool writeEnabled, int level, const std::string& letter,
                const std::string& tag, const std::string& message, bool echo = true);
  // The log-write switch of FileUtil (on before the file is bound).
  bool LogWriteEnabled() const;
  // Asks for a drain of everything buffered at the next tick.
  void RequestFlush() {
    flush_requested_.store(true);
    Wake();
  }

  // Stops the writer thread; waits for a running drain to finish. Lines still buffered stay
  // until DrainNow or the destructor.
  void StopTimer();
  // One drain tick on the calling thread (the final drain at close; tests).
  void DrainNow();
  // StopTimer, then a final drain of everything buffered.
  void Close();

  // Lines given up because the file could not be written and the bound was reached.
  uint64_t GetDroppedLineCount() const { return dropped_lines_.load(); }
  // Lines waiting for a file that could not be written.
  size_t GetPendingLineCount() const;

  // The line format of every log file: "[" time " UTC] " "[" letter "] " tag " " message "\n";
  // empty parts are left out. `utcMicros` is rendered in UTC with `timeFormat`.
  static std::string FormatLine(int64_t utcMicros, const std::string& timeFormat,
                                const std::string& letter, const std::string& tag,
                                const std::string& message);

  // Echo of accepted lines to standard output (on by default; benchmarks turn it off).
  static void SetStdoutEcho(bool on) { stdout_echo_.store(on); }
  static bool IsStdoutEcho() { return stdout_echo_.load(std::memory_order_relaxed); }

 private:
  // The writer thread: a drain per tick while there is work, asleep while there is none.
  void RunWriter();
  void OnTick();
  // Marks work for the writer thread and wakes it when it sleeps; cheap when it is awake.
  void Wake() {
    if (!work_.load(std::memory_order_acquire)) WakeSlow();
  }
  void WakeSlow();
  // True when the state after a drain needs another tick without new work: lines waiting for a
  // retry, a flush not yet served, or lines held back while the log-write switch is off.
  bool NeedsAnotherTick();
  void Drain();
  // Moves lines that could not be written into the bounded pending list.
  void KeepPending(std::vector<std::string>& lines);
  bool AppendToFile(const std::string& text);
  void Rotate();
  void WriteMarker();

  Poco::Mutex mutex_;
  std::vector<std::string>* current_ = nullptr;
  int index_ = 0;
  std::vector<std::string> buffers_[2];
  std::string time_format_;
  std::string directory_;
  std::string file_path_;
  std::string file_name_;
  std::atomic<int> level_{1};
  std::atomic<bool> buffered_{true};
  int max_buffered_size_ = 8192;
  int roll_count_ = 1;
  uint32_t max_file_size_ = 10485760;
  std::thread writer_;
  // Guards the writer thread's sleep: work_ is set and stop_writer_ changed under it.
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  std::atomic<bool> work_{false};
  bool stop_writer_ = false;
  std::atomic<bool> flush_requested_{false};
  bool io_error_reported_ = false;
  int measured_bytes_ = 0;
  int measured_lines_ = 0;

  // The write switch lives in FileUtil; it is taken when the file is bound, so a log call never
  // constructs a singleton.
  std::atomic<FileUtil*> file_util_{nullptr};
  // Serialises drains (the writer thread, DrainNow, the destructor).
  mutable std::mutex drain_mutex_;
  std::deque<std::string> pending_;
  size_t pending_bytes_ = 0;
  size_t max_pending_bytes_ = kDefaultMaxPendingBytes;
  std::atomic<uint64_t> dropped_lines_{0};
  uint64_t dropped_unreported_ = 0;

  // Orders marker lines of all writers and the release of drained buffers.
  static Poco::Mutex class_mutex_;
  static std::atomic<bool> stdout_echo_;
};

// Holds the one writer of a log facade. A log call takes its own reference, so closing never
// frees a writer that another thread, or the writer's own thread, is still using.
class LogFileSlot {
 public:
  std::shared_ptr<LogFileOutput> Get() const { return std::atomic_load(&output_); }
  // Installs a writer; the previous one is closed (drain stopped, then drained).
  void Reset(std::shared_ptr<LogFileOutput> output);
  void Close() { Reset(nullptr); }

  // The calls every facade makes on its writer; each does nothing (or gives "") without one.
  // Asks a buffered writer to drain at its next tick.
  void Flush() const;
  // Threshold of the file from now on, without a range check.
  void SetLogLevel(int level) const;
  std::string GetFilePath() const;
  // One line at `level`, tested against the writer's threshold before anything is built.
  void Log(int level, const char* letter, const std::string& tag, const std::string& message) const;

 private:
  std::shared_ptr<LogFileOutput> output_;
};

}  // namespace velk
