/*
 * Collects formatted log lines in one of two memory buffers and lets a background thread append
 * them to a size-limited file with numbered older copies. A line passes from Output through
 * OutputAt and FormatLine into the current buffer; RunWriter then calls Drain on its tick, which
 * swaps the buffers under mutex_ and does the disk work outside it. Lines that meet an unusable
 * directory or file wait in pending_ for a later drain. The size limits, time format and paths are
 * read without a lock of their own, so they must be set before logging starts.
 */
#include "core/LogFileOutput.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <system_error>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/GuardedRun.h"
#include "core/RootPath.h"
#include "core/StringConstLog.h"
#include "core/StringUtil.h"
#include "core/ThreadName.h"

namespace velk {

Poco::Mutex LogFileOutput::class_mutex_;
std::atomic<bool> LogFileOutput::stdout_echo_{true};

namespace {

constexpr int32_t kFallbackMaxFileSize = 10485760;
constexpr std::chrono::milliseconds kDrainTick{500};

void PrintStdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Size of the file, 0 when it does not exist (no report: a missing file is no error here).
uint64_t CurrentFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Opens the marker for appending without following a symbolic link planted in its
// world-writable directory; a new marker is readable by its owner only.
int OpenMarker(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a reader; it fails at
  // once instead.
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == ENOENT) {
    // Only under a root prefix can the directory be missing.
    try {
      Poco::File(Poco::Path(path).parent()).createDirectories();
    } catch (const Poco::Exception&) {
      return -1;
    }
    fd = ::open(path.c_str(), flags, 0600);
  }
  if (fd < 0) return -1;
  // The check uses the open descriptor, not the path, so it judges the very object that will be
  // written even if the name is replaced meanwhile. Devices and FIFOs are refused.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

LogFileOutput::LogFileOutput() : time_format_(kLogLineTimeFormat) {}

LogFileOutput::~LogFileOutput() {
  try {
    // After Close the thread is no longer joinable, so a writer that was already closed is not
    // drained again.
    if (writer_.joinable()) Close();
  } catch (...) {
    // A destructor must not throw; the lines are lost.
  }
}

void LogFileOutput::SetMaxFileSize(int bytes) {
  if (bytes != 0) max_file_size_ = static_cast<uint32_t>(bytes);
}

// Zero keeps the current count. A negative count is stored, and Rotate then restarts the live file
// without numbered copies.
void LogFileOutput::SetRollCount(int count) {
  if (count != 0) roll_count_ = count;
}

void LogFileOutput::SetLevel(int level) {
  if (level >= 0 && level <= 6) level_.store(level);
}

void LogFileOutput::SetLogLevel(int level) { level_.store(level); }

void LogFileOutput::SetBuffered(bool buffered) { buffered_.store(buffered); }

void LogFileOutput::SetMaxBufferedSize(int bytes) {
  if (bytes != 0) max_buffered_size_ = bytes;
}

void LogFileOutput::SetTimeFormat(const std::string& format) {
  if (!format.empty()) time_format_ = format;
}

void LogFileOutput::SetMaxPendingBytes(size_t bytes) {
  // KeepPending reads this bound during a drain, hence the drain's mutex.
  std::lock_guard<std::mutex> lock(drain_mutex_);
  max_pending_bytes_ = bytes;
}

// Until this call sets current_, accepted lines can be echoed but have no buffer to go to.
void LogFileOutput::SetFilePath(const std::string& path) {
  if (path.empty()) PrintStdout("file_path error not set\n");
  file_util_.store(FileUtil::GetInstance());
  try {
    Poco::Path parsed(path);
    // Poco ends a directory's text with a separator, so Rotate can join directory_ and a name
    // directly: "/var/log/a.log" splits into "/var/log/" and "a.log".
    directory_ = parsed.parent().toString();
    file_name_ = parsed.getFileName();
  } catch (const Poco::Exception& e) {
    PrintStdout("file_path error " + e.displayText() + "\n");
  }
  file_path_ = path;
  if (!directory_.empty() && !FileUtil::Exists(directory_) &&
      !FileUtil::CreateDirectories(directory_, true)) {
    // WriteMarker reads and sets io_error_reported_, which is a plain bool guarded by
    // drain_mutex_, as in the drains.
    std::lock_guard<std::mutex> lock(drain_mutex_);
    WriteMarker();
  }
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    // Lines still in the buffers are discarded along with their memory.
    std::vector<std::string>().swap(buffers_[0]);
    std::vector<std::string>().swap(buffers_[1]);
    current_ = &buffers_[index_];
  }
  // A repeated call keeps the running thread. After StopTimer a new one starts, and the stop flag
  // must be cleared first or RunWriter would return at once.
  if (!writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(wake_mutex_);
      stop_writer_ = false;
    }
    try {
      writer_ = std::thread([this] { RunWriter(); });
    } catch (const std::system_error& e) {
      // Without a thread the lines reach the file only at DrainNow or Close.
      PrintStdout(std::string("log_file writer ") + e.what() + "\n");
    }
  }
}

