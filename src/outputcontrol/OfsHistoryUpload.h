#pragma once

#include <Poco/Exception.h>

#include <exception>
#include <memory>
#include <string>

#include "core/LoggerLog.h"
#include "server/SendRequestResult.h"

namespace velk {

// One upload of a store's unsent output-control history, shared by the history senders: takes
// the unsent rows from `select`, hands them to `send` and, when the server took them, lets
// `markSent` flag them. A refused upload leaves every row unsent for a later run; a failure is
// logged, never thrown to the request queue.
template <class Select, class Send, class MarkSent>
void UploadOfsHistory(const char* tag, Select select, Send send, MarkSent markSent) {
  try {
    auto rows = select();
    if (rows.empty()) {
      VELK_LOG_V(tag, "Snd dat not found.");
      return;
    }
    auto future = send(rows);
    const std::shared_ptr<SendRequestResult> result = future.get();
    if (!result || !result->IsSuccess()) return;
    markSent(rows);
  } catch (const Poco::Exception& e) {
    LoggerLog::E(tag, "upload failed. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(tag, std::string("upload failed. [") + e.what() + "]");
  }
}

}  // namespace velk
