#include "core/StdoutLogSink.h"

#include <cstdio>
#include <ctime>

#include "core/Clock.h"

namespace velk {

void StdoutLogSink::Write(int level, const std::string& tag, const std::string& message) {
  const int64_t micros = Clock::NowWallMicros();
  const std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char when[32];
  std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string("[") + when + " UTC] [" + LogLevelLetter(level) + "] ";
  if (!tag.empty()) line += tag + " ";
  line += message;
  line += "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace velk
