#include "core/LoggerLog.h"

#include <algorithm>

namespace velk {
namespace {

std::mutex g_sinks_mutex;
// Copy-on-write list, so a log call never holds the lock while a sink writes.
std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> g_sinks =
    std::make_shared<const std::vector<std::shared_ptr<LogSink>>>();

int ComputeMinThreshold(const std::vector<std::shared_ptr<LogSink>>& sinks) {
  int min = kLogLevelNone;
  for (const auto& s : sinks) min = std::min(min, s->Threshold());
  return min;
}

}  // namespace

std::atomic<int> LoggerLog::min_threshold_{kLogLevelNone};

const char* LogLevelLetter(int level) {
  static const char* const kLetters[] = {"V", "D", "I", "W", "E", "F"};
  if (level < 0 || level > 5) return "";
  return kLetters[level];
}

void LoggerLog::AddSink(std::shared_ptr<LogSink> sink) {
  if (!sink) return;
  std::lock_guard<std::mutex> lock(g_sinks_mutex);
  auto next = std::make_shared<std::vector<std::shared_ptr<LogSink>>>(*g_sinks);
  next->push_back(std::move(sink));
  min_threshold_.store(ComputeMinThreshold(*next));
  g_sinks = std::move(next);
}

void LoggerLog::RemoveSink(const std::shared_ptr<LogSink>& sink) {
  std::lock_guard<std::mutex> lock(g_sinks_mutex);
  auto next = std::make_shared<std::vector<std::shared_ptr<LogSink>>>(*g_sinks);
  next->erase(std::remove(next->begin(), next->end(), sink), next->end());
  min_threshold_.store(ComputeMinThreshold(*next));
  g_sinks = std::move(next);
}

void LoggerLog::RefreshThreshold() {
  std::lock_guard<std::mutex> lock(g_sinks_mutex);
  min_threshold_.store(ComputeMinThreshold(*g_sinks));
}

void LoggerLog::Dispatch(int level, const std::string& tag, const std::string& message) {
  std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> sinks;
  {
    std::lock_guard<std::mutex> lock(g_sinks_mutex);
    sinks = g_sinks;
  }
  for (const auto& sink : *sinks) {
    if (level < sink->Threshold()) continue;
    try {
      sink->Write(level, tag, message);
    } catch (...) {
      // A failing sink must never take the caller down.
    }
  }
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
