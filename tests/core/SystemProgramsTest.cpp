/*
 * Exercises the helpers that start other programs. Where the command line matters, a recording
 * runner takes the place of the real one and the test inspects the argument words and the standard
 * input it was given. Where a program's behaviour matters, a script or link is placed below the
 * temporary root and really run. The calendar test replaces the clock in the same scoped way, so
 * its results do not depend on the day it runs.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <unordered_map>

#include "core/Clock.h"
#include "core/DeviceUtility.h"
#include "core/LoggerLog.h"
#include "core/PackageVersionUtil.h"
#include "core/ProcessRunner.h"
#include "core/SftpUtil.h"
#include "core/TimeUtil.h"
#include "settings/LoggerSettingXmlManager.h"
#include "support/TempRoot.h"

namespace velk {
namespace {

class SystemProgramsTest : public ::testing::Test {
 protected:
  // The settings manager is a singleton shared by the tests, so it is reloaded on both sides of
  // each one. root_ is constructed before SetUp and destroyed after TearDown, so both reloads run
  // while the temporary root exists.
  void SetUp() override { LoggerSettingXmlManager::GetInstance()->ReloadForTest(); }
  void TearDown() override { LoggerSettingXmlManager::GetInstance()->ReloadForTest(); }

  // A fake program under the root: a shell script with the given body.
  void WriteScript(const std::string& systemPath, const std::string& body) {
    const std::string real = root_.WriteFile(systemPath, "#!/bin/sh\n" + body + "\n");
    // chmod goes straight to the system and needs the real path; without the execute bit the
    // script could not be started.
    chmod(real.c_str(), 0755);
  }

  test::TempRoot root_;
};

TEST_F(SystemProgramsTest, SftpPassesWordsAndPasswordOnStdin) {
  auto* settings = LoggerSettingXmlManager::GetInstance();
  ASSERT_TRUE(settings->SetValue("SFTPServerURL", "10.0.0.5"));
  ASSERT_TRUE(settings->SetValue("SFTPUserName", "maint"));
  // A blank and both kinds of quote, which a shell would split or interpret, must arrive
  // unaltered.
  ASSERT_TRUE(settings->SetValue("SFTPPass", "p a'ss\"word"));
  auto recorder = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped(recorder);

  EXPECT_TRUE(SftpUtil::Put("/tmp/a b;c", "remote/dir"));
  EXPECT_TRUE(SftpUtil::Get("remote/file", "/tmp/x"));
  EXPECT_TRUE(SftpUtil::GetAll("remote", "/tmp/y"));
  auto calls = recorder->Calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::string script = settings->GetSFTPOperationScriptPath();
  // Each value is one word: the blank and the semicolon in the path neither split it nor start a
  // second command.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{script, "10.0.0.5", "maint", "put",
                                                     "/tmp/a b;c", "remote/dir"}));
  EXPECT_EQ(calls[1].argv[3], "get");
  EXPECT_EQ(calls[2].argv[3], "getall");
  ASSERT_TRUE(calls[0].stdin_text.has_value());
  EXPECT_EQ(*calls[0].stdin_text, "p a'ss\"word\n");
  // The password ends in "word", so its absence from the arguments shows that the password stays
  // off the command line, which other users of a machine can usually read.
  for (const auto& word : calls[0].argv) EXPECT_EQ(word.find("word"), std::string::npos);

  recorder->SetResult("", 1);
  EXPECT_FALSE(SftpUtil::Put("/tmp/a", "b"));
}

TEST_F(SystemProgramsTest, SftpRefusesWordsThatLookLikeOptions) {
  auto* settings = LoggerSettingXmlManager::GetInstance();
  ASSERT_TRUE(settings->SetValue("SFTPServerURL", "10.0.0.5"));
  ASSERT_TRUE(settings->SetValue("SFTPUserName", "maint"));
  auto recorder = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped(recorder);
  // The called program could take a word with a leading dash for an option. The local path is
  // tried in both directions and then the configured user name; the refusal comes before the
  // start, as the recorder sees no call.
  EXPECT_FALSE(SftpUtil::Put("-oProxyCommand=x", "remote"));
  EXPECT_FALSE(SftpUtil::Get("remote", "-r"));
  ASSERT_TRUE(settings->SetValue("SFTPUserName", "-l"));
  EXPECT_FALSE(SftpUtil::Put("/tmp/a", "remote"));
  EXPECT_TRUE(recorder->Calls().empty());

  // Words that cannot be options, empty ones included, are passed unchanged.
  ASSERT_TRUE(settings->SetValue("SFTPUserName", "maint"));
  // The dash in "remote/-x" is not at the start, so the word passes. The empty path keeps its
  // place as an empty word, or the remote path would move into its position.
  EXPECT_TRUE(SftpUtil::Put("", "remote/-x"));
  auto calls = recorder->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{settings->GetSFTPOperationScriptPath(),
                                                     "10.0.0.5", "maint", "put", "", "remote/-x"}));
}

TEST_F(SystemProgramsTest, SetTimezoneRunsTheToolWithOneWordPerZone) {
  // A zone is accepted when a file of that name lies below the zoneinfo directory, so the test
  // creates the two it wants accepted, one with a blank and a semicolon in its name.
  root_.WriteFile("/usr/share/zoneinfo/Asia/Tokyo", "TZif");
  root_.WriteFile("/usr/share/zoneinfo/Odd zone;reboot", "TZif");
  auto recorder = std::make_shared<RecordingProcessRunner>();
  ScopedProcessRunner scoped(recorder);

  EXPECT_TRUE(TimeUtil::SetTimezone("Asia/Tokyo"));
  EXPECT_TRUE(TimeUtil::SetTimezone("Odd zone;reboot"));
  // Refused without running the tool: an option-like word, a path that climbs out of the zone
  // directory, a zone with no file, an empty name, an absolute path, and "Asia", which is a
  // directory here.
  struct Refused {
    const char* zone;
  } refused[] = {{"-h"}, {"../../etc/passwd"}, {"Asia/Nowhere"}, {""}, {"/Asia/Tokyo"}, {"Asia"}};
  for (const auto& r : refused) EXPECT_FALSE(TimeUtil::SetTimezone(r.zone)) << r.zone;

  auto calls = recorder->Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The "--" ends the options, so the tool takes the zone name as an operand.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{TimeUtil::kTimedatectlPath, "set-timezone",
                                                     "--", "Asia/Tokyo"}));
  EXPECT_EQ(calls[1].argv.back(), "Odd zone;reboot");

  recorder->SetResult(TimeUtil::kTimedatectlPath, 1);
  EXPECT_FALSE(TimeUtil::SetTimezone("Asia/Tokyo"));
}

TEST(TimeUtilTest, AddMonthsFollowsTheCalendar) {
  // The start is the clock's current month. January 2024 less 13 months goes twelve back to
  // January 2023 and one more to December 2022; June 2024 plus 18 goes to June 2025 and six on to
  // December.
  struct Case {
    int year, month, delta, want_year, want_month;
  } cases[] = {
      {2024, 12, -1, 2024, 11},  {2024, 12, 0, 2024, 12}, {2024, 12, 1, 2025, 1},
      {2024, 12, 12, 2025, 12},  {2024, 6, 18, 2025, 12}, {2024, 1, -13, 2022, 12},
      {2024, 1, -1200, 1924, 1},
  };
  auto clock = std::make_shared<ManualClock>();
  ScopedClock scoped(clock);
  for (const auto& c : cases) {
    struct tm tm {};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    // The middle of the month, so that a time zone offset cannot move the date into a neighbouring
    // month.
    tm.tm_mday = 15;
    clock->SetWallSeconds(timegm(&tm));
    // Zero is no valid start month: the arguments are results, not the date to count from.
    int year = 0, month = 0;
    EXPECT_TRUE(TimeUtil::AddMonths(year, month, c.delta));
    EXPECT_EQ(year, c.want_year) << c.year << "/" << c.month << " + " << c.delta;
    EXPECT_EQ(month, c.want_month) << c.year << "/" << c.month << " + " << c.delta;
  }
  // Uptime is the clock seam's monotonic time: the manual clock moves it.
  const uint64_t before = TimeUtil::GetUptimeMilliseconds();
  clock->AdvanceMillis(1500);
  EXPECT_EQ(TimeUtil::GetUptimeMilliseconds(), before + 1500);
  EXPECT_EQ(TimeUtil::GetUptimeSeconds(), static_cast<int64_t>((before + 1500) / 1000));
}

TEST_F(SystemProgramsTest, SubstrateCodeIsTheWholeFirstLine) {
  // The second code has 42 characters between blanks: the ends are trimmed and the rest must not
  // be cut short. No output gives an empty code, and of two lines the first counts.
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"echo 'KX123-4567'", "KX123-4567"},
      {"echo '  ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdef  '",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdef"},
      {"printf ''", ""},
      {"echo first; echo second", "first"},
  };
  for (const auto& c : cases) {
    WriteScript(DeviceUtility::kGeneratorPath, c.body);
    EXPECT_EQ(DeviceUtility::GetSubstrateCode(), c.want) << c.body;
  }
}

TEST_F(SystemProgramsTest, SubstrateCodeMissingGeneratorIsEmptyWithFatalLine) {
  // Must exist before the call, or the line logged by it would be missed. No script is written, so
  // the root holds no generator.
  ScopedLogCapture capture;
  EXPECT_EQ(DeviceUtility::GetSubstrateCode(), "");
  EXPECT_TRUE(capture->Contains(kLogLevelF, "DevUtl", "popen substratecode-generator err."));
}

TEST_F(SystemProgramsTest, PackageVersionsOfListedInstalledPackages) {
  WriteScript(PackageVersionUtil::kDpkgPath,
              "echo 'Desired=Unknown/Install'\n"
              "echo 'ii  velkd  2.1.0-3  armhf  logger daemon'\n"
              "echo 'rc  oldpkg  0.1  armhf  removed'\n"
              "echo 'ii  velkocd  1.4  armhf  output control'\n"
              "echo 'ii  libfoo  9  armhf  other'");
  // A package is reported when it is in this list and its row has the status "ii". velkd and
  // velkocd meet both; oldpkg is listed but has "rc", libfoo is installed but not listed, and
  // notinstalled has no row.
  const std::string list_path = LoggerSettingXmlManager::GetInstance()->GetPackageListFilePath();
  root_.WriteFile(list_path, "velkd\nvelkocd\nnotinstalled\noldpkg\n");

  // The entry already present shows that results are added to the map without clearing it.
  std::unordered_map<std::string, std::string> versions{{"keep", "me"}};
  EXPECT_EQ(PackageVersionUtil::GetPackageVersions(versions), 0);
  EXPECT_EQ(versions, (std::unordered_map<std::string, std::string>{
                          {"keep", "me"}, {"velkd", "2.1.0-3"}, {"velkocd", "1.4"}}));

  // No package list: -1, the map untouched, and no temporary file left behind.
  std::filesystem::remove(root_ / list_path);
  ScopedLogCapture capture;
  std::unordered_map<std::string, std::string> untouched{{"a", "1"}};
  EXPECT_EQ(PackageVersionUtil::GetPackageVersions(untouched), -1);
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_TRUE(capture->Contains(kLogLevelI, "PackVerUtil", "Colud not load PackList."));
  for (const auto& e : std::filesystem::directory_iterator(root_ / "/tmp")) {
    // A search backwards from position 0 can match at the start alone, so npos means the name does
    // not begin with "packages".
    EXPECT_EQ(e.path().filename().string().rfind("packages", 0), std::string::npos);
  }
}

TEST_F(SystemProgramsTest, ForkExecRunnerReportsStatusOutputAndTimeout) {
  WriteScript("/bin/fake-echo", "cat; echo out; exit 3");
  // The script's cat reads until its input ends, so the run finishes only if the runner closes the
  // pipe after writing. One run then shows input, output and exit status together.
  ProcessRunner::Options options;
  options.stdin_text = std::string("in\n");
  options.capture_output = true;
  ProcessResult r = ProcessRunner::Execute({"/bin/fake-echo"}, options);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.ExitCode(), 3);
  EXPECT_EQ(r.output, "in\nout\n");

  EXPECT_FALSE(ProcessRunner::Execute({"/bin/missing"}).started);

  WriteScript("/bin/fake-sleep", "exec sleep 30");
  // The script uses exec, so sleep replaces the shell and the process being timed is the sleeper
  // itself, with no child of its own to outlive it.
  ProcessRunner::Options quick;
  quick.timeout_ms = 200;
  ProcessResult slow = ProcessRunner::Execute({"/bin/fake-sleep"}, quick);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.Succeeded());

  // A program that ignores its input must not take the caller down with SIGPIPE.
  WriteScript("/bin/fake-deaf", "exit 0");
  ProcessRunner::Options big;
  // 1 MiB is more than a Linux pipe holds by default (64 KiB), so the text cannot all be written
  // ahead before the program exits without reading.
  big.stdin_text = std::string(1 << 20, 'x');
  EXPECT_TRUE(ProcessRunner::Execute({"/bin/fake-deaf"}, big).Succeeded());
}

TEST_F(SystemProgramsTest, ChildHoldsOnlyStandardDescriptors) {
  // What the daemon holds open without close-on-exec: a file and a listening TCP socket.
  const std::string file = root_.WriteFile("/var/held.txt", "x");
  const int held = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, so bind picks a free one and tests running side by side do not collide.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::filesystem::create_directories(root_ / "/bin");
  std::filesystem::create_symlink(VELK_FD_LISTER_PATH, root_ / "/bin/fd-lister");

  ProcessRunner::Options options;
  options.capture_output = true;
  ProcessResult plain = ProcessRunner::Execute({"/bin/fd-lister"}, options);
  EXPECT_TRUE(plain.Succeeded());
  EXPECT_EQ(plain.output, "0\n1\n2\n");
  // With input there is one more pipe, whose spare ends must not show up in the child either.
  options.stdin_text = std::string("input\n");
  ProcessResult withInput = ProcessRunner::Execute({"/bin/fd-lister"}, options);
  EXPECT_TRUE(withInput.Succeeded());
  EXPECT_EQ(withInput.output, "0\n1\n2\n");

  ::close(listener);
  ::close(held);
}

TEST_F(SystemProgramsTest, ForkExecRunnerWaitsForAChildThatClosedItsOutput) {
  // The output ends long before the program does; its status still comes back, well inside the
  // timeout.
  WriteScript("/bin/fake-quiet", "echo early; exec >&-; sleep 0.3; exit 4");
  ProcessRunner::Options options;
  options.capture_output = true;
  options.timeout_ms = 20000;
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = ProcessRunner::Execute({"/bin/fake-quiet"}, options);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.timed_out);
  // The script closes its standard output and lives on for 0.3 s. A runner that took the end of
  // the output for the end of the program would miss the status 4.
  EXPECT_EQ(r.ExitCode(), 4);
  EXPECT_EQ(r.output, "early\n");
  // Half the timeout: a runner that sat out the full 20 s would fail, while a slow machine has
  // ample room for the 0.3 s sleep.
  EXPECT_LT(took, std::chrono::seconds(10));

  // Without a timeout the runner waits for the end however long it takes.
  ProcessRunner::Options untimed;
  // Zero means no limit, not a timeout that expires at once.
  untimed.timeout_ms = 0;
  EXPECT_EQ(ProcessRunner::Execute({"/bin/fake-quiet"}, untimed).ExitCode(), 4);
}

}  // namespace
}  // namespace velk
