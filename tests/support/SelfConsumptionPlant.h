#pragma once

#include <string>

#include "XmlTree.h"
#include "settings/SystemSettingXmlManager.h"
#include "settings/XmlDataDeviceList.h"
#include "settings/XmlDataGeneral.h"

namespace velk::test {

// A device list entry of one PCS rated 10 kW, the capacity digital self-consumption needs.
inline const char* SelfConsumptionPcsList() {
  return "<pcsList><pcs pcsName=\"SC-PCS\"><pcsGeneral><rs485Interface>1</rs485Interface>"
         "<communicationAddress>1</communicationAddress><ratedOutput>10</ratedOutput>"
         "<solarBatteryPower>10</solarBatteryPower></pcsGeneral></pcs></pcsList>";
}

// The children of `general` where a `selfConsumptionControl` block gets each of the tags the
// digital and the analog control require that it does not name itself: meter "7", interval 0,
// threshold 20 kW, rates 2, broadcast and UPR behaviour 0; for the analog input a line from 0 W
// at raw 800 to 320 kW at raw 4000, UPR at 2 %, kp 0.5, kd 0, a 5 s step, responses of 1 % a
// second, the whole raw range allowed and 10 s over a limit before an analog error.
inline std::string WithSelfConsumptionTags(const std::string& general) {
  static const char* const kDefaults[][2] = {{"purchaseMeter", "7"},
                                             {"purchaseMeterInterval", "0"},
                                             {"threshold", "20"},
                                             {"thresholdUnit", "1"},
                                             {"raiseRate", "2"},
                                             {"loweringRate", "2"},
                                             {"broadcast", "0"},
                                             {"uprControlBehavior", "0"},
                                             {"powerValueMax", "320"},
                                             {"powerValueMaxUnit", "1"},
                                             {"powerValueMin", "0"},
                                             {"powerValueMinUnit", "1"},
                                             {"hysteresis", "0"},
                                             {"uprThreshold", "2"},
                                             {"kp", "0.5"},
                                             {"kd", "0"},
                                             {"step", "5"},
                                             {"broadcastInterval", "1"},
                                             {"responseUp", "1"},
                                             {"responseUpUnit", "0"},
                                             {"responseDown", "1"},
                                             {"responseDownUnit", "0"},
                                             {"analogUpperLimit", "4095"},
                                             {"analogLowerLimit", "0"},
                                             {"analogLimitOverTime", "10"}};
  const size_t start = general.find("<selfConsumptionControl");
  if (start == std::string::npos) return general;
  const size_t close = general.find('>', start);
  std::string block;
  size_t end = 0;
  if (general[close - 1] == '/') {
    block = general.substr(start, close - 1 - start) + ">";
    end = close + 1;
  } else {
    const std::string closing = "</selfConsumptionControl>";
    const size_t at = general.find(closing, close);
    block = general.substr(start, at - start);
    end = at + closing.size();
  }
  for (const auto& tag : kDefaults) {
    const std::string name = tag[0];
    if (block.find("<" + name + ">") != std::string::npos ||
        block.find("<" + name + "List>") != std::string::npos) {
      continue;
    }
    block += "<" + name + ">" + tag[1] + "</" + name + ">";
  }
  return general.substr(0, start) + block + "</selfConsumptionControl>" + general.substr(end);
}

// The `general` element of `general` (given the tags above) and a `deviceList` element of
// `devices` plus the PCS above unless `devices` has a PCS list: the part of a settings file that
// lets self-consumption control run.
inline std::string SelfConsumptionPlantXml(const std::string& general,
                                           const std::string& devices = "") {
  const bool hasPcs = devices.find("<pcsList>") != std::string::npos;
  return "<general>" + WithSelfConsumptionTags(general) + "</general><deviceList>" + devices +
         (hasPcs ? "" : SelfConsumptionPcsList()) + "</deviceList>";
}

// Installs the general record and the device list of SelfConsumptionPlantXml; the rest of the
// settings stay. The caller runs UdSCSetting.
inline void InstallSelfConsumptionPlant(const std::string& general,
                                        const std::string& devices = "") {
  const auto plant = Tree("<logger>" + SelfConsumptionPlantXml(general, devices) + "</logger>");
  auto* settings = SystemSettingXmlManager::GetInstance();
  settings->SetGeneral(XmlDataGeneral::Parse(*plant->Find("general")));
  settings->SetDeviceList(XmlDataDeviceList::Parse(*plant->Find("deviceList")));
}

}  // namespace velk::test
