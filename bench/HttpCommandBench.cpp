// The local HTTP port against a bare Poco HTTP server that answers with a reply of the same size,
// side by side over one kept-alive client each: what the gate, the handler and the command
// executor add to a request. Goal: p99 of the real server at most twice that of the bare one.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/LoggerServer.h"
#include "commands/ReceiveRequestCommandExecutor.h"

namespace {

// Answers every request with a fixed text after reading the body.
class FixedReplyHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit FixedReplyHandler(const std::string& reply) : reply_(reply) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    std::ostringstream body;
    Poco::StreamCopier::copyStream(request.stream(), body);
    response.setContentType("text/xml");
    response.setContentLength(static_cast<std::streamsize>(reply_.size()));
    response.send() << reply_ << std::flush;
  }

 private:
  const std::string& reply_;
};

class FixedReplyFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit FixedReplyFactory(const std::string& reply) : reply_(reply) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    return new FixedReplyHandler(reply_);
  }

 private:
  const std::string& reply_;
};

// Sends one request over the session and reads the whole answer; the time in microseconds.
double TimedRequest(Poco::Net::HTTPClientSession& session, const std::string& method,
                    const std::string& body, std::string* answer) {
  const auto start = std::chrono::steady_clock::now();
  Poco::Net::HTTPRequest request(method, "/", Poco::Net::HTTPMessage::HTTP_1_1);
  request.setKeepAlive(true);
  if (method == Poco::Net::HTTPRequest::HTTP_POST) request.setContentLength(body.size());
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  std::ostringstream text;
  Poco::StreamCopier::copyStream(in, text);
  *answer = text.str();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

double Percentile(std::vector<double> samples, int percent) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * percent / 100)];
}

void RunSideBySide(benchmark::State& state, const std::string& method, const std::string& body,
                   const std::string& expectedReply) {
  setenv("VELK_HTTP_PORT", "0", 1);
  velk::LoggerServer server;
  if (!server.Start()) {
    state.SkipWithError("LoggerServer did not start");
    return;
  }
  Poco::Net::ServerSocket bareSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
  Poco::Net::HTTPServer bare(new FixedReplyFactory(expectedReply), bareSocket,
                             new Poco::Net::HTTPServerParams);
  bare.start();

  Poco::Net::HTTPClientSession ours("127.0.0.1", server.GetPort());
  Poco::Net::HTTPClientSession plain("127.0.0.1", bareSocket.address().port());
  ours.setKeepAlive(true);
  plain.setKeepAlive(true);
  std::vector<double> oursUs;
  std::vector<double> plainUs;
  std::string answer;
  // One request each opens the connections; the client then sends without delay, as a
  // maintenance tool that writes a request in one piece would.
  TimedRequest(ours, method, body, &answer);
  TimedRequest(plain, method, body, &answer);
  ours.socket().setNoDelay(true);
  plain.socket().setNoDelay(true);
  for (auto _ : state) {
    oursUs.push_back(TimedRequest(ours, method, body, &answer));
    if (answer != expectedReply) {
      state.SkipWithError("unexpected reply");
      break;
    }
    plainUs.push_back(TimedRequest(plain, method, body, &answer));
  }
  bare.stopAll(true);
  server.Stop();
  const double p99 = Percentile(oursUs, 99);
  const double bareP99 = Percentile(plainUs, 99);
  state.counters["p50_us"] = Percentile(oursUs, 50);
  state.counters["bare_p50_us"] = Percentile(plainUs, 50);
  state.counters["p99_us"] = p99;
  state.counters["bare_p99_us"] = bareP99;
  state.counters["p99_ratio"] = bareP99 > 0 ? p99 / bareP99 : 0;
  state.counters["reply_bytes"] = static_cast<double>(expectedReply.size());
}

// A command name that is not in the dispatch table: parse, dispatch and the FAILURE reply.
void BM_PostUnknownCommand(benchmark::State& state) {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"17\">\n"
      "<command>GetLatestContactInputState</command>\n<requestData><p x=\"1\">1</p>"
      "</requestData>\n</commandRequest>\n";
  velk::ReceiveRequestCommandExecutor executor;
  RunSideBySide(state, Poco::Net::HTTPRequest::HTTP_POST, body, executor.Execute(body));
}
BENCHMARK(BM_PostUnknownCommand)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// A name whose command is built and takes the parsed document: "UpdateLogger" runs the base
// command, which gives no reply, so the request is answered FAILURE without side effects.
void BM_PostBuiltCommand(benchmark::State& state) {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandRequest id=\"17\">\n"
      "<command>UpdateLogger</command>\n<requestData><p x=\"1\">1</p>"
      "</requestData>\n</commandRequest>\n";
  velk::ReceiveRequestCommandExecutor executor;
  RunSideBySide(state, Poco::Net::HTTPRequest::HTTP_POST, body, executor.Execute(body));
}
BENCHMARK(BM_PostBuiltCommand)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// A GET of a target without a page.
void BM_GetUnknownPage(benchmark::State& state) {
  RunSideBySide(state, Poco::Net::HTTPRequest::HTTP_GET, "", "Unknown Request\n");
}
BENCHMARK(BM_GetUnknownPage)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
