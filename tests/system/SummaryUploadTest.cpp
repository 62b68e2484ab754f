// The sample plant's summaries through the real velkd, polling the communication-daemon
// simulator and uploading to the cloud responder over the broker (the sample summarises every
// minute and waits 5 s before an upload): a refused ReceiveLog is retried once 10 s later, its
// rows stay unsent, and a later upload carries and marks them; every row marked sent was in an
// accepted ReceiveLog. A daemon killed inside a period summarises that period after its restart
// from the snapshot of the first samples.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/MqttPeers.h"
#include "support/SamplePlant.h"
#include "support/SimulatorProcess.h"
#include "support/SqliteProbe.h"
#include "support/SystemPlant.h"
#include "support/SystemTestPaths.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using test::ReadText;
using test::WriteText;

using namespace test::system_paths;
// The irradiation sensor's irradiance (an average value) as a snapshot line starts.
const char kIrradianceSnapshot[] = "0201401006,0201,";

// Every file under `root` whose name starts with `prefix` and ends with `suffix`.
std::vector<std::string> FilesUnder(const std::string& root, const std::string& prefix,
                                    const std::string& suffix) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(it->path().string());
    }
  }
  return files;
}

// "commonId t fs value" keys of the measurement-log rows matching `where`, the time and the
// value as the upload writes them (YYYYMMDDhhmmss, a whole number).
std::vector<std::string> RowKeys(const std::string& root, const std::string& where) {
  std::vector<std::string> keys;
  for (const auto& file : FilesUnder(root, "measurement_log_", ".db")) {
    const auto rows = test::SqliteProbe::Column(
        file,
        "SELECT commonId || ' ' || replace(replace(replace(time, '-', ''), ' ', ''), ':', '') || "
        "' ' || fs || ' ' || CAST(value AS INTEGER) FROM measurement_log WHERE " +
            where);
    keys.insert(keys.end(), rows.begin(), rows.end());
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The value of attribute `name` in the tag `tag`; empty when missing.
std::string Attribute(const std::string& tag, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return tag.substr(start, tag.find('"', start) - start);
}

// The same keys of every row the ReceiveLog documents captured in `dir` carried.
std::vector<std::string> UploadedKeys(const std::string& dir) {
  std::vector<std::string> keys;
  for (const auto& text : test::CapturedDocuments(dir, "ReceiveLog")) {
    const std::string open = "<p ";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      const size_t close = text.find('>', at);
      const size_t end = text.find('<', close);
      if (close == std::string::npos || end == std::string::npos) break;
      const std::string tag = text.substr(at, close - at);
      keys.push_back(Attribute(tag, "commonid") + " " + Attribute(tag, "t") + " " +
                     Attribute(tag, "fs") + " " + text.substr(close + 1, end - close - 1));
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The "commonId t" part of such keys: the row, whatever its value.
std::vector<std::string> RowsOf(const std::vector<std::string>& keys) {
  std::vector<std::string> rows;
  for (const auto& key : keys) rows.push_back(key.substr(0, key.find(' ', key.find(' ') + 1)));
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

class SummaryUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::CopySamplePlantAfterNormalStop("summary");
    ASSERT_FALSE(root_.empty());
    // Poll every 2 s, so every period holds several samples of every device.
    WriteText(test::SystemSettingPath(root_), test::SampleSettingsWithInterval(root_, 2));
    scenario_ = root_ + "/velkcd-sim.scn";
    WriteText(scenario_, ReadText(std::string(VELK_SOURCE_DIR) + "/sample/velkcd-sim.scn"));
    sim_ = test::MakeCommunicationSimulator(root_, test::kComSocket, scenario_);
    ASSERT_TRUE(sim_->Start()) << sim_->Output();
  }

  void TearDown() override {
    if (daemon_) daemon_->Terminate(seconds(30));
    daemon_.reset();
    if (sim_) sim_->Stop();
    sim_.reset();
    responder_.Stop();
    broker_.Stop();
    std::error_code ec;
    if (!root_.empty() && !HasFailure()) fs::remove_all(root_, ec);
  }

  // Points the sample's serverUrl at a broker started here.
  void StartBroker() {
    ASSERT_TRUE(broker_.Start(root_));
    url_ = broker_.Url("velk/cloud");
    const std::string settings = root_ + kSettingsDir + "/SystemSetting.xml";
    std::string text = ReadText(settings);
    const std::string empty = "<serverUrl></serverUrl>";
    const auto at = text.find(empty);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, empty.size(), "<serverUrl>" + url_ + "</serverUrl>");
    WriteText(settings, text);
  }

  void StartDaemon(const std::string& output) {
    daemon_ = test::MakeDaemon(root_, test::DaemonProcess::FreePort(), output);
    ASSERT_TRUE(daemon_->Start());
  }

  std::string root_;
  std::string scenario_;
  std::string url_;
  test::Broker broker_;
  test::Responder responder_;
  std::unique_ptr<test::SimulatorProcess> sim_;
  std::unique_ptr<test::DaemonProcess> daemon_;
};

TEST_F(SummaryUploadTest, RefusedUploadIsRetriedOnceThenSentByALaterUpload) {
  if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
  StartBroker();
  ASSERT_TRUE(responder_.Start(url_, root_ + "/refused", {"ReceiveLog=FAILURE"}));
  StartDaemon("velkd.out");

  // The rows reach the store at the second summary at the latest (one write a minute); their
  // upload 5 s later is refused.
  ASSERT_TRUE(daemon_->WaitFor("Snd summ dat failed. retry", seconds(150))) << daemon_->Output();
  const auto refusedAt = steady_clock::now();
  const std::vector<std::string> refused = RowKeys(root_, "sent = 0");
  ASSERT_FALSE(refused.empty());
  EXPECT_TRUE(RowKeys(root_, "sent = 1").empty());
  // The refused document carried those rows.
  const std::vector<std::string> offered = UploadedKeys(root_ + "/refused");
  for (const auto& key : refused) {
    EXPECT_TRUE(std::binary_search(offered.begin(), offered.end(), key)) << key;
  }

  // One resend 10 s later, refused as well: no further retry, the rows stay unsent.
  ASSERT_TRUE(daemon_->WaitFor("ReSnd sum dat start.", seconds(20))) << daemon_->Output();
  const auto resendAfter = steady_clock::now() - refusedAt;
  EXPECT_GE(resendAfter, seconds(8));
  EXPECT_LE(resendAfter, seconds(14));
  ASSERT_TRUE(daemon_->WaitFor("ReSnd summ dat failed. no retry", seconds(20)))
      << daemon_->Output();
  EXPECT_EQ(daemon_->Count("ReSnd sum dat start."), 1u);
  EXPECT_TRUE(RowKeys(root_, "sent = 1").empty());

  // The server accepts again: the next summary's upload carries the refused rows too.
  responder_.Stop();
  ASSERT_TRUE(responder_.Start(url_, root_ + "/cloud"));
  ASSERT_TRUE(daemon_->WaitFor("Snd summ dat end.", seconds(90))) << daemon_->Output();
  const std::vector<std::string> sent = RowKeys(root_, "sent = 1");
  const std::vector<std::string> uploaded = UploadedKeys(root_ + "/cloud");
  // The refused rows are sent now (a counter's placeholder may have taken its final value).
  const std::vector<std::string> sentRows = RowsOf(sent);
  for (const auto& row : RowsOf(refused)) {
    EXPECT_TRUE(std::binary_search(sentRows.begin(), sentRows.end(), row)) << row;
  }
  // Every row marked sent went out, with its value, in an accepted ReceiveLog.
  for (const auto& key : sent) {
    EXPECT_TRUE(std::binary_search(uploaded.begin(), uploaded.end(), key)) << key;
  }

  ASSERT_TRUE(daemon_->Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(daemon_->WaitExit(seconds(30), &status)) << daemon_->Output();
  EXPECT_EQ(status, 0);
}

// The period running now: its summary label ("YYYY-MM-DD hh:mm:00" of the next full minute),
// the same time as the snapshot file names it, and the seconds left in it.
struct Period {
  std::string label;
  std::string compact;
  int left = 0;
};

Period CurrentPeriod() {
  const time_t now = time(nullptr);
  const time_t next = now - now % 60 + 60;
  tm parts{};
  gmtime_r(&next, &parts);
  char label[32];
  strftime(label, sizeof label, "%Y-%m-%d %H:%M:%S", &parts);
  char compact[32];
  strftime(compact, sizeof compact, "%Y%m%d%H%M%S", &parts);
  return {label, compact, static_cast<int>(next - now)};
}

TEST_F(SummaryUploadTest, RestartInsideAPeriodSummarisesItFromTheSnapshot) {
  StartDaemon("velkd-1.out");
  // The irradiation sensor answered in a period that has long enough to run for the restart:
  // the snapshot of the running period holds its first sample.
  Period period;
  const auto end = steady_clock::now() + seconds(100);
  bool ready = false;
  while (!ready && steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(200));
    period = CurrentPeriod();
    if (period.left < 25 || period.left > 55) continue;
    for (const auto& file : FilesUnder(root_, "measurement_data_" + period.compact, ".csv")) {
      if (ReadText(file).find(kIrradianceSnapshot) != std::string::npos) ready = true;
    }
  }
  ASSERT_TRUE(ready) << daemon_->Output();

  // Killed without any summary; the sensor says nothing more.
  ASSERT_TRUE(daemon_->Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(daemon_->WaitExit(seconds(10), &status));
  WriteText(scenario_, ReadText(scenario_) + "fault irr mute\n");
  ASSERT_TRUE(sim_->Signal(SIGHUP));
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_EQ(CurrentPeriod().label, period.label) << "the restart left the period";
  StartDaemon("velkd-2.out");
  ASSERT_TRUE(daemon_->WaitFor("<C2:01> M/W timeout err.", seconds(30))) << daemon_->Output();

  // The period's summary still holds the sensor's irradiance, taken from the snapshot: after
  // the restart the sensor never answered.
  ASSERT_TRUE(daemon_->WaitFor("Start Summ [" + period.label + "]", seconds(70)))
      << daemon_->Output();
  ASSERT_TRUE(daemon_->WaitFor("End Summ", seconds(10))) << daemon_->Output();
  size_t restored = 0;
  for (const auto& line : daemon_->Lines()) {
    if (line.find("SummDat [0201] [01][401006][") != std::string::npos &&
        line.find("[" + period.label + "]") != std::string::npos) {
      ++restored;
    }
  }
  EXPECT_EQ(restored, 1u) << daemon_->Output();
}

}  // namespace
}  // namespace velk
