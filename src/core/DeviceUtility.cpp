/*
 * Runs the generator program with limits on output and time, copies what it printed to standard
 * output and returns the trimmed first line.
 */
#include "core/DeviceUtility.h"

#include <cstdio>

#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"

namespace velk {
namespace {

const char kTag[] = "DevUtl";

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  // Text of white space only ends here; substr would throw on the npos start.
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

const char DeviceUtility::kGeneratorPath[] = "/usr/local/bin/substratecode-generator";

std::string DeviceUtility::GetSubstrateCode() {
  ProcessRunner::Options options;
  options.capture_output = true;
  options.max_output = 4096;
  options.timeout_ms = 10000;
  ProcessResult r = ProcessRunner::Execute({kGeneratorPath}, options);
  if (!r.started) {
    LoggerLog::F(kTag, "popen substratecode-generator err.");
    return "";
  }
  std::fwrite(r.output.data(), 1, r.output.size(), stdout);
  std::fflush(stdout);
  // The whole first line: a serial longer than one read piece keeps its head.
  const std::string first = r.output.substr(0, r.output.find('\n'));
  return Trim(first);
}

}  // namespace velk
