/*
 * Tests the log file writer from line formatting through buffering, draining, rotation and
 * recovery from an unusable directory. The fixture gives each test a temporary root and a clock
 * set to one fixed instant, so expected file contents can be compared byte for byte. Tests queue
 * lines with Output and then either call DrainNow for a deterministic write or wait for the
 * writer's own thread. Failures are provoked by replacing the log directory with a regular file
 * and ended by restoring it.
 */
#include <Poco/DateTime.h>
#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LogFileOutput.h"
#include "core/RootPath.h"
#include "core/StringConstLog.h"
#include "support/CountingClock.h"
#include "support/LogTestRoot.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::CountingClock;
using test::LogTestRoot;

// Poco treats the fields as UTC, so the result does not depend on the machine's time zone.
int64_t MicrosOf(int year, int month, int day, int hour, int minute, int second, int millis) {
  return Poco::DateTime(year, month, day, hour, minute, second, millis)
      .timestamp()
      .epochMicroseconds();
}

// A final line feed adds no empty entry: "a\nb\n" gives "a" and "b". Text after the last line feed
// still counts as a line, and a blank line in the middle is kept as an empty string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The time part every line of these tests starts with.
const std::string kP = "[2024-05-01 09:30:05.123 UTC] ";

class LogFileOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The echo switch is static and outlives the writer, so TearDown has to turn it back on.
    LogFileOutput::SetStdoutEcho(false);
    clock_ = std::make_shared<CountingClock>(MicrosOf(2024, 5, 1, 9, 30, 5, 123));
    scoped_clock_ = std::make_unique<ScopedClock>(clock_);
    dir_ = env_.root().path() + "/logs";
    path_ = dir_ + "/Test.log";
  }
  void TearDown() override { LogFileOutput::SetStdoutEcho(true); }

  // The default limits of 0 are used by the tests that expect no rotation. The clock must already
  // be installed, because lines take their time from it.
  std::unique_ptr<LogFileOutput> MakeWriter(bool buffered, int maxFileSize = 0, int rollCount = 0) {
    auto writer = std::make_unique<LogFileOutput>();
    writer->SetMaxFileSize(maxFileSize);
    writer->SetRollCount(rollCount);
    writer->SetBuffered(buffered);
    writer->SetTimeFormat(kLogLineTimeFormatMillis);
    writer->SetFilePath(path_);
    return writer;
  }
  std::string MarkerText() const { return env_.root().ReadFile(LogFileOutput::kIoErrorMarkerPath); }
  // Turns the log directory into a regular file, so neither it nor the log file can be made.
  void BreakDirectory() {
    fs::remove_all(dir_);
    std::ofstream(dir_) << "not a directory";
  }
  // The directory comes back empty, since breaking it deleted any earlier log. What a test reads
  // afterwards was therefore written after the repair.
  void RepairDirectory() {
    fs::remove(dir_);
    fs::create_directories(dir_);
  }

  // Members are destroyed in reverse order, so the scoped clock goes before the clock it was given
  // and the temporary root goes last.
  LogTestRoot env_;
  std::shared_ptr<CountingClock> clock_;
  std::unique_ptr<ScopedClock> scoped_clock_;
  std::string dir_;
  std::string path_;
};

