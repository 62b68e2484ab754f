/*
 * Appends one line of error rates to its own file for each call of Write. Init has to open the
 * file first, because Write drops the line while the slot holds no output.
 */
#include "logs/ErrorRateLog.h"

#include <cstdio>

#include "core/CoreSettings.h"
#include "core/FileUtil.h"
#include "core/StringConstLog.h"

namespace velk {
namespace {

std::string FormatRate(float rate) {
  char text[64];
  // The rate 0.125 becomes "0.125000". The largest float has 39 digits before the point, so with
  // sign, point, decimals and terminator it takes 48 of the 64 bytes.
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(rate));
  return text;
}

}  // namespace

void ErrorRateLog::Init() {
  CoreSettings& settings = CoreSettings::Get();
  Open(FileUtil::GetInstance()->GetLogDir() + "/ErrorRate.log",
       settings.GetErrorRateLogMaxFileSize(), settings.GetErrorRateLogMaxRollIndex(), kLogLevelI,
       settings.GetEnableLogBufferedIO(), settings.GetLoggerLogMaxBufferedSize(),
       kLogLineTimeFormat);
}

void ErrorRateLog::Write(const std::string& physicalId, float errorRate, float systemErrorRate) {
  auto output = Slot().Get();
  // Checked before the line is put together, so a closed log costs no formatting.
  if (!output || !output->Accepts(kLogLevelI)) return;
  output->Output(kLogLevelI, kLogLetterI, "",
                 "PhId:[" + physicalId + "] ErrRate:[" + FormatRate(errorRate) +
                     "] SystemErrRate:[" + FormatRate(systemErrorRate) + "]");
}

}  // namespace velk