namespace {

// Rendering a time costs more than the rest of a line, and a busy thread writes many lines in
// the same millisecond: each thread keeps its last rendering.
struct TimeRenderCache {
  std::string format;
  // Length in microseconds of the span that one rendering covers.
  int64_t granularity = 1;
  // Number of the span that the text belongs to; INT64_MIN means nothing is rendered yet.
  int64_t key = INT64_MIN;
  std::string text;
};
thread_local TimeRenderCache t_time_cache;

// The span of time over which a rendering with this pattern stays the same.
int64_t Granularity(const std::string& format) {
  if (format.find("%F") != std::string::npos || format.find("%f") != std::string::npos) return 1;
  if (format.find("%i") != std::string::npos || format.find("%c") != std::string::npos) {
    return 1000;
  }
  return 1000000;
}

// The result refers to the calling thread's cache and changes when that thread next renders a
// different span or pattern, so FormatLine copies it into the line straight away.
const std::string& RenderTime(int64_t utcMicros, const std::string& format) {
  TimeRenderCache& cache = t_time_cache;
  // A new pattern must also reset the key: the old one counts spans of another length and belongs
  // to text in another format.
  if (cache.format != format) {
    cache.format = format;
    cache.granularity = Granularity(format);
    cache.key = INT64_MIN;
  }
  const int64_t granularity = cache.granularity;
  // Floor division, so times before the epoch fall into the right span.
  int64_t key = utcMicros / granularity;
  // With a granularity of 1000, -1 divides to 0 with remainder -1 and becomes key -1; otherwise it
  // would share key 0 with the first millisecond after the epoch.
  if (utcMicros % granularity < 0) --key;
  if (key != cache.key) {
    cache.text = Poco::DateTimeFormatter::format(Poco::Timestamp(utcMicros), format);
    cache.key = key;
  }
  return cache.text;
}

}  // namespace

std::string LogFileOutput::FormatLine(int64_t utcMicros, const std::string& timeFormat,
                                      const std::string& letter, const std::string& tag,
                                      const std::string& message) {
  const std::string& when = RenderTime(utcMicros, timeFormat);
  std::string line;
  // The 12 is the exact count of fixed characters: 7 around the time, 3 around the letter, the
  // space after the tag and the newline.
  line.reserve(when.size() + letter.size() + tag.size() + message.size() + 12);
  if (!when.empty()) {
    line += '[';
    line += when;
    line += " UTC] ";
  }
  if (!letter.empty()) {
    line += '[';
    line += letter;
    line += "] ";
  }
  if (!tag.empty()) {
    line += tag;
    line += ' ';
  }
  line += message;
  line += '\n';
  return line;
}