// An empty letter drops its brackets and an empty tag drops the space after it. An empty message
// does not drop the space after the tag, hence "Tag " before the line feed.
TEST(LogLineFormatTest, PartsAreLeftOutWhenEmpty) {
  const int64_t when = MicrosOf(2024, 5, 1, 9, 30, 5, 123);
  struct Case {
    std::string format, letter, tag, message, expected;
  } cases[] = {
      {kLogLineTimeFormatMillis, "I", "LMgr", "Start",
       "[2024-05-01 09:30:05.123 UTC] [I] LMgr Start\n"},
      {kLogLineTimeFormat, "W", "LMgr", "Start", "[2024-05-01 09:30:05 UTC] [W] LMgr Start\n"},
      {kLogLineTimeFormat, "I", "", "PhId:[0101]", "[2024-05-01 09:30:05 UTC] [I] PhId:[0101]\n"},
      {kLogLineTimeFormat, "", "", "bare", "[2024-05-01 09:30:05 UTC] bare\n"},
      {kLogLineTimeFormat, "E", "Tag", "", "[2024-05-01 09:30:05 UTC] [E] Tag \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogFileOutput::FormatLine(when, c.format, c.letter, c.tag, c.message), c.expected);
  }
}

TEST_F(LogFileOutputTest, WritesAcceptedLinesAndSkipsOthersWithoutFormatting) {
  auto writer = MakeWriter(false);
  // Formatting a line needs the time, so an unchanged read count shows that the rejected line
  // stopped at the level check. The default level is 1, which turns away level 0.
  const int readsBefore = clock_->reads.load();
  writer->Output(0, "V", "Tag", "below the threshold");
  EXPECT_EQ(clock_->reads.load(), readsBefore) << "a rejected line must not be formatted";
  writer->Output(1, "D", "Tag", "debug");
  writer->Output(2, "I", "LMgr", "Start");
  writer->DrainNow();
  EXPECT_EQ(LogTestRoot::Read(path_),
            "[2024-05-01 09:30:05.123 UTC] [D] Tag debug\n"
            "[2024-05-01 09:30:05.123 UTC] [I] LMgr Start\n");
}

TEST_F(LogFileOutputTest, BufferedWriterWaitsForThresholdOrFlush) {
  auto writer = MakeWriter(true);
  writer->SetMaxBufferedSize(150);
  writer->Output(2, "", "", std::string(40, 'a'));  // 71 bytes with time and line feed
  writer->Output(2, "", "", std::string(40, 'b'));  // 142 bytes
  writer->DrainNow();
  EXPECT_FALSE(fs::exists(path_));
  writer->Output(2, "", "", std::string(40, 'c'));  // 213 bytes: over the threshold
  writer->DrainNow();
  EXPECT_EQ(Lines(LogTestRoot::Read(path_)).size(), 3u);
  // The previous drain emptied the buffer, so counting starts again and these 36 bytes stay far
  // below 150 until a flush is requested.
  writer->Output(2, "", "", "small");
  writer->DrainNow();
  EXPECT_EQ(Lines(LogTestRoot::Read(path_)).size(), 3u);
  writer->RequestFlush();
  writer->DrainNow();
  EXPECT_EQ(Lines(LogTestRoot::Read(path_)).back(), kP + "small");
}

TEST_F(LogFileOutputTest, DestructorWritesWhatIsBuffered) {
  auto writer = MakeWriter(true);
  writer->Output(2, "", "", "last words");
  // No drain or flush comes first, so destruction alone has to put the buffered line in the file.
  writer.reset();
  EXPECT_EQ(LogTestRoot::Read(path_), kP + "last words\n");
}

TEST_F(LogFileOutputTest, TimerDrainsWithoutHelp) {
  auto writer = MakeWriter(false);
  writer->Output(2, "I", "LMgr", "Start");
  EXPECT_TRUE(LogTestRoot::WaitFor([&] { return !LogTestRoot::Read(path_).empty(); }));
}

// The writer thread sleeps while it has nothing to drain; each kind of work must wake it again.
TEST_F(LogFileOutputTest, WriterThreadWakesAfterAQuietSpellForEveryKindOfWork) {
  // The pause is long enough for the writer thread to run out of work and go to sleep; without it
  // the next line could be picked up by a thread that is still awake.
  auto waitQuiet = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); };
  // A new line of an unbuffered file.
  auto writer = MakeWriter(false);
  writer->Output(2, "", "", "first");
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return LogTestRoot::Read(path_) == kP + "first\n"; }));
  waitQuiet();
  writer->Output(2, "", "", "second");
  EXPECT_TRUE(LogTestRoot::WaitFor(
      [&] { return LogTestRoot::Read(path_) == kP + "first\n" + kP + "second\n"; }));
  // The old writer must be gone before the file is removed, or its last write could create the
  // file again.
  writer.reset();

  // A flush request for a buffered file holding less than its threshold.
  fs::remove(path_);
  writer = MakeWriter(true);
  writer->Output(2, "", "", "held");
  waitQuiet();
  EXPECT_FALSE(fs::exists(path_));
  writer->RequestFlush();
  EXPECT_TRUE(LogTestRoot::WaitFor([&] { return LogTestRoot::Read(path_) == kP + "held\n"; }));
  writer.reset();

  // Lines kept while the file could not be made reach it once it can, with no new line.
  fs::remove(path_);
  writer = MakeWriter(false);
  BreakDirectory();
  writer->Output(2, "", "", "kept");
  // Seeing the line as pending before the pause makes sure the case starts from a kept line.
  ASSERT_TRUE(LogTestRoot::WaitFor([&] { return writer->GetPendingLineCount() == 1; }));
  waitQuiet();
  RepairDirectory();
  EXPECT_TRUE(LogTestRoot::WaitFor([&] { return LogTestRoot::Read(path_) == kP + "kept\n"; }));
}

