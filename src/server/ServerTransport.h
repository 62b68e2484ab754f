#pragma once

namespace velk {

// The four calls of the MQTT interface library, the only transport to the server. Only the
// server channel's worker calls them. Unit tests install a fake in place of the library.
class ServerTransport {
 public:
  virtual ~ServerTransport() = default;

  virtual int Initialize();
  virtual int Setup(int mode);
  // `reply` is a buffer of ServerTransport::kReplyBufferSize bytes.
  virtual int DataSend(int kind, const char* url, const char* message, char* reply);
  virtual int Destroy();

  // Size of the reply buffer of one message: the reply text and its NUL.
  static constexpr int kReplyBufferSize = 131072;

  // The installed transport, or the library. The pointer is not owned.
  static ServerTransport& Get();
  // Null puts the library back.
  static void Install(ServerTransport* transport);

  // ---- One message's use of the library, and the link's stop ----
  // `initialize`, unless the link is closed (then false, and nothing is called). A message
  // whose initialize succeeded is under way until EndMessage.
  static bool BeginMessage(ServerTransport& transport, int* initializeRc);
  // `destroy` of the message under way.
  static void EndMessage(ServerTransport& transport);
  // No message begins from now on; the one under way is destroyed from this thread, which ends
  // the wait of its dataSend.
  static void Close();
  // Opens the link again (tests).
  static void Reopen();
};

}  // namespace velk