bool LogFileOutput::LogWriteEnabled() const {
  FileUtil* fileUtil = file_util_.load(std::memory_order_acquire);
  return fileUtil == nullptr || fileUtil->IsLogWriteEnable();
}

void LogFileOutput::Output(int level, const std::string& letter, const std::string& tag,
                           const std::string& message) {
  // Tested before the clock and the switch are read; OutputAt tests again because it can be called
  // directly.
  if (level < level_.load(std::memory_order_relaxed)) return;
  OutputAt(Clock::NowWallMicros(), LogWriteEnabled(), level, letter, tag, message);
}

void LogFileOutput::OutputAt(int64_t utcMicros, bool writeEnabled, int level,
                             const std::string& letter, const std::string& tag,
                             const std::string& message, bool echo) {
  if (level < level_.load(std::memory_order_relaxed)) return;
  std::string line;
  try {
    line = FormatLine(utcMicros, time_format_, letter, tag, message);
  } catch (const Poco::Exception& e) {
    // The exception's text takes the place of the line that could not be formatted, both on
    // standard output and in the buffer.
    PrintStdout("LogOutput error " + e.displayText() + "\n");
    {
      Poco::Mutex::ScopedLock lock(mutex_);
      if (current_) current_->push_back(e.displayText() + "\n");
    }
    Wake();
    return;
  }
  if (echo && IsStdoutEcho()) {
    // File name and line go out in one fwrite, which locks the stream, so echoes from several
    // threads do not mix within a line.
    std::string shown;
    shown.reserve(file_name_.size() + 1 + line.size());
    shown += file_name_;
    shown += ' ';
    shown += line;
    PrintStdout(shown);
  }
  // A line that comes while the switch is off is not buffered, so turning the switch on later does
  // not bring it back. The lock covers just the append, as formatting is already done.
  if (writeEnabled) {
    Poco::Mutex::ScopedLock lock(mutex_);
    if (current_) current_->push_back(std::move(line));
  }
  // Also for an echo alone: the tick flushes standard output.
  Wake();
}

void LogFileOutput::StopTimer() {
  // Outside drain_mutex_: the join waits for a running drain, which takes that mutex.
  if (!writer_.joinable()) return;
  {
    // Changing the flag under the mutex keeps the writer from testing it, missing the change and
    // then sleeping through the notify.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_writer_ = true;
  }
  wake_cv_.notify_one();
  if (writer_.get_id() == std::this_thread::get_id()) {
    // Stopped from its own drain: the thread ends when the drain returns.
    writer_.detach();
  } else {
    writer_.join();
  }
}

// While work_ is already set, Wake returns without a lock, so in a busy period few lines come
// here. Setting it under wake_mutex_ closes the gap between the writer's test and its sleep.
void LogFileOutput::WakeSlow() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    work_.store(true, std::memory_order_release);
  }
  wake_cv_.notify_one();
}

// Each round waits up to twice: without limit until there is work, then until the next tick, so
// that lines gather and are written together.
void LogFileOutput::RunWriter() {
  SetThreadName("log-writer");
  using SteadyClock = std::chrono::steady_clock;
  SteadyClock::time_point next = SteadyClock::now() + kDrainTick;
  std::unique_lock<std::mutex> lock(wake_mutex_);
  while (!stop_writer_) {
    if (!work_.load(std::memory_order_acquire)) {
      wake_cv_.wait(lock, [this] { return stop_writer_ || work_.load(); });
      if (stop_writer_) break;
    }
    // The next tick of the cadence; ticks missed while asleep are skipped, not made up.
    const SteadyClock::time_point now = SteadyClock::now();
    // If next was at 1000 ms and now is 2300 ms, 1300 / 500 + 1 is 3 ticks, which moves next to
    // 2500 ms.
    if (next <= now) next += ((now - next) / kDrainTick + 1) * kDrainTick;
    // Just a stop ends this wait early; new lines do not bring the tick forward.
    if (wake_cv_.wait_until(lock, next, [this] { return stop_writer_; })) break;
    next += kDrainTick;
    // Work that comes during the drain is for the next tick.
    work_.store(false, std::memory_order_release);
    // Released for the disk work, so log calls and StopTimer can take wake_mutex_ meanwhile. It
    // also means that drain_mutex_ and mutex_ are not taken inside it.
    lock.unlock();
    OnTick();
    const bool again = NeedsAnotherTick();
    lock.lock();
    // Sets the flag but does not clear it when false: a line that came during the drain may have
    // set it, and that must survive.
    if (again) work_.store(true, std::memory_order_release);
  }
}

