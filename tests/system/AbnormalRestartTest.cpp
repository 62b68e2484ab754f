// A start without the start-state file of a clean stop (the previous run ended abnormally):
// velkd on a copy of the sample plant, beside a broker and the cloud responder, reports
// "AbnormalRestart" as a system error: a level "8" status-log row that the server accepted, and
// the ReceiveError that carried it.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/MqttPeers.h"
#include "support/SamplePlant.h"
#include "support/SqliteProbe.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::ReadText;

// The status-log day files anywhere under the root.
std::vector<std::string> StatusLogFiles(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("status_log_", 0) == 0 && it->path().extension() == ".db") {
      files.push_back(it->path().string());
    }
  }
  return files;
}

class AbnormalRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
    root_ = test::CopySamplePlant("abnormal");
    ASSERT_FALSE(root_.empty());
    // No start-state file: the previous run did not stop in order.
    fs::remove(root_ + "/var/tmp/logger_reboot");
  }
  void TearDown() override {
    if (daemon_) daemon_->Terminate(std::chrono::seconds(30));
    daemon_.reset();
    responder_.Stop();
    broker_.Stop();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  std::string root_;
  test::Broker broker_;
  test::Responder responder_;
  std::unique_ptr<test::DaemonProcess> daemon_;
};

TEST_F(AbnormalRestartTest, TheAbnormalStartIsStoredAndAcceptedByTheServer) {
  ASSERT_TRUE(broker_.Start(root_));
  const std::string url = broker_.Url("velk/cloud");
  ASSERT_TRUE(responder_.Start(url, root_ + "/cloud"));
  const std::string settings = root_ + "/usr/local/etc/kestahome/SettingsXML/SystemSetting.xml";
  std::string text = ReadText(settings);
  const std::string empty = "<serverUrl></serverUrl>";
  const auto at = text.find(empty);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, empty.size(), "<serverUrl>" + url + "</serverUrl>");
  std::ofstream(settings, std::ios::binary | std::ios::trunc) << text;

  daemon_ = std::make_unique<test::DaemonProcess>(
      std::string(VELK_BINARY_DIR) + "/velkd", root_ + "/velkd.out",
      std::map<std::string, std::string>{
          {"VELK_ROOT", root_},
          {"VELK_HTTP_PORT", std::to_string(test::DaemonProcess::FreePort())}});
  ASSERT_TRUE(daemon_->Start());
  ASSERT_TRUE(daemon_->WaitFor("Detect abnormal rstart.", std::chrono::seconds(30)))
      << daemon_->Output();

  // The row is marked sent once the responder has accepted its ReceiveError.
  const std::string query =
      "SELECT count(*) FROM status_log WHERE errorLevel = '8' AND errorCode = 'AbnormalRestart' "
      "AND physicalId = 'SAMPLE-LOGGER-01' AND sent = 1";
  bool sent = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!sent && std::chrono::steady_clock::now() < end) {
    for (const auto& file : StatusLogFiles(root_))
      sent = sent || test::SqliteProbe::Int(file, query) == 1;
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(sent) << daemon_->Output();

  std::string carried;
  for (const auto& entry : fs::directory_iterator(root_ + "/cloud")) {
    const std::string name = entry.path().filename().string();
    if (name.find("-ReceiveError.xml") == std::string::npos) continue;
    const std::string document = ReadText(entry.path().string());
    if (document.find(">AbnormalRestart</e>") != std::string::npos) carried = document;
  }
  ASSERT_FALSE(carried.empty());
  EXPECT_NE(carried.find("level=\"8\" physicalid=\"SAMPLE-LOGGER-01\""), std::string::npos)
      << carried;

  EXPECT_TRUE(daemon_->Signal(SIGTERM));
  int status = -1;
  EXPECT_TRUE(daemon_->WaitExit(std::chrono::seconds(30), &status));
  EXPECT_EQ(status, 0) << daemon_->Output();
}

}  // namespace
}  // namespace velk