// Holds threads of the shared pool until released.
class BlockingRunnable : public Poco::Runnable {
 public:
  void run() override { release.wait(); }
  // Manual reset lets a single set() free all the blocked threads; an auto-reset event would free
  // just one.
  Poco::Event release{Poco::Event::EVENT_MANUALRESET};
};

TEST_F(LogFileOutputTest, DrainsEvenWhenTheSharedThreadPoolIsExhausted) {
  Poco::ThreadPool& pool = Poco::ThreadPool::defaultPool();
  BlockingRunnable blocker;
  int started = 0;
  // The writer is created after the pool is full, so a drain that needed a pool thread could not
  // start.
  while (pool.available() > 0) {
    pool.start(blocker);
    ++started;
  }
  auto writer = MakeWriter(false);
  writer->Output(2, "", "", "still written");
  const bool drained = LogTestRoot::WaitFor([&] { return !LogTestRoot::Read(path_).empty(); });
  // The result is stored first and checked later, so the pool threads are released and joined
  // before the blocker they use is destroyed.
  blocker.release.set();
  pool.joinAll();
  EXPECT_TRUE(drained);
  EXPECT_GT(started, 0);
}

TEST_F(LogFileOutputTest, RotationKeepsExactlyRollCountCopies) {
  const int kRollCount = 3;
  // Three lines take 153 bytes and a fourth would make 204, so a file holds at most three. The
  // live file and three copies hold at most 12 of the 40 lines, which forces old copies out.
  auto writer = MakeWriter(false, 200, kRollCount);
  for (int i = 0; i < 40; ++i) {
    char text[32];
    std::snprintf(text, sizeof(text), "line %02d ............", i);  // 51 bytes per line
    writer->Output(2, "", "", text);
    // Drains fall at 0, 7, 14 and so on, so most batches hold seven lines, or 357 bytes. Rotation
    // therefore has to happen inside a batch, not just between batches.
    if (i % 7 == 0) writer->DrainNow();
  }
  writer->DrainNow();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Test.log", "Test.log.1", "Test.log.2", "Test.log.3"}));
  // Oldest copy first, live file last: the newest lines in order, none split.
  std::vector<std::string> kept;
  for (const char* name : {"Test.log.3", "Test.log.2", "Test.log.1", "Test.log"}) {
    const std::string text = LogTestRoot::Read(dir_ + "/" + name);
    EXPECT_LE(text.size(), 200u) << name;
    for (const auto& line : Lines(text)) kept.push_back(line.substr(kP.size()));
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().substr(0, 7), "line 39");
  for (size_t i = 1; i < kept.size(); ++i) {
    // Characters 5 and 6 hold the line number. Steps of exactly one show that nothing was lost or
    // reordered across file boundaries.
    EXPECT_EQ(std::stoi(kept[i].substr(5, 2)), std::stoi(kept[i - 1].substr(5, 2)) + 1);
  }
}

TEST_F(LogFileOutputTest, OverlongLineRotatesEvenAnEmptyFileAndIsWrittenWhole) {
  auto writer = MakeWriter(false, 50, 2);
  const std::string longText(80, 'x');
  // The line takes 111 bytes against a limit of 50, so no rotation can make it fit. The empty live
  // file still moves to ".1", and the line is written unsplit.
  writer->Output(2, "", "", longText);
  writer->DrainNow();
  EXPECT_EQ(LogTestRoot::Read(path_), kP + longText + "\n");
  ASSERT_TRUE(fs::exists(path_ + ".1"));
  EXPECT_EQ(fs::file_size(path_ + ".1"), 0u);
}