bool LogFileOutput::NeedsAnotherTick() {
  // A request made after the drain took the flag is still waiting here.
  if (flush_requested_.load()) return true;
  {
    std::lock_guard<std::mutex> lock(drain_mutex_);
    if (!pending_.empty()) return true;
  }
  // A buffered file holding fewer bytes than its threshold changes only with a new line.
  if (buffered_.load() && LogWriteEnabled()) return false;
  // Reached when unbuffered, or when the switch is off and Drain may have returned without a swap.
  // Lines found here would otherwise wait until another call wakes the thread.
  Poco::Mutex::ScopedLock lock(mutex_);
  return current_ != nullptr && !current_->empty();
}

void LogFileOutput::DrainNow() { Drain(); }

// The thread ends first, so the last drain runs on the caller. The flush request makes that drain
// take a buffered file below its threshold, and lets it run even with the write switch off.
void LogFileOutput::Close() {
  StopTimer();
  RequestFlush();
  Drain();
}

std::shared_ptr<LogFileOutput> LogFileOutput::Open(const std::string& path,
                                                   const std::string& maxFileSizeText,
                                                   int rollCount, int level, bool buffered,
                                                   int maxBufferedSize,
                                                   const std::string& timeFormat) {
  const std::string directory = FileUtil::GetParentDirectory(path);
  if (!directory.empty() && !FileUtil::Exists(directory)) {
    FileUtil::CreateDirectories(directory, true);
  }
  auto output = std::make_shared<LogFileOutput>();
  output->SetMaxFileSize(StringUtil::ParseSize(maxFileSizeText, kFallbackMaxFileSize));
  output->SetRollCount(rollCount);
  output->SetLevel(level);
  output->SetBuffered(buffered);
  output->SetMaxBufferedSize(maxBufferedSize);
  output->SetTimeFormat(timeFormat);
  output->SetFilePath(path);
  return output;
}

void LogFileSlot::Reset(std::shared_ptr<LogFileOutput> output) {
  // The new writer is in place before the old one closes, so new log calls do not wait for the old
  // one's join and last write. The local reference keeps the old one alive through Close.
  std::shared_ptr<LogFileOutput> old = std::atomic_exchange(&output_, std::move(output));
  if (old) old->Close();
}

void LogFileSlot::Flush() const {
  auto output = Get();
  // An unbuffered writer swaps at each tick that the write switch allows, so it needs no request.
  if (output && output->IsBuffered()) output->RequestFlush();
}

void LogFileSlot::SetLogLevel(int level) const {
  auto output = Get();
  if (output) output->SetLogLevel(level);
}

std::string LogFileSlot::GetFilePath() const {
  auto output = Get();
  return output ? output->GetFilePath() : std::string();
}

void LogFileSlot::Log(int level, const char* letter, const std::string& tag,
                      const std::string& message) const {
  auto output = Get();
  if (output && output->Accepts(level)) output->Output(level, letter, tag, message);
}

size_t LogFileOutput::GetPendingLineCount() const {
  std::lock_guard<std::mutex> lock(drain_mutex_);
  return pending_.size();
}

void LogFileOutput::OnTick() {
  // Reported on standard output only: a log line about the log file could recurse.
  GuardedCall(
      [this] {
        Drain();
        // Standard output sent to a pipe or file is usually block buffered; without this flush the
        // echo would show up late.
        if (IsStdoutEcho()) std::fflush(stdout);
      },
      [](const std::string* text) {
        PrintStdout(text != nullptr ? "log_file write error " + *text + "\n"
                                    : "log_file write error\n");
      });
}

