#include "server/ServerSendCommandRequest.h"

#include <exception>

#include "core/LoggerLog.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

namespace {
const char kTag[] = "SvrSndCmdRq";
}  // namespace

ServerSendCommandRequest::ServerSendCommandRequest(std::string command, std::string summary)
    : command_(std::move(command)), summary_(std::move(summary)) {
  const auto general = SystemSettingXmlManager::GetInstance()->GetGeneral();
  if (general) url_ = general->server_url_;
}

// A request dropped without running still answers its sender.
ServerSendCommandRequest::~ServerSendCommandRequest() {
  if (!completed_) Complete(SendRequestResult::kStatusNotSent, "");
}

void ServerSendCommandRequest::Complete(int status, const std::string& reply) {
  if (completed_) return;
  completed_ = true;
  try {
    promise_.set_value(std::make_shared<SendRequestResult>(status, reply));
  } catch (const std::exception&) {
    // The promise was already satisfied; nothing is waiting for a second answer.
  }
}

void ServerSendCommandRequest::Execute() {
  try {
    if (!url_.empty()) {
      // The transport to the server is not part of this build yet: the message is reported as
      // not sent, and every sender keeps its data for a later attempt.
      LoggerLog::W(kTag, "Srv link not available. not sent [" + command_ + "] " + summary_);
    }
  } catch (...) {
  }
  Complete(SendRequestResult::kStatusNotSent, "");
}

}  // namespace velk
