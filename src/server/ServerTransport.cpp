#include "server/ServerTransport.h"

#include <atomic>

#include "mqttif.h"

namespace velk {

static_assert(ServerTransport::kReplyBufferSize == MQTTIF_REPLY_BUFFER_SIZE,
              "the reply buffer must be the size the library writes into");

namespace {
std::atomic<ServerTransport*> g_installed{nullptr};
}  // namespace

int ServerTransport::Initialize() { return ::initialize(); }

int ServerTransport::Setup(int mode) { return ::setup(mode); }

int ServerTransport::DataSend(int kind, const char* url, const char* message, char* reply) {
  return ::dataSend(kind, url, message, reply);
}

int ServerTransport::Destroy() { return ::destroy(); }

ServerTransport& ServerTransport::Get() {
  static ServerTransport library;
  ServerTransport* installed = g_installed.load();
  return installed != nullptr ? *installed : library;
}

void ServerTransport::Install(ServerTransport* transport) { g_installed = transport; }

}  // namespace velk
