#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk {

class LogFileOutput;

// Log levels by number: 0 V, 1 D, 2 I, 3 W, 4 E, 5 F. A threshold of 6 accepts nothing.
enum LogLevelNumber : int {
  kLogLevelV = 0,
  kLogLevelD = 1,
  kLogLevelI = 2,
  kLogLevelW = 3,
  kLogLevelE = 4,
  kLogLevelF = 5,
  kLogLevelNone = 6,
};

// The one-letter code of a level ("V" .. "F"), empty for an unknown number.
const char* LogLevelLetter(int level);

// A destination of log lines. The facade hands every accepted call to each registered sink;
// a sink applies its own threshold.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Lowest level this sink takes (kLogLevelNone: none).
  virtual int Threshold() const = 0;
  virtual void Write(int level, const std::string& tag, const std::string& message) = 0;
};

// Keeps the lines it receives in memory; tests read them back, and the daemon can use it
// to inspect recent lines.
class MemoryLogSink : public LogSink {
 public:
  struct Line {
    int level;
    std::string tag;
    std::string message;
  };
  explicit MemoryLogSink(int threshold = kLogLevelV) : threshold_(threshold) {}
  int Threshold() const override { return threshold_; }
  void Write(int level, const std::string& tag, const std::string& message) override;
  std::vector<Line> Lines() const;
  // True when a line with this level, tag and message (exactly) was written.
  bool Contains(int level, const std::string& tag, const std::string& message) const;
  // True when a line of any level and tag contains the text.
  bool ContainsText(const std::string& text) const;
  size_t Count(const std::string& text) const;
  void Clear();

 private:
  int threshold_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// The log facade of the whole system: one function per level, each taking the caller's module
// tag and the message. Lines go to Logger.log (every level from its threshold up) and
// InfoLogger.log (I to F), each echoed to standard output, and to every registered sink. The
// level is tested before anything is formatted. Before Init and after Close only the sinks
// receive lines.
class LoggerLog {
 public:
  static void V(const std::string& tag, const std::string& message) {
    Log(kLogLevelV, tag, message);
  }
  static void D(const std::string& tag, const std::string& message) {
    Log(kLogLevelD, tag, message);
  }
  static void I(const std::string& tag, const std::string& message) {
    Log(kLogLevelI, tag, message);
  }
  static void W(const std::string& tag, const std::string& message) {
    Log(kLogLevelW, tag, message);
  }
  static void E(const std::string& tag, const std::string& message) {
    Log(kLogLevelE, tag, message);
  }
  static void F(const std::string& tag, const std::string& message) {
    Log(kLogLevelF, tag, message);
  }

  static void Log(int level, const std::string& tag, const std::string& message) {
    if (level < min_threshold_.load(std::memory_order_relaxed)) return;
    Dispatch(level, tag, message);
  }
  // True when a line of this level would reach at least one file or sink; lets hot paths skip
  // building a message nobody takes.
  static bool IsEnabled(int level) {
    return level >= min_threshold_.load(std::memory_order_relaxed);
  }

  // Opens Logger.log and, when EnableInfoLog is on, InfoLogger.log in the log directory, as
  // LoggerSetting.xml configures them. Reads the settings once; a second call closes the files
  // of the first.
  static void Init();
  // Stops the drains of both files, writes what they still hold and releases them.
  static void Close();
  // From now until Init opens the files, lines of every level are also kept in memory (at most
  // kEarlyLineCapacity; the oldest go first and are counted), and Init writes them into the
  // files it opens. The daemon calls it first thing, so the lines of the settings read that
  // opens the files (and anything before it) reach them.
  static void KeepEarlyLines();
  static constexpr size_t kEarlyLineCapacity = 256;
  // Threshold of Logger.log from now on (no range check); InfoLogger.log keeps its own.
  static void SetLogLevel(int level);
  // Asks every buffered file to write what it holds at its next drain.
  static void Flush();
  // The path of Logger.log, "" while it is not open.
  static std::string GetLogFilePath();

  static void AddSink(std::shared_ptr<LogSink> sink);
  static void RemoveSink(const std::shared_ptr<LogSink>& sink);
  // Re-reads the sinks' and files' thresholds (a sink whose threshold changed calls it).
  static void RefreshThreshold();

 private:
  static void Dispatch(int level, const std::string& tag, const std::string& message);
  static void KeepEarlyLine(int level, const std::string& tag, const std::string& message);
  static void WriteEarlyLines(LogFileOutput* logger, LogFileOutput* info);
  static std::atomic<int> min_threshold_;
  static std::atomic<bool> keep_early_lines_;
};

// Registers a memory sink for the lifetime of the object (tests).
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(int threshold = kLogLevelV)
      : sink_(std::make_shared<MemoryLogSink>(threshold)) {
    LoggerLog::AddSink(sink_);
  }
  ~ScopedLogCapture() { LoggerLog::RemoveSink(sink_); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  MemoryLogSink& operator*() { return *sink_; }
  MemoryLogSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<MemoryLogSink> sink_;
};

}  // namespace velk

// The lazy forms: the message expression is evaluated only when a file or sink takes the level,
// so a disabled V or D line costs one atomic load and no string work. Use them for every V and
// D line (and for any line whose message is costly to build).
#define VELK_LOG_AT(level, tag, message)                 \
  do {                                                   \
    if (::velk::LoggerLog::IsEnabled(level)) {           \
      ::velk::LoggerLog::Log((level), (tag), (message)); \
    }                                                    \
  } while (0)
#define VELK_LOG_V(tag, message) VELK_LOG_AT(::velk::kLogLevelV, tag, message)
#define VELK_LOG_D(tag, message) VELK_LOG_AT(::velk::kLogLevelD, tag, message)
#define VELK_LOG_I(tag, message) VELK_LOG_AT(::velk::kLogLevelI, tag, message)
