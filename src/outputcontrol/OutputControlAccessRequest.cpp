/*
 * Runs one request and reply over a Unix socket and turns each way it can end into a result code
 * for the callback. Every outcome passes through Report, which lets only the first one through.
 */
#include "outputcontrol/OutputControlAccessRequest.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/LoggerLog.h"
#include "core/RootPath.h"
#include "core/UnixSocketClient.h"
#include "outputcontrol/OutputControlAccessRequestCallback.h"
#include "outputcontrol/OutputControlRecords.h"
#include "settings/LoggerSettingXmlManager.h"

namespace velk {

namespace {

const char kTag[] = "OCAcReq";

}  // namespace

OutputControlAccessRequest::OutputControlAccessRequest(OutputControlAccessRequestCallback* callback)
    : callback_(callback) {}

// Does nothing if a result was already reported. The callback's owner is still held here, since
// members are released after this body, and an exception must not leave a destructor.
OutputControlAccessRequest::~OutputControlAccessRequest() {
  try {
    Report(kResultSocketError, nullptr);
  } catch (...) {
  }
}

void OutputControlAccessRequest::SetRequestData(const uint8_t* data, int length) {
  data_ = data;
  length_ = length;
}

std::string OutputControlAccessRequest::GetSocketPath() {
  return RootPath::Apply(LoggerSettingXmlManager::GetInstance()->GetOutputControlSocketPath());
}

void OutputControlAccessRequest::Report(int result, const uint8_t* data) {
  if (reported_) return;
  // Set before the call, so that a callback that throws is not called a second time from the
  // handler in Execute.
  reported_ = true;
  if (callback_ != nullptr) callback_->OnResponse(result, data);
}

void OutputControlAccessRequest::Execute() {
  try {
    UnixSocketClient socket;
    if (!socket.Open(kTimeoutSeconds)) {
      Report(kResultSocketError, nullptr);
      return;
    }
    const std::string path = GetSocketPath();
    switch (socket.Connect(path)) {
      case UnixSocketClient::ConnectResult::kConnected:
        break;
      case UnixSocketClient::ConnectResult::kPathTooLong:
        LoggerLog::E(kTag, "socket path too long. [" + RootPath::Strip(path) + "]");
        Report(kResultConnectError, nullptr);
        return;
      case UnixSocketClient::ConnectResult::kRefused:
        Report(kResultConnectError, nullptr);
        return;
    }
    // Without request data the write is skipped and the reply is read directly.
    if (data_ != nullptr && !socket.SendAll(data_, length_)) {
      Report(kResultWriteError, nullptr);
      return;
    }
    // Zero-filled, so a short reply is followed by zeros. The buffer lives on this stack frame, so
    // a callback must copy what it wants to keep.
    uint8_t reply[OutputControlRecords::kReceiveBufferSize] = {};
    // The receive time-out included: a daemon that never closes counts as failed.
    if (socket.ReceiveUpTo(reply, static_cast<int>(sizeof reply)) < 0) {
      Report(kResultReadError, nullptr);
      return;
    }
    Report(kResultOk, reply);
  } catch (const std::exception& e) {
    LoggerLog::E(kTag, std::string("Execute err. ") + e.what());
    Report(kResultSocketError, nullptr);
  }
}

}  // namespace velk
