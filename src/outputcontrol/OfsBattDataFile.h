#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace velk {

// The battery file of fluctuation suppression: one W value a line, one line per battery in
// ascending order of physical id. The control step leaves the text to write; the 1 s write timer
// writes it; each start reads the file back.
class OfsBattDataFile {
 public:
  // A battery file is a few lines per battery; anything far larger is not ours.
  static constexpr size_t kMaxBytes = 64 * 1024;

  // Splits the file text (trimmed) into lines, one W value each; a line that is no finite number
  // gives 0. Returns the number of lines.
  static size_t Parse(const std::string& text, std::vector<double>* watts);
  // The text of the W values, one "%f" line each.
  static std::string Format(const std::vector<double>& watts);

  // Reads the file: false when it is missing or larger than kMaxBytes; else the W values of its
  // lines.
  bool Read(std::vector<double>* watts);
  // The text the next Write puts into the file (replacing any text still pending).
  void SetPending(std::string text);
  // Writes the pending text, if any, and drops it.
  void WritePending();
  // Drops the pending text.
  void ClearPending();

 private:
  // Never nested with each other.
  std::mutex file_mutex_;
  std::mutex text_mutex_;
  // Under text_mutex_.
  std::string pending_text_;
  bool pending_ = false;
};

}  // namespace velk