void LogFileOutput::KeepPending(std::vector<std::string>& lines) {
  for (auto& line : lines) {
    // The size is read before the move, which leaves the string's content unspecified.
    pending_bytes_ += line.size();
    pending_.push_back(std::move(line));
  }
  // Drops from the front until both bounds hold. With a bound of 100 bytes, lines of 60 and 50
  // make 110, so the first goes and 50 remain; a single line above the bound is dropped too.
  while (!pending_.empty() &&
         (pending_bytes_ > max_pending_bytes_ || pending_.size() > kDefaultMaxPendingLines)) {
    pending_bytes_ -= pending_.front().size();
    pending_.pop_front();
    // This count feeds the notice in the log and is reset there; dropped_lines_ keeps the total
    // and is atomic because its getter takes no lock.
    ++dropped_unreported_;
    dropped_lines_.fetch_add(1);
  }
}

// Works in three stages: decide under mutex_ whether to take the current buffer, make sure the
// directory and file exist, then write the waiting lines before the new ones so their order holds.
void LogFileOutput::Drain() {
  std::lock_guard<std::mutex> drainLock(drain_mutex_);
  if (!LogWriteEnabled() && !flush_requested_.load()) return;

  std::vector<std::string>* drained = nullptr;
  {
    Poco::Mutex::ScopedLock lock(mutex_);
    if (current_ == nullptr) return;
    bool swap = false;
    // The exchange consumes the request just before the swap; one that arrives later stays set for
    // the next tick.
    if (flush_requested_.exchange(false)) {
      measured_bytes_ = 0;
      measured_lines_ = 0;
      swap = true;
    } else if (buffered_.load()) {
      // Counts just the lines added since the last tick. With a threshold of 8192, ticks that find
      // 5000 and then 4000 new bytes reach 9000, and the second one swaps.
      for (size_t i = static_cast<size_t>(measured_lines_); i < current_->size(); ++i) {
        measured_bytes_ += static_cast<int>((*current_)[i].size());
      }
      measured_lines_ = static_cast<int>(current_->size());
      if (measured_bytes_ >= max_buffered_size_) {
        measured_bytes_ = 0;
        measured_lines_ = 0;
        swap = true;
      }
    } else {
      swap = true;
    }
    if (swap) {
      // From the swap on, callers fill the other buffer, so the taken one can be read without
      // mutex_.
      drained = current_;
      index_ = 1 - index_;
      current_ = &buffers_[index_];
    }
  }
  const bool haveNew = drained != nullptr && !drained->empty();
  // With nothing to write the disk is left alone, so a missing directory is noticed at the next
  // line.
  if (!haveNew && pending_.empty()) return;

  auto releaseDrained = [drained] {
    if (drained == nullptr) return;
    Poco::Mutex::ScopedLock lock(class_mutex_);
    // Swapping with an empty vector also gives back the capacity, which clear() would keep after a
    // burst.
    std::vector<std::string>().swap(*drained);
  };

  // Lines that cannot be written stay in memory (up to a bound) for a later drain.
  const bool directoryUsable =
      (FileUtil::Exists(directory_) || FileUtil::CreateDirectories(directory_, true)) &&
      (FileUtil::CanWrite(directory_) || FileUtil::SetWritable(directory_, true));
  if (!directoryUsable || (!FileUtil::Exists(file_path_) && !FileUtil::CreateFile(file_path_))) {
    WriteMarker();
    // Appended behind the lines already waiting, so the oldest stay first.
    if (drained != nullptr) KeepPending(*drained);
    releaseDrained();
    return;
  }

  uint64_t size = CurrentFileSize(file_path_);
  std::string text;
  // Gathers lines for one write and rotates before a line that would pass the limit. With a limit
  // of 1000, a file of 900 and 60 gathered, a line of 50 makes 1010: the 60 are written, the files
  // rotate and the line opens the next batch. Exactly 1000 still fits, and a line longer than the
  // limit is written whole.
  auto add = [&](const std::string& line) {
    if (size + text.size() + line.size() > max_file_size_) {
      if (!text.empty()) AppendToFile(text);
      text.clear();
      Rotate();
      size = CurrentFileSize(file_path_);
    }
    text += line;
  };
  // The notice goes first because the dropped lines were older than those still in pending_.
  if (dropped_unreported_ > 0) {
    add(FormatLine(Clock::NowWallMicros(), time_format_, kLogLetterW, "",
                   std::to_string(dropped_unreported_) +
                       " log lines dropped while the log file could not be written"));
    dropped_unreported_ = 0;
  }
  for (const auto& line : pending_) add(line);
  if (drained != nullptr) {
    for (const auto& line : *drained) add(line);
  }
  if (!text.empty()) AppendToFile(text);
  std::deque<std::string>().swap(pending_);
  pending_bytes_ = 0;
  releaseDrained();
}

