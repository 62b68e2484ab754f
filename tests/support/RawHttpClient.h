#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <string>

namespace velk::test {

// A plain connection for requests no HTTP client library would send.
class RawClient {
 public:
  explicit RawClient(unsigned short port) : socket_(Poco::Net::SocketAddress("127.0.0.1", port)) {
    socket_.setReceiveTimeout(Poco::Timespan(20, 0));
  }
  // From a loopback address of its own, so it counts as another peer.
  RawClient(unsigned short port, const std::string& from)
      : socket_(Poco::Net::SocketAddress::IPv4) {
    socket_.impl()->bind(Poco::Net::SocketAddress(from, 0), false);
    socket_.connect(Poco::Net::SocketAddress("127.0.0.1", port));
    socket_.setReceiveTimeout(Poco::Timespan(20, 0));
  }
  void Send(const std::string& text) {
    socket_.sendBytes(text.data(), static_cast<int>(text.size()));
  }
  void HalfClose() { socket_.shutdownSend(); }
  void SetTimeout(std::chrono::milliseconds time) {
    socket_.setReceiveTimeout(Poco::Timespan(time.count() * 1000));
  }
  // Everything until the server closes (or the receive timeout).
  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    try {
      int n;
      while ((n = socket_.receiveBytes(buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    } catch (const Poco::Exception&) {
    }
    return text;
  }
  // One answer with a Content-Length, leaving the connection open; what arrived when the server
  // closed or the receive timeout passed first.
  std::string ReadResponse() {
    std::string text;
    char buffer[4096];
    try {
      while (true) {
        const size_t head = text.find("\r\n\r\n");
        if (head != std::string::npos) {
          if (text.rfind("HTTP/1.1 1", 0) == 0) return text;  // an interim answer
          const size_t field = text.find("Content-Length: ");
          const size_t length =
              field < head ? std::stoul(text.substr(field + 16)) : std::string::npos;
          if (length != std::string::npos && text.size() >= head + 4 + length) return text;
        }
        const int n = socket_.receiveBytes(buffer, sizeof(buffer));
        if (n <= 0) return text;
        text.append(buffer, n);
      }
    } catch (const Poco::Exception&) {
    }
    return text;
  }
  // True when nothing arrived (not even the end of the connection) within the time.
  bool SilentFor(std::chrono::milliseconds time) {
    return !socket_.poll(Poco::Timespan(time.count() * 1000), Poco::Net::Socket::SELECT_READ);
  }
  // True when the server closed the connection within the time.
  bool ClosedWithin(std::chrono::milliseconds time) {
    socket_.setReceiveTimeout(Poco::Timespan(time.count() * 1000));
    char buffer[256];
    try {
      while (socket_.receiveBytes(buffer, sizeof(buffer)) > 0) {
      }
      return true;
    } catch (const Poco::TimeoutException&) {
      return false;
    } catch (const Poco::Exception&) {
      return true;  // reset
    }
  }

 private:
  Poco::Net::StreamSocket socket_;
};

}  // namespace velk::test
