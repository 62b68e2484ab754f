/*
 * Converts battery watt values to and from text and moves that text between memory and the file.
 * Writing takes two steps: SetPending only stores the text, and a later WritePending puts it on
 * disk. Separate locks guard the stored text and the file, so leaving a new text does not wait for
 * disk access.
 */
#include "outputcontrol/OfsBattDataFile.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "outputcontrol/OutputFluctuationSuppressionControl.h"
#include "outputcontrol/OutputFluctuationSuppressionFormat.h"

namespace velk {

namespace {

const char* const kTag = OutputFluctuationSuppressionControl::kLogTag;

}  // namespace

// Each line keeps its position, even an unreadable one: "100\n\nabc\n" gives 100, 0, 0. Empty text
// still counts as one line and gives a single 0.
size_t OfsBattDataFile::Parse(const std::string& text, std::vector<double>* watts) {
  watts->clear();
  const auto begin = text.find_first_not_of(" \t\r\n");
  const auto end = text.find_last_not_of(" \t\r\n");
  const std::string trimmed =
      begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
  size_t start = 0;
  while (true) {
    const size_t newline = trimmed.find('\n', start);
    const std::string line =
        trimmed.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
    char* stop = nullptr;
    double w = std::strtod(line.c_str(), &stop);
    // A line that is no number, or no finite one, reads as 0 W.
    if (stop == line.c_str() || !std::isfinite(w)) w = 0.0;
    watts->push_back(w);
    if (newline == std::string::npos) break;
    start = newline + 1;
  }
  return watts->size();
}

std::string OfsBattDataFile::Format(const std::vector<double>& watts) {
  std::string text;
  for (const double w : watts) text += ofs_format::Fmt("%f\n", w);
  return text;
}

bool OfsBattDataFile::Read(std::vector<double>* watts) {
  watts->clear();
  const std::string path = FileUtil::GetInstance()->GetOfsBattDataPath();
  std::string text;
  {
    std::lock_guard<std::mutex> file(file_mutex_);
    if (!FileUtil::Exists(path)) return false;
    std::ifstream in(path, std::ios::binary);
    // Asks for one byte more than the limit, so that a file that is too large shows itself without
    // being read whole. The list stays empty in that case.
    text.assign(kMaxBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(kMaxBytes + 1));
    text.resize(static_cast<size_t>(in.gcount()));
  }
  if (text.size() > kMaxBytes) return false;
  Parse(text, watts);
  return true;
}

void OfsBattDataFile::SetPending(std::string text) {
  std::lock_guard<std::mutex> lock(text_mutex_);
  pending_text_ = std::move(text);
  pending_ = true;
}

void OfsBattDataFile::ClearPending() {
  std::lock_guard<std::mutex> lock(text_mutex_);
  pending_text_.clear();
  pending_ = false;
}

void OfsBattDataFile::WritePending() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(text_mutex_);
    // Taking the text out under its lock lets the slow write run without it. The text is gone from
    // here on, so a failed write is logged but not repeated.
    if (pending_) text = std::move(pending_text_);
    pending_text_.clear();
    pending_ = false;
  }
  if (text.empty()) return;
  const std::string path = FileUtil::GetInstance()->GetOfsBattDataPath();
  const std::string shown = RootPath::Strip(path);
  std::lock_guard<std::mutex> file(file_mutex_);
  std::string error;
  bool openFailed = false;
  if (FileUtil::ReplaceFileContent(path, text, &error, &openFailed)) {
    VELK_LOG_V(kTag, "[" + shown + "] write success.");
  } else if (openFailed) {
    LoggerLog::E(kTag, "[" + shown + "] fail opena failed. not write.");
  } else {
    LoggerLog::E(kTag, "[" + shown + "] write failed. msg:" + error);
  }
}

}  // namespace velk
