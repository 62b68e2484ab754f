#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/DaemonServices.h"
#include "core/FileUtil.h"
#include "core/TimeStamp.h"
#include "devicedef/DeviceOperationFactory.h"
#include "polling/DeviceComProcessAccessData.h"
#include "polling/LoggingInfoDevice.h"
#include "polling/LoggingManager.h"
#include "polling/RS485DeviceController.h"
#include "support/CloseLogs.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorProcess.h"
#include "support/TempRoot.h"

namespace velk::test {

// Copies a definition of tests/fixtures/devicexml into the DeviceXML directory of the root.
inline void InstallDefinition(const TempRoot& root, const std::string& name) {
  std::ifstream in(std::string(VELK_FIXTURE_DIR) + "/devicexml/" + name);
  std::stringstream text;
  text << in.rdbuf();
  const std::string dir = FileUtil::GetInstance()->GetDeviceXmlDir();
  root.WriteFile(dir.substr(root.path().size()) + "/" + name, text.str());
}

// Copies the sample plant's three device definitions into the DeviceXML directory of the root.
inline void InstallSampleDefinitions(const TempRoot& root) {
  const std::string dir = "/usr/local/etc/kestahome/DeviceXML/";
  for (const char* file :
       {"lggrdev_sample_pcs.xml", "lggrdev_sample_irr.xml", "lggrdev_sample_meter.xml"}) {
    std::ifstream in(std::string(VELK_SOURCE_DIR) + "/sample" + dir + file);
    std::stringstream text;
    text << in.rdbuf();
    root.WriteFile(dir + file, text.str());
  }
}

// A polled RTU device of channel 1 at `address`, with the definition of `file` (no ".xml").
inline std::shared_ptr<LoggingInfoDevice> PolledDevice(int address, int errorWaitingMs,
                                                       const std::string& file = "poll_rtu") {
  auto info = std::make_shared<LoggingInfoDevice>();
  info->address_ = address;
  info->modbus_address_ = address;
  info->channel_number_ = 1;
  info->device_key_ = "01" + std::string(address < 10 ? "0" : "") + std::to_string(address);
  info->error_waiting_time_ = errorWaitingMs;
  info->data_bits_ = 3;
  info->parity_ = 0;
  info->com_enabled_ = true;
  info->device_operation_ =
      DeviceOperationFactory::GetInstance()->CreateDevOpeByFileName(info->device_key_, file, true);
  return info;
}

// A reply record: 16-bit length, receive status, frame.
inline std::vector<uint8_t> Record(const std::vector<uint8_t>& frame, uint8_t status = 0,
                                   int length = -1) {
  std::vector<uint8_t> record(DeviceComProcessReply::kRecordSize, 0);
  const int n = length < 0 ? static_cast<int>(frame.size()) : length;
  record[0] = static_cast<uint8_t>(n);
  record[1] = static_cast<uint8_t>(n >> 8);
  record[2] = status;
  for (size_t i = 0; i < frame.size() && i + 3 < record.size(); ++i) record[i + 3] = frame[i];
  return record;
}

// The FC3 answer of slave `slave` with ten registers: state, alarm bits, power, then zeros.
inline std::vector<uint8_t> Fc3Reply(uint8_t slave, uint16_t state, uint16_t alarms = 0,
                                     uint16_t power = 0) {
  std::vector<uint8_t> frame{slave, 3, 20};
  const uint16_t registers[10] = {state, alarms, power, 0, 0, 0, 0, 0, 0, 0};
  for (uint16_t value : registers) {
    frame.push_back(static_cast<uint8_t>(value >> 8));
    frame.push_back(static_cast<uint8_t>(value));
  }
  return WithCrc(frame);
}

inline std::vector<uint8_t> TimeoutRecord() { return Record({}, 0x04); }

// The `address` element of SystemSetting.xml for the test PCS "PCS-<no>" of pcs_flow.xml with
// RS485 and Modbus address `no`.
inline std::string PcsFlowAddress(int no) {
  const std::string n = std::to_string(no);
  return "<address no=\"" + n + "\"><deviceId>" + n + "</deviceId><deviceName>PCS-" + n +
         "</deviceName><modbusAddress>" + n +
         "</modbusAddress><errorWaitingTime>60</errorWaitingTime><type>PCS</type>"
         "<manufacturer>VelkTest</manufacturer><model>PF10</model>"
         "<modelVersion>3.0</modelVersion><deviceSettingFile>pcs_flow</deviceSettingFile>"
         "<comEnabled>1</comEnabled></address>";
}

// What a suite that drives LoggingManager against the simulator undoes at its end: logging
// stopped, the exchange wait back to its default, the simulator stopped, the daemon services
// and the logs released.
inline void EndLoggingManagerTest(std::unique_ptr<SimulatorProcess>* sim) {
  LoggingManager::GetInstance()->StopLogging(false);
  LoggingManager::GetInstance()->SetExchangeWaitForTest(LoggingManager::kExchangeWait);
  if (*sim) (*sim)->Stop();
  DaemonServices::Install(nullptr);
  CloseAllLogs();
}

}  // namespace velk::test
