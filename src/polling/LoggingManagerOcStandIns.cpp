// Stand-ins for the operations of LoggingManager that the output-control pseudo device and the
// device schedule read-out use, until logging's own versions replace this file. They answer from
// what the base LoggingManager holds: the open errors loaded at the start, and no channel
// controllers.

#include "core/ByteDataHolder.h"
#include "core/LoggerLog.h"
#include "polling/LoggingManager.h"
#include "polling/RS485ChannelController.h"
#include "storage/StatusLogData.h"

namespace velk {

namespace {

// The output-control daemon's errors are the only ones of level "9".
std::shared_ptr<StatusLogData> LastVelkocdError(
    const std::vector<std::shared_ptr<StatusLogData>>& rows) {
  std::shared_ptr<StatusLogData> found;
  for (const auto& row : rows) {
    if (row && row->error_level_ == "9") found = row;
  }
  return found;
}

}  // namespace

int LoggingManager::HasUnrecoveredVelkocdError() const {
  return LastVelkocdError(GetUnrecoveredErrors()) ? 1 : 0;
}

StatusLogData LoggingManager::GetUnrecoveredVelkocdError() const {
  const auto row = LastVelkocdError(GetUnrecoveredErrors());
  return row ? *row : StatusLogData();
}

std::shared_ptr<std::vector<std::shared_ptr<RS485ChannelController>>>
LoggingManager::GetRs485ChannelControllers() {
  return nullptr;
}

std::shared_ptr<ByteDataHolder> LoggingManager::SendCommand(int /*channelNumber*/, int /*address*/,
                                                            const uint8_t* /*data*/, int /*length*/,
                                                            int /*deviceNumber*/) {
  LoggerLog::E(kLogTag, "Channel none.");
  return nullptr;
}

}  // namespace velk
