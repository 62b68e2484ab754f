#pragma once

// The settings of a plant with an ECHONET channel, for the channel-controller suites.

#include <string>

#include "core/FileUtil.h"
#include "core/RootPath.h"
#include "settings/SystemSettingXmlManager.h"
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

}  // namespace velk::test
