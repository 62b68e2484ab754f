#pragma once

#include <Poco/AutoPtr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "server/ServerSendCommandRequest.h"

namespace velk {

class PVXMLElement;
struct CombinedPowerHistoryData;
struct NodCountData;
struct OutputControlHistoryData;
struct OutputControlScheduleData;
struct OvgrRprHistoryData;

// Builds the `commandRequest` document of every outgoing command, each with a fresh request id
// of the one process-wide counter, and wraps it in a request to the server whose target is the
// `serverUrl` setting. The caller owns the request until it hands it to ServerSendManager::Send.
class ServerSendCommandRequestCreator {
 public:
  using RequestPtr = Poco::AutoPtr<ServerSendCommandRequest>;
  using Records = std::vector<std::shared_ptr<PVXMLElement>>;

  ServerSendCommandRequestCreator() = delete;

  // ReceiveLog: a summary block of `p` summary records.
  static RequestPtr CreateReceiveLog(const Records& records);
  // ReceiveMeasurementData: the same block for the stored-data resend.
  static RequestPtr CreateReceiveMeasurementData(const Records& records);
  // ReceiveError: a summary block of `e` error records.
  static RequestPtr CreateReceiveErrorList(const Records& records);
  // ReceiveError with one record of its own, `x` "1".
  static RequestPtr CreateReceiveError(const std::string& physicalId, const std::string& level,
                                       const std::string& code, std::shared_ptr<TimeStamp> time,
                                       const std::string& deviceName,
                                       const std::string& deviceNumber);
  // OutputContactChanged: a summary block of `c` contact records.
  static RequestPtr CreateOutputContactChanged(const Records& records);
  // ReceiveConfig: the `logger` element of a settings file.
  static RequestPtr CreateReceiveConfig(std::unique_ptr<XmlNode> settings);
  // SettingEditEndForLogger around the `logger` element of DefaultSystemSetting.xml, executed
  // locally and never sent. Empties both control histories first. Null (no id taken, nothing
  // deleted) when the default file cannot be read.
  static RequestPtr CreateSettingEditEndForLogger();
  // UpdateDeviceConfig: the root element of a device-definition file of the DeviceXML
  // directory. A name that is not a plain file name, or a file that does not load, gives an
  // empty `requestData`.
  static RequestPtr CreateUpdateDeviceConfig(const std::string& fileName);
  // RelocateDevice: the node takes the place of `requestData`.
  static RequestPtr CreateRelocateDevice(std::unique_ptr<XmlNode> node);
  // RelocateDevice, list form: one `l` per text.
  static RequestPtr CreateRelocateDeviceList(const std::vector<std::string>& list);
  // ReplaceConfig: the frame carries the given ids, not the settings'.
  static RequestPtr CreateReplaceConfig(const std::string& plantId, const std::string& loggerId,
                                        const std::string& serial);
  static RequestPtr CreateUpdateApplicationResponse(const std::string& status,
                                                    const std::string& statusId,
                                                    const std::string& detail);
  static RequestPtr CreateUpdateOutputControlSchedule(
      const std::string& date, const std::vector<std::shared_ptr<OutputControlScheduleData>>& rows);
  static RequestPtr CreateUpdateOutputControlHistory(
      const std::vector<std::shared_ptr<OutputControlHistoryData>>& rows);
  static RequestPtr CreateUpdateOvgrUprRprHistory(
      const std::vector<std::shared_ptr<OvgrRprHistoryData>>& rows);
  static RequestPtr CreateOfsUpdateCombinedPowerHistory(
      const std::vector<std::shared_ptr<CombinedPowerHistoryData>>& rows);
  static RequestPtr CreateOfsSendNodCount(const std::vector<std::shared_ptr<NodCountData>>& rows);
  // CalendarGetCommand: the date as "%Y%m%d" in UTC, then the value.
  static RequestPtr CreateCalendarGetCommand(const std::shared_ptr<TimeStamp>& date,
                                             const std::string& value);
  static RequestPtr CreateGetUseParticularThreshold();
  static RequestPtr CreateSendLoggerAlertMail(
      const std::string& level, const std::shared_ptr<TimeStamp>& time, const std::string& code,
      const std::string& description, const std::string& pcsName, const std::string& deviceName,
      const std::string& contactNumber, const std::string& contactName);
  static RequestPtr CreateGetDeviceConfigList();

  // Takes the next request id: the counter's value, then the counter moves on (wrapping).
  static std::uint32_t TakeRequestId();
  // Sets the counter's next value (tests only).
  static void SetNextRequestIdForTest(std::uint32_t next);
};

}  // namespace velk