bool LogFileOutput::AppendToFile(const std::string& text) {
  // Opened anew for each append, so after a rotation the same path leads to the fresh file.
  const int fd = ::open(file_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    WriteMarker();
    return false;
  }
  bool ok = FileUtil::WriteAll(fd, text.data(), text.size());
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    PrintStdout("log_file error " + RootPath::Strip(file_path_) + "\n");
    WriteMarker();
    return false;
  }
  // A success re-arms the marker, so the next failure is noted again.
  io_error_reported_ = false;
  return true;
}

void LogFileOutput::Rotate() {
  if (roll_count_ < 1) {
    // No numbered copy allowed: the live file starts afresh.
    if (!FileUtil::CreateFile(file_path_)) WriteMarker();
    return;
  }
  // Runs from the highest number down so that each copy moves away before its name is needed. With
  // a count of 2, a.log.1 becomes a.log.2, then a.log becomes a.log.1; counting up would put a.log
  // onto a copy not yet moved.
  for (int i = roll_count_; i >= 1; --i) {
    const std::string source = i == 1 ? file_name_ : file_name_ + "." + std::to_string(i - 1);
    const std::string target = file_name_ + "." + std::to_string(i);
    // Gaps in the numbering are normal until enough rotations have happened.
    if (!FileUtil::Exists(directory_ + source)) continue;
    const bool renamed = FileUtil::RenameFile(directory_ + source, directory_ + target);
    if (i == 1 && renamed && !FileUtil::CreateFile(file_path_)) WriteMarker();
  }
}

void LogFileOutput::WriteMarker() {
  // One marker line stands for a whole run of failures.
  if (io_error_reported_) return;
  Poco::Mutex::ScopedLock lock(class_mutex_);
  try {
    const int fd = OpenMarker(RootPath::Apply(kIoErrorMarkerPath));
    if (fd < 0) {
      PrintStdout(std::string("log_file error ") + kIoErrorMarkerPath + "\n");
      return;
    }
    const std::string line =
        "[" +
        Poco::DateTimeFormatter::format(Poco::Timestamp(Clock::NowWallMicros()), time_format_) +
        " UTC] " + RootPath::Strip(file_path_) + "\n";
    const bool ok = FileUtil::WriteAll(fd, line.data(), line.size());
    ::close(fd);
    if (ok) {
      // Set only once the line is written, so a marker that failed is tried again at the next
      // failure.
      io_error_reported_ = true;
    } else {
      PrintStdout(std::string("log_file error ") + kIoErrorMarkerPath + "\n");
    }
  } catch (const Poco::Exception& e) {
    PrintStdout(std::string("log_file write error ") + kIoErrorMarkerPath + e.displayText() + "\n");
  }
}

}  // namespace velk
