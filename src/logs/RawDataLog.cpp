/*
 * Writes frames as hex lines to one file, with a separate switch for each direction. Init sets
 * both switches from one setting and opens the file; In and Out test their switch and hand over to
 * Write, which builds the line.
 */
#include "logs/RawDataLog.h"

#include "core/CoreSettings.h"
#include "core/FileUtil.h"
#include "core/HexUtil.h"
#include "core/LogFileOutput.h"
#include "core/LoggerLog.h"
#include "core/StringConstLog.h"

namespace velk {
std::atomic<bool> RawDataLog::raw_in_enabled_{false};
std::atomic<bool> RawDataLog::raw_out_enabled_{false};

void RawDataLog::Init() {
  CoreSettings& settings = CoreSettings::Get();
  const int enabled = settings.GetEnableRawDataLog();
  // The two low bits are independent: 1 logs replies only, 2 requests only, 3 both and 0 neither.
  raw_in_enabled_.store((enabled & 1) != 0);
  raw_out_enabled_.store((enabled & 2) != 0);
  Open(FileUtil::GetInstance()->GetLogDir() + "/RawData.log", settings.GetRawDataLogMaxFileSize(),
       settings.GetRawDataLogMaxRollIndex(), kLogLevelI, settings.GetEnableLogBufferedIO(),
       settings.GetLoggerLogMaxBufferedSize(), kLogLineTimeFormat);
}

void RawDataLog::In(const std::string& label, const unsigned char* data, int length) {
  // The direction text closes the label's bracket and opens that of the hex, so Write adds just
  // the outermost two. Relaxed order is enough because the flag guards no other data.
  if (raw_in_enabled_.load(std::memory_order_relaxed)) Write("] [IN] [", label, data, length);
}

void RawDataLog::Out(const std::string& label, const unsigned char* data, int length) {
  if (raw_out_enabled_.load(std::memory_order_relaxed)) Write("] [OUT] [", label, data, length);
}

void RawDataLog::Write(const char* direction, const std::string& label, const unsigned char* data,
                       int length) {
  auto output = Slot().Get();
  if (!output || !output->Accepts(kLogLevelI)) return;
  // A null pointer or negative length counts as zero bytes: the line is still written, with
  // nothing from the frame, and the cast never sees a negative number.
  const size_t count = (data == nullptr || length < 0) ? 0 : static_cast<size_t>(length);
  output->Output(kLogLevelI, kLogLetterI, "",
                 "[" + label + direction + HexUtil::BytesToHex(data, count) + "]");
}

}  // namespace velk
