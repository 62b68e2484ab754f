#include "core/StdoutLogSink.h"

#include <cstdio>

#include "core/Clock.h"
#include "core/LogFileOutput.h"
#include "core/StringConstLog.h"

namespace velk {

void StdoutLogSink::Write(int level, const std::string& tag, const std::string& message) {
  const std::string line = LogFileOutput::FormatLine(
      Clock::NowWallMicros(), kLogLineTimeFormatMillis, LogLevelLetter(level), tag, message);
  // One call per line: stdio keeps concurrent lines whole.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace velk
