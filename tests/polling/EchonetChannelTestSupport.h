#pragma once

// The surroundings of the ECHONET channel suites: a root, a manual clock, the log, an
// in-process network, and the settings of a plant with an ECHONET channel.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/FileUtil.h"
#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "polling/EchonetTestSupport.h"
#include "polling/LoggingManager.h"
#include "settings/SystemSettingXmlManager.h"
#include "support/LogTestRoot.h"
#include "support/ScopedTimeZone.h"
#include "support/TempRoot.h"

namespace velk::test {

// An `address` of channel 4.
inline std::string EchonetAddress(int no, const std::string& type,
                                  const std::string& identification, const std::string& file = "") {
  return "<address no=\"" + std::to_string(no) + "\"><deviceId>" + std::to_string(no) +
         "</deviceId><deviceName>D-" + std::to_string(no) + "</deviceName><type>" + type +
         "</type><deviceSettingFile>" + file + "</deviceSettingFile><errorWaitingTime>300" +
         "</errorWaitingTime><identificationNumber>" + identification +
         "</identificationNumber></address>";
}

// SystemSetting.xml with the channels and device-list entries given, written and loaded.
inline bool WriteEchonetPlant(const TempRoot& root, const std::string& channels,
                              int maxDeviceId = 3, const std::string& general = "",
                              const std::string& solarEntries = "",
                              const std::string& batteryEntries = "") {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<logger timestamp=\"20200101000000\" loggerId=\"L-1\" plantId=\"P-1\"><general>"
      "<cloudCooperation>0</cloudCooperation>" +
      general + "</general><deviceList><houseHoldSolarPowerGenerationDeviceList>" + solarEntries +
      "</houseHoldSolarPowerGenerationDeviceList><storageBatteryDeviceList>" + batteryEntries +
      "</storageBatteryDeviceList><smartMeterDeviceList/><electricityMeterList/></deviceList>"
      "<channelList maxDeviceId=\"" +
      std::to_string(maxDeviceId) + "\">" + channels + "</channelList></logger>\n";
  root.WriteFile(RootPath::Strip(FileUtil::GetInstance()->GetSystemSettingPath()), text);
  return SystemSettingXmlManager::GetInstance()->Load();
}

inline std::string Channel(int no, const std::string& addresses, int interval = 0) {
  return "<channel no=\"" + std::to_string(no) + "\"><receptionInterval>" +
         std::to_string(interval) + "</receptionInterval><addressList>" + addresses +
         "</addressList></channel>";
}

// A fresh root, settings and LoggingManager slot around each case; the wall clock stands at
// 2024-08-01 00:00 UTC until a case moves it.
class EchonetChannelSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemSettingXmlManager::ResetForTest();
    LoggingManager::GetInstance()->SetEchonetChannelController(nullptr);
  }
  void TearDown() override {
    LoggingManager::GetInstance()->SetEchonetChannelController(nullptr);
    SystemSettingXmlManager::ResetForTest();
  }

  static constexpr int64_t kStart = int64_t{1722470400} * 1000000;
  ScopedTimeZone zone_{"UTC"};
  LogTestRoot root_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart);
  ScopedClock scoped_clock_{clock_};
  ScopedLogCapture log_;
  std::shared_ptr<FakeEchonetLite> network_ = std::make_shared<FakeEchonetLite>();
};

}  // namespace velk::test
