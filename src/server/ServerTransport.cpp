/*
 * Forwards the four transport calls to the C library and orders one message's start and end
 * against the closing of the link. The mutex covers the closed flag and the pointer to the
 * transport in use, but not what happens between BeginMessage and EndMessage, so Close can get in
 * while a send is blocked.
 */
#include "server/ServerTransport.h"

#include <atomic>
#include <mutex>

#include "mqttif.h"

namespace velk {

static_assert(ServerTransport::kReplyBufferSize == MQTTIF_REPLY_BUFFER_SIZE,
              "the reply buffer must be the size the library writes into");

namespace {
std::atomic<ServerTransport*> g_installed{nullptr};

// A message's initialize and the link's close are ordered by this lock: a close either comes
// first (the message does not begin) or finds the message under way and destroys it.
std::mutex g_link_mutex;
bool g_link_closed = false;
ServerTransport* g_in_use = nullptr;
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

bool ServerTransport::BeginMessage(ServerTransport& transport, int* initializeRc) {
  std::lock_guard<std::mutex> lock(g_link_mutex);
  if (g_link_closed) return false;
  *initializeRc = transport.Initialize();
  // A failed initialize still returns true, so the caller must check initializeRc as well; with
  // nothing registered, Close has nothing to destroy.
  if (*initializeRc == 0) g_in_use = &transport;
  return true;
}

void ServerTransport::EndMessage(ServerTransport& transport) {
  {
    std::lock_guard<std::mutex> lock(g_link_mutex);
    // Cleared before Destroy, so a Close that comes later does not destroy this message again.
    g_in_use = nullptr;
  }
  transport.Destroy();
}

void ServerTransport::Close() {
  std::lock_guard<std::mutex> lock(g_link_mutex);
  g_link_closed = true;
  if (g_in_use != nullptr) g_in_use->Destroy();
}

void ServerTransport::Reopen() {
  std::lock_guard<std::mutex> lock(g_link_mutex);
  g_link_closed = false;
}

}  // namespace velk
