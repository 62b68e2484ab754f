#pragma once

#include <Poco/AutoPtr.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "core/TimeStamp.h"
#include "core/XmlNode.h"
#include "server/SendRequestResult.h"

namespace velk {

class Channel;
class PVXMLElement;
class SendSummaryLogController;
class ServerSendCommandRequest;
struct CombinedPowerHistoryData;
struct NodCountData;
struct OutputControlHistoryData;
struct OutputControlScheduleData;
struct OvgrRprHistoryData;

// The server link: every message to the server is queued on its one-worker channel, so
// messages go one at a time in queue order whichever thread sends them; each sender gets a
// future of the outcome. Nothing here retries: a refusal is the sender's business.
class ServerSendManager {
  VELK_SINGLETON_DECLARE(ServerSendManager)

 public:
  using ResultFuture = std::future<std::shared_ptr<SendRequestResult>>;
  using Records = std::vector<std::shared_ptr<PVXMLElement>>;

  virtual ~ServerSendManager();

  // Takes over the request (null gives a future of a failure), takes its future, then queues it.
  ResultFuture Send(Poco::AutoPtr<ServerSendCommandRequest> request);

  // "ReceiveConfig" with the given `logger` element; a non-empty URL replaces the setting.
  ResultFuture SendReceiveConfig(const std::string& url, std::unique_ptr<XmlNode> settings);
  // "ReceiveConfig" with the live SystemSetting.xml; when the file cannot be read nothing is
  // queued and the result is no success.
  ResultFuture SendSystemSetting();
  ResultFuture SendReceiveError(const std::string& physicalId, const std::string& level,
                                const std::string& code, std::unique_ptr<TimeStamp> time,
                                const std::string& deviceName, const std::string& deviceNumber);
  ResultFuture SendReceiveErrorList(const Records& records);
  ResultFuture SendReceiveMeasurementData(const Records& records);
  // "OutputContactChanged" with `c` connection records.
  ResultFuture SendOutputContactChanged(const Records& records);
  ResultFuture SendRelocateDevice(std::unique_ptr<XmlNode> node);
  ResultFuture SendRelocateDeviceList(const std::vector<std::string>& list);
  // "ReplaceConfig", always to the given URL.
  ResultFuture SendReplaceConfig(const std::string& plantId, const std::string& loggerId,
                                 const std::string& serial, const std::string& url);
  ResultFuture SendUpdateApplicationResponse(const std::string& status, const std::string& id,
                                             const std::string& detail);
  ResultFuture SendUpdateOutputControlSchedule(
      const std::string& date, const std::vector<std::shared_ptr<OutputControlScheduleData>>& rows);
  ResultFuture SendUpdateOutputControlHistory(
      const std::vector<std::shared_ptr<OutputControlHistoryData>>& rows);
  ResultFuture SendUpdateOvgrUprRprHistory(
      const std::vector<std::shared_ptr<OvgrRprHistoryData>>& rows);
  ResultFuture SendOfsUpdateCombinedPowerHistory(
      const std::vector<std::shared_ptr<CombinedPowerHistoryData>>& rows);
  ResultFuture SendOfsSendNodCount(const std::vector<std::shared_ptr<NodCountData>>& rows);
  ResultFuture SendCalendarGetCommand(std::unique_ptr<TimeStamp> date, const std::string& value);
  ResultFuture SendGetUseParticularThreshold();
  ResultFuture SendLoggerAlertMail(const std::string& level, std::unique_ptr<TimeStamp> time,
                                   const std::string& code, const std::string& description,
                                   const std::string& pcsName, const std::string& deviceName,
                                   const std::string& contactNumber,
                                   const std::string& contactName);
  ResultFuture SendUpdateDeviceConfig(const std::string& fileName);
  ResultFuture SendGetDeviceConfigList();

  // The summary upload.
  void RequestSendSummary();
  bool IsSummarySending();
  // A negative wait is stored as 0.
  void SetSummarySendWaitMs(long waitMs);
  SendSummaryLogController* GetSummaryController() { return summary_controller_.get(); }

  // A future that already holds a failure.
  static ResultFuture FailedFuture();

  // The daemon's stop: from now on every message fails at once unsent; the message under way
  // ends its wait, the queued ones are answered unsent, the summary upload's timers end and
  // the channel's worker is joined. The link stays closed.
  void Stop();
  // Opens a stopped link again (tests).
  void ResetForTest();

 private:
  ServerSendManager();

  std::unique_ptr<Channel> channel_;
  std::unique_ptr<SendSummaryLogController> summary_controller_;
  // Orders each enqueue against the stop, so no message is queued after the queue was dropped.
  std::mutex stop_mutex_;
  bool closed_ = false;
};

}  // namespace velk
