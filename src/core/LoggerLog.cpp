#include "core/LoggerLog.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "core/Clock.h"
#include "core/CoreSettings.h"
#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/StringConst.h"
#include "core/StringConstLog.h"

namespace velk {
namespace {

const char kInfoLogFileName[] = "InfoLogger.log";
const char kTag[] = "LoggerLog";

// Everything a log call writes to. Replaced whole (copy on write) when a sink or a file comes
// or goes, so a log call reads it without taking a lock.
struct LogRegistry {
  std::vector<std::shared_ptr<LogSink>> sinks;
  std::shared_ptr<LogFileOutput> logger_output;
  std::shared_ptr<LogFileOutput> info_output;
};
using RegistryPtr = std::shared_ptr<const LogRegistry>;

struct RegistryState {
  std::mutex mutex;
  RegistryPtr registry = std::make_shared<const LogRegistry>();
  std::atomic<uint64_t> generation{1};
};

// Never destroyed: timer threads may still log while the process exits.
RegistryState& State() {
  static RegistryState* state = new RegistryState;
  return *state;
}

// Each thread keeps the registry it last saw and takes the lock only when it changed.
struct RegistryCache {
  uint64_t generation = 0;
  RegistryPtr registry;
  int depth = 0;
};
thread_local RegistryCache t_cache;

const LogRegistry& CurrentRegistry() {
  RegistryState& state = State();
  const uint64_t generation = state.generation.load(std::memory_order_acquire);
  // A nested call (a sink that logs) keeps the registry the outer call is walking.
  if ((t_cache.generation != generation && t_cache.depth == 0) || !t_cache.registry) {
    std::lock_guard<std::mutex> lock(state.mutex);
    t_cache.registry = state.registry;
    t_cache.generation = state.generation.load(std::memory_order_relaxed);
  }
  return *t_cache.registry;
}

RegistryPtr Snapshot() {
  RegistryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.registry;
}

// Lines logged before the files open (see KeepEarlyLines).
struct EarlyLine {
  int64_t micros;
  int level;
  std::string tag;
  std::string message;
};
struct EarlyLines {
  std::mutex mutex;
  std::deque<EarlyLine> lines;
  uint64_t dropped = 0;
};

// Never destroyed, like the registry.
EarlyLines& Early() {
  static EarlyLines* early = new EarlyLines;
  return *early;
}

int ComputeMinThreshold(const LogRegistry& registry, bool keepEarly) {
  int min = keepEarly ? kLogLevelV : kLogLevelNone;
  for (const auto& s : registry.sinks) min = std::min(min, s->Threshold());
  if (registry.logger_output) min = std::min(min, registry.logger_output->GetLevel());
  if (registry.info_output) min = std::min(min, registry.info_output->GetLevel());
  return min;
}

const std::string& LetterString(int level) {
  static const std::string* const kLetters = new std::string[7]{"V", "D", "I", "W", "E", "F", ""};
  return kLetters[(level < 0 || level > 5) ? 6 : level];
}

}  // namespace

std::atomic<int> LoggerLog::min_threshold_{kLogLevelNone};
std::atomic<bool> LoggerLog::keep_early_lines_{false};

const char* LogLevelLetter(int level) {
  static const char* const kLetters[] = {"V", "D", "I", "W", "E", "F"};
  if (level < 0 || level > 5) return "";
  return kLetters[level];
}

// Replaces the registry through `change` and publishes it with its threshold.
template <class Change>
static void UpdateRegistry(Change change, std::atomic<int>& minThreshold,
                           const std::atomic<bool>& keepEarly) {
  RegistryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto next = std::make_shared<LogRegistry>(*state.registry);
  change(*next);
  minThreshold.store(ComputeMinThreshold(*next, keepEarly.load()));
  state.registry = std::move(next);
  state.generation.fetch_add(1, std::memory_order_release);
}

void LoggerLog::AddSink(std::shared_ptr<LogSink> sink) {
  if (!sink) return;
  UpdateRegistry([&sink](LogRegistry& r) { r.sinks.push_back(std::move(sink)); }, min_threshold_,
                 keep_early_lines_);
}

void LoggerLog::RemoveSink(const std::shared_ptr<LogSink>& sink) {
  UpdateRegistry(
      [&sink](LogRegistry& r) {
        r.sinks.erase(std::remove(r.sinks.begin(), r.sinks.end(), sink), r.sinks.end());
      },
      min_threshold_, keep_early_lines_);
}

void LoggerLog::RefreshThreshold() {
  RegistryState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  min_threshold_.store(ComputeMinThreshold(*state.registry, keep_early_lines_.load()));
}

void LoggerLog::Init() {
  // Both singletons log while they are built; no file is open yet, so those lines reach the
  // sinks only and nothing here is re-entered.
  FileUtil* fileUtil = FileUtil::GetInstance();
  const std::string logDir = fileUtil->GetLogDir();
  if (!FileUtil::Exists(logDir)) FileUtil::CreateDirectories(logDir, true);
  CoreSettings* settings = &CoreSettings::Get();

  const int logLevel = settings->GetLogLevel();
  const bool buffered = settings->GetEnableLogBufferedIO();
  const int maxBuffered = settings->GetLoggerLogMaxBufferedSize();
  auto logger = LogFileOutput::Open(
      logDir + "/" + kLogFileNameLogger, settings->GetLoggerLogMaxFileSize(),
      settings->GetLoggerLogMaxRollIndex(), logLevel > 1 ? kLogLevelNone : logLevel, buffered,
      maxBuffered, kLogLineTimeFormatMillis);
  std::shared_ptr<LogFileOutput> info;
  if (settings->GetEnableInfoLog()) {
    info = LogFileOutput::Open(logDir + "/" + kInfoLogFileName, settings->GetInfoLogMaxFileSize(),
                               settings->GetInfoLogMaxRollIndex(), kLogLevelI, buffered,
                               maxBuffered, kLogLineTimeFormatMillis);
  }
  Close();
  WriteEarlyLines(logger.get(), info.get());
  UpdateRegistry(
      [&](LogRegistry& r) {
        r.logger_output = std::move(logger);
        r.info_output = std::move(info);
      },
      min_threshold_, keep_early_lines_);
}

void LoggerLog::KeepEarlyLines() {
  keep_early_lines_.store(true);
  RefreshThreshold();
}

void LoggerLog::WriteEarlyLines(LogFileOutput* logger, LogFileOutput* info) {
  std::deque<EarlyLine> lines;
  uint64_t dropped = 0;
  {
    EarlyLines& early = Early();
    std::lock_guard<std::mutex> lock(early.mutex);
    keep_early_lines_.store(false);
    lines.swap(early.lines);
    dropped = early.dropped;
    early.dropped = 0;
  }
  if (dropped > 0) {
    lines.push_front(EarlyLine{lines.empty() ? Clock::NowWallMicros() : lines.front().micros,
                               kLogLevelW, kTag,
                               std::to_string(dropped) + " early log lines dropped."});
  }
  for (const EarlyLine& line : lines) {
    // One echo per line, as Dispatch does.
    bool echo = true;
    for (LogFileOutput* output : {logger, info}) {
      if (output == nullptr || !output->Accepts(line.level)) continue;
      if (output == info && line.level < kLogLevelI) continue;
      try {
        output->OutputAt(line.micros, output->LogWriteEnabled(), line.level,
                         LetterString(line.level), line.tag, line.message, echo);
        echo = false;
      } catch (...) {
        // Out of memory while formatting: the line is lost.
      }
    }
  }
}

void LoggerLog::Close() {
  RegistryPtr old = Snapshot();
  if (!old->logger_output && !old->info_output) return;
  UpdateRegistry(
      [](LogRegistry& r) {
        r.logger_output.reset();
        r.info_output.reset();
      },
      min_threshold_, keep_early_lines_);
  // Stop both drains before either file's last drain: a drain that logs (a failed rename)
  // reaches the other file.
  if (old->logger_output) old->logger_output->StopTimer();
  if (old->info_output) old->info_output->StopTimer();
  for (const auto& output : {old->logger_output, old->info_output}) {
    if (!output) continue;
    output->RequestFlush();
    output->DrainNow();
  }
  // A thread still inside a log call holds its own reference; the writers go with the last one.
}

void LoggerLog::SetLogLevel(int level) {
  RegistryPtr registry = Snapshot();
  if (registry->logger_output) registry->logger_output->SetLogLevel(level);
  RefreshThreshold();
}

void LoggerLog::Flush() {
  RegistryPtr registry = Snapshot();
  for (const auto& output : {registry->logger_output, registry->info_output}) {
    if (output && output->IsBuffered()) output->RequestFlush();
  }
}

std::string LoggerLog::GetLogFilePath() {
  RegistryPtr registry = Snapshot();
  return registry->logger_output ? registry->logger_output->GetFilePath() : std::string();
}

void LoggerLog::Dispatch(int level, const std::string& tag, const std::string& message) {
  const LogRegistry& registry = CurrentRegistry();
  ++t_cache.depth;
  const std::string& letter = LetterString(level);
  try {
    LogFileOutput* logger = registry.logger_output.get();
    if (logger != nullptr && !logger->Accepts(level)) logger = nullptr;
    LogFileOutput* info = registry.info_output.get();
    if (info != nullptr && (level < kLogLevelI || !info->Accepts(level))) info = nullptr;
    if (logger != nullptr || info != nullptr) {
      // One reading of the clock: both files show the same time for the same line.
      const int64_t now = Clock::NowWallMicros();
      const bool writeEnabled = (logger != nullptr ? logger : info)->LogWriteEnabled();
      // Standard output shows each line once, though both files may take it.
      if (logger != nullptr) logger->OutputAt(now, writeEnabled, level, letter, tag, message);
      if (info != nullptr) {
        info->OutputAt(now, writeEnabled, level, letter, tag, message, logger == nullptr);
      }
    } else if (keep_early_lines_.load(std::memory_order_relaxed) && !registry.logger_output &&
               !registry.info_output) {
      KeepEarlyLine(level, tag, message);
    }
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller goes on.
  }
  for (const auto& sink : registry.sinks) {
    if (level < sink->Threshold()) continue;
    try {
      sink->Write(level, tag, message);
    } catch (...) {
      // A failing sink must never take the caller down.
    }
  }
  --t_cache.depth;
}

void LoggerLog::KeepEarlyLine(int level, const std::string& tag, const std::string& message) {
  const int64_t now = Clock::NowWallMicros();
  EarlyLines& early = Early();
  std::lock_guard<std::mutex> lock(early.mutex);
  // Init may have taken the lines since the caller looked.
  if (!keep_early_lines_.load()) return;
  if (early.lines.size() >= kEarlyLineCapacity) {
    early.lines.pop_front();
    ++early.dropped;
  }
  early.lines.push_back(EarlyLine{now, level, tag, message});
}

void MemoryLogSink::Write(int level, const std::string& tag, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(Line{level, tag, message});
}

std::vector<MemoryLogSink::Line> MemoryLogSink::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool MemoryLogSink::Contains(int level, const std::string& tag, const std::string& message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : lines_) {
    if (l.level == level && l.tag == tag && l.message == message) return true;
  }
  return false;
}

bool MemoryLogSink::ContainsText(const std::string& text) const { return Count(text) > 0; }

size_t MemoryLogSink::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& l : lines_) {
    if (l.message.find(text) != std::string::npos) ++n;
  }
  return n;
}

void MemoryLogSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace velk