TEST_F(LogFileOutputTest, UnusableDirectoryWritesOneMarkerLineUntilAnAppendSucceeds) {
  auto writer = MakeWriter(false);
  BreakDirectory();
  writer->Output(2, "", "", "first");
  writer->DrainNow();
  // The second failure in a row must add nothing to the marker file, which is why one line is
  // expected below.
  writer->Output(2, "", "", "second");
  writer->DrainNow();
  // The marker names the log file without the test root, as the path looks to the rest of the
  // program.
  const std::string expected = "[2024-05-01 09:30:05.123 UTC] " + RootPath::Strip(path_) + "\n";
  EXPECT_EQ(MarkerText(), expected);
  struct stat st {};
  ASSERT_EQ(::stat(RootPath::Apply(LogFileOutput::kIoErrorMarkerPath).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The kept lines are written, in order, once the directory is usable again.
  RepairDirectory();
  writer->Output(2, "", "", "third");
  writer->DrainNow();
  EXPECT_EQ(LogTestRoot::Read(path_), kP + "first\n" + kP + "second\n" + kP + "third\n");
  EXPECT_EQ(writer->GetDroppedLineCount(), 0u);

  // After a success the following failure is noted again.
  BreakDirectory();
  writer->Output(2, "", "", "fourth");
  writer->DrainNow();
  EXPECT_EQ(MarkerText(), expected + expected);
}

TEST_F(LogFileOutputTest, LinesKeptForAnUnusableDirectoryAreBounded) {
  auto writer = MakeWriter(false);
  // Room for ten lines: when an eleventh arrives the oldest is dropped, so the newest lines
  // survive.
  writer->SetMaxPendingBytes(550);
  BreakDirectory();
  for (int i = 0; i < 50; ++i) {
    writer->Output(2, "", "", "line " + std::to_string(100 + i) + " ..............");  // 55 bytes
    writer->DrainNow();
  }
  const size_t kept = writer->GetPendingLineCount();
  const uint64_t dropped = writer->GetDroppedLineCount();
  EXPECT_EQ(kept, 10u);  // 550 bytes of 55-byte lines
  EXPECT_EQ(dropped, 50u - kept);

  RepairDirectory();
  // No new line is queued; the drain retries the kept ones by itself.
  writer->DrainNow();
  const auto lines = Lines(LogTestRoot::Read(path_));
  ASSERT_EQ(lines.size(), 1 + kept);
  EXPECT_EQ(lines.front(), "[2024-05-01 09:30:05.123 UTC] [W] " + std::to_string(dropped) +
                               " log lines dropped while the log file could not be written");
  EXPECT_EQ(lines[1], kP + "line " + std::to_string(100 + dropped) + " ..............");
  EXPECT_EQ(lines.back(), kP + "line 149 ..............");
  EXPECT_EQ(writer->GetPendingLineCount(), 0u);
}

TEST_F(LogFileOutputTest, MarkerIsNeverWrittenThroughASymbolicLink) {
  const std::string marker = RootPath::Apply(LogFileOutput::kIoErrorMarkerPath);
  const std::string victim = env_.root().path() + "/victim";
  std::ofstream(victim) << "keep";
  // The link needs an existing parent directory, and it must be in place before the first failure
  // tries to write the marker.
  fs::create_directories(fs::path(marker).parent_path());
  fs::create_symlink(victim, marker);
  auto writer = MakeWriter(false);
  BreakDirectory();
  writer->Output(2, "", "", "line");
  writer->DrainNow();
  EXPECT_EQ(LogTestRoot::Read(victim), "keep");
  // The link must also survive, so the writer may neither follow it nor replace it with a file of
  // its own.
  EXPECT_TRUE(fs::is_symlink(marker));
}

TEST_F(LogFileOutputTest, SwitchedOffWritingBuffersNothingNewButFlushesEarlierLines) {
  auto writer = MakeWriter(true);
  writer->Output(2, "", "", "before");
  FileUtil::GetInstance()->SetLogWriteEnable(false);
  writer->Output(2, "", "", "during");
  writer->DrainNow();
  EXPECT_FALSE(fs::exists(path_));
  // The flush runs while writing is still off: the switch stops new lines from entering the buffer
  // but does not hold back those already in it.
  writer->RequestFlush();
  writer->DrainNow();
  // The switch belongs to a shared singleton, so it is restored for the tests that follow.
  FileUtil::GetInstance()->SetLogWriteEnable(true);
  EXPECT_EQ(LogTestRoot::Read(path_), kP + "before\n");
}

TEST_F(LogFileOutputTest, SettersIgnoreOutOfRangeValues) {
  LogFileOutput writer;
  EXPECT_EQ(writer.GetLevel(), 1);
  writer.SetLevel(7);
  // Both values fall outside the accepted range and leave the level at 1, whereas 6 below is taken
  // and shuts out level 5.
  writer.SetLevel(-1);
  EXPECT_EQ(writer.GetLevel(), 1);
  writer.SetLevel(6);
  EXPECT_FALSE(writer.Accepts(5));
  // SetLogLevel treats a negative value differently from SetLevel: the threshold of 6 does not
  // stay, and even level 0 is accepted afterwards.
  writer.SetLogLevel(-3);
  EXPECT_TRUE(writer.Accepts(0));
}

}  // namespace
}  // namespace velk
