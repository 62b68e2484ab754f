#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "server/SendRequestResult.h"

namespace velk {

class Channel;
class InputContactResult;
class ServerSendCommandRequest;
struct OvgrRprHistoryData;

// The server link: every message to the server is queued on its one-worker channel, so
// messages go one at a time in queue order; each sender gets a future of the outcome.
class ServerSendManager {
  VELK_SINGLETON_DECLARE(ServerSendManager)

 public:
  using ResultFuture = std::future<std::shared_ptr<SendRequestResult>>;

  virtual ~ServerSendManager();

  // Takes over the request (null gives a future of a failure) and queues it.
  ResultFuture Send(ServerSendCommandRequest* request);

  // "ReceiveConfig" with the live SystemSetting.xml; when the file cannot be read nothing is
  // queued and the result is no success.
  ResultFuture SendSystemSetting();
  // "RelocateDevice" with a list of entries.
  ResultFuture SendRelocateDeviceList(const std::vector<std::string>& list);
  // "UpdateApplicationResponse" with the status, its id and a detail.
  ResultFuture SendUpdateApplicationResponse(const std::string& status, const std::string& id,
                                             const std::string& detail);
  // "UpdateOvgrUprRprHistory" with relay-event rows.
  ResultFuture SendUpdateOvgrUprRprHistory(
      const std::vector<std::shared_ptr<OvgrRprHistoryData>>& rows);
  // "OutputContactChanged" with contact changes and power events.
  ResultFuture SendOutputContactChanged(
      const std::vector<std::shared_ptr<InputContactResult>>& results);
  // "GetDeviceConfigList".
  ResultFuture SendGetDeviceConfigList();

  // A future that already holds a failure.
  static ResultFuture FailedFuture();

 private:
  ServerSendManager();

  std::unique_ptr<Channel> channel_;
};

}  // namespace velk
