/*
 * Takes one command document through its whole life on the server link. The constructor fixes the
 * target URL, Execute pauses, renders the text and hands it to Transmit, and Transmit runs the
 * transport steps in the order begin, setup, send, end. Whatever comes of that, an early exit or
 * an exception included, Execute passes one result to Complete, which fills the promise behind the
 * sender's future. The completed_ flag tells the destructor whether an answer is still owed.
 */
#include "server/ServerSendCommandRequest.h"

#include <Poco/Exception.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "core/LoggerLog.h"
#include "server/ServerTransport.h"
#include "settings/SystemSettingXmlManager.h"

namespace velk {

namespace {
const char kTag[] = "SvrSndCmdRq";
constexpr std::size_t kInfoTextLength = 200;
}  // namespace

ServerSendCommandRequest::ServerSendCommandRequest(std::unique_ptr<SendRequestCommand> command)
    : command_(std::move(command)) {
  // The URL is copied now, so settings loaded later do not reach a request already built. Without
  // settings it stays empty, and Execute then sends nothing.
  const auto general = SystemSettingXmlManager::GetInstance()->GetGeneral();
  if (general) url_ = general->server_url_;
}

// A request dropped without running still answers its sender.
ServerSendCommandRequest::~ServerSendCommandRequest() {
  if (!completed_) {
    // Building the result can throw, and an exception leaving a destructor would end the process.
    try {
      Complete(std::make_shared<SendRequestResult>(SendRequestResult::kStatusNotSent, "", false));
    } catch (...) {
    }
  }
}

std::string ServerSendCommandRequest::GetXmlText() const {
  if (!command_) return "";
  try {
    return command_->ToString();
  } catch (const std::exception& e) {
    LoggerLog::W(kTag, std::string("GetXmlText fail. [") + e.what() + "]");
  }
  return "";
}

void ServerSendCommandRequest::Complete(std::shared_ptr<SendRequestResult> result) {
  if (completed_) return;
  // Raised before the promise is touched, so the destructor does not answer again after Execute
  // has.
  completed_ = true;
  try {
    promise_.set_value(std::move(result));
  } catch (const std::exception&) {
    // The promise was already satisfied; nothing is waiting for a second answer.
  }
}

std::shared_ptr<SendRequestResult> ServerSendCommandRequest::Transmit(const std::string& text) {
  ServerTransport& transport = ServerTransport::Get();
  // Starts as the good case; each step that fails overwrites it, and the reply then stays empty.
  int status = SendRequestResult::kStatusReplied;
  std::string reply;
  int initializeRc = 0;
  // Two failures are told apart here: false means the link is closed, a non-zero code means
  // initialize itself failed. Neither reaches the guard below, so EndMessage is not called for
  // them.
  if (!ServerTransport::BeginMessage(transport, &initializeRc)) {
    LoggerLog::W(kTag, "Send stopped: the link is closed.");
    return std::make_shared<SendRequestResult>(SendRequestResult::kStatusNotSent, "", false);
  }
  if (initializeRc != 0) {
    status = SendRequestResult::kStatusInitializeFailed;
  } else {
    // `destroy` follows every successful `initialize`, also when this code throws.
    struct DestroyGuard {
      ServerTransport& transport;
      ~DestroyGuard() { ServerTransport::EndMessage(transport); }
    } guard{transport};
    // The guard already exists here, so a failing setup is followed by EndMessage too.
    const int setupRc = transport.Setup(0);
    if (setupRc != 0) {
      status = SendRequestResult::kStatusSetupFailed;
      LoggerLog::W(kTag, "setup fail. [" + std::to_string(setupRc) + "]");
    } else {
      // Zeroed before every send: a library that returns 0 without writing cannot hand us the
      // reply of an earlier message.
      std::vector<char> buffer(ServerTransport::kReplyBufferSize, '\0');
      const int sendRc = transport.DataSend(1, url_.c_str(), text.c_str(), buffer.data());
      if (sendRc != 0) {
        status = SendRequestResult::kStatusSendFailed;
        LoggerLog::W(kTag, "datSnd fail. [" + std::to_string(sendRc) + "]");
      } else {
        // The reply ends at the first zero byte; strnlen keeps the search inside the buffer when
        // the library filled it without a terminator.
        reply.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
        VELK_LOG_V(kTag, "Rcv Msg [" + reply + "]");
      }
    }
  }
  return std::make_shared<SendRequestResult>(status, reply);
}

void ServerSendCommandRequest::Execute() {
  std::shared_ptr<SendRequestResult> result;
  try {
    // Every message waits first, also one that is not sent, so that the server sees messages
    // at least this far apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSendIntervalMs));
    if (url_.empty()) {
      result = std::make_shared<SendRequestResult>(SendRequestResult::kStatusNotSent, "", false);
    } else if (!command_) {
      LoggerLog::W(kTag, "Send no command.");
      result = std::make_shared<SendRequestResult>(SendRequestResult::kStatusNotSent, "", false);
    } else {
      const std::string text = command_->ToString();
      VELK_LOG_V(kTag, "Send URL [" + url_ + "]");
      VELK_LOG_V(kTag, "Send Msg [" + text + "]");
      LoggerLog::I(kTag, "Send Msg [" + text.substr(0, kInfoTextLength) + "]");
      result = Transmit(text);
    }
  } catch (const Poco::Exception& e) {
    LoggerLog::E(kTag, "Execute fail. [" + e.displayText() + "]");
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("Execute fail. [") + e.what() + "]");
  } catch (...) {
    LoggerLog::E(kTag, "Execute fail.");
  }
  // No result here means something above threw, for example while the document was rendered.
  if (!result) {
    result = std::make_shared<SendRequestResult>(SendRequestResult::kStatusNotSent, "", false);
  }
  Complete(std::move(result));
}

}  // namespace velk
