// The daemon's stop ends the server link's resend and upload threads: with a server that never
// answers, LoggerManager::Stop returns long before the link's own reply time-out and leaves no
// such thread running; nor any other thread it started (the server link's worker in the middle
// of its message, the request channel, the output-control exchanges, the shared pool), and starts
// nothing again. A process of its own, since Stop closes the logs for good.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/LoggerManager.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/SystemErrorManager.h"
#include "core/TimeStamp.h"
#include "outputcontrol/OutputControlManager.h"
#include "server/OCHistorySendManager.h"
#include "server/SummaryDataResendingManager.h"
#include "settings/LoggerSettingXmlManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "storage/OCHistoryDatabase.h"
#include "storage/SummaryDatabase.h"
#include "support/LogTestRoot.h"
#include "support/MqttPeers.h"
#include "support/SqliteProbe.h"
#include "support/XmlTree.h"

namespace velk {
namespace {

// The threads of this process. A sanitizer starts a helper thread of its own with the first
// thread of the program; one thread is started and joined first, so that it is counted before.
std::size_t ThreadCount() {
  static const bool helperStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helperStarted;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A control function is active, so the output-control history is uploaded.
class ControlServices : public DaemonServices {
 public:
  int GetFuncMode() const override { return 4; }
};

TEST(LoggerManagerStopTest, TheStopEndsAndJoinsTheResendAndUploadThreads) {
  if (test::MosquittoPath() == nullptr) GTEST_SKIP() << "mosquitto is not installed";
  const std::size_t threadsBefore = ThreadCount();
  test::LogTestRoot root;
  SystemErrorManager::GetInstance()->ResetForTest();
  test::Broker broker;
  ASSERT_TRUE(broker.Start(root.root().path()));
  const std::string url = broker.Url("velk/stop");
  const std::string capture = root.root().path() + "/cloud";
  test::WriteMqttConf(root.root(), "replyTimeoutMs=20000\nconnectTimeoutMs=3000\n");
  test::Responder responder;
  ASSERT_TRUE(responder.Start(url, capture, {"*=none"}));
  ASSERT_TRUE(SystemSettingXmlManager::GetInstance()->LoadFromString(test::Tree(
      "<logger serial=\"SN-1\" loggerId=\"L-1\" plantId=\"P-1\"><general><serverUrl>" + url +
      "</serverUrl><cloudCooperation>1</cloudCooperation></general><channelList><channel "
      "no=\"1\"><addressList><address no=\"2\"><deviceName>PCS-A</deviceName><type>PCS</type>"
      "</address></addressList></channel></channelList></logger>")));
  ControlServices services;
  DaemonServices::Install(&services);

  // One stored summary row and one unsent output-control row.
  const auto time = TimeStamp::CreateFromDateTimeString("2026-03-01 00:00:00");
  SummaryDatabase::GetInstance()->AddMeasurementLogData(*time, "0101", "01", 10, "101100", 2, 0, 7);
  ASSERT_TRUE(SummaryDatabase::GetInstance()->WriteCacheLogData(*time));
  auto row = std::make_shared<OutputControlHistoryData>();
  row->date_ = TimeStamp::Now()->ToString();
  row->rate_ = 80;
  ASSERT_TRUE(OCHistoryDatabase::GetInstance()->InsertOutputControlHistory({row}));

  // The exchanges with the output-control daemon have a worker of their own.
  ASSERT_NE(OutputControlManager::GetInstance(), nullptr);
  auto* resend = SummaryDataResendingManager::GetInstance();
  auto* upload = OCHistorySendManager::GetInstance();
  ASSERT_EQ(resend->Start(time, TimeStamp::CreateFromDateTimeString("2026-03-01 23:59:59"), ""), 1);
  ASSERT_TRUE(test::LogTestRoot::WaitFor(
      [&] { return !test::CapturedPaths(capture, "ReceiveMeasurementData").empty(); }));
  // The upload's batch waits behind the unanswered chunk.
  upload->SendOutputControlHistoryToCloud();
  ASSERT_TRUE(upload->IsRunning());

  const auto stopping = std::chrono::steady_clock::now();
  LoggerManager::GetInstance()->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  EXPECT_FALSE(resend->IsRunning());
  EXPECT_FALSE(upload->IsRunning());
  // At most as many as before: a thread of the runtime that ran then may have ended since.
  EXPECT_LE(ThreadCount(), threadsBefore);
  // Nothing new starts while the process goes down: neither measurement, which a command that
  // ends after the stop began asks for again, nor an upload.
  LoggerManager::GetInstance()->StartLogging();
  EXPECT_FALSE(LoggerManager::GetInstance()->IsLoggingStarted());
  EXPECT_LE(ThreadCount(), threadsBefore);
  EXPECT_EQ(resend->Start(time, time, ""), 0);
  upload->SendOutputControlHistoryToCloud();
  EXPECT_FALSE(upload->IsRunning());
  EXPECT_EQ(test::SqliteProbe::Int(OCHistoryDatabase::GetInstance()->GetCurrentFilePath(),
                                   "SELECT count(*) FROM output_control_history WHERE sent = 0"),
            1);

  DaemonServices::Install(nullptr);
  responder.Stop();
  broker.Stop();
}

}  // namespace
}  // namespace velk
