// cloud-responder: a stand-in for the cloud server, for tests and the sample plant. It subscribes
// to the request topic of an MQTT broker, stores every command document it receives, and answers
// each one on the request's response topic with the request's correlation data.
//
//   cloud-responder --url mqtt://127.0.0.1:PORT/TOPIC --capture DIR [--reply COMMAND=MODE]...
//
// Modes: SUCCESS (default), FAILURE, lower (status "success"), notxml, none (no answer),
// delay:<ms> (SUCCESS after the delay), data:<file> (SUCCESS with the file as responseData).
// The command "*" sets the mode of every command without a mode of its own.
// Prints "ready" once subscribed. Each request goes to DIR/NNNNNN-<command>.xml, and a line
// "<epoch ms> <command> <id>" to DIR/received.log. Stops on SIGTERM or SIGINT.

#include <MQTTClient.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs as a single loop on the main thread: main parses the options and installs the signal
// handlers, Run creates the MQTT client, and Serve connects, subscribes and then receives one
// message at a time. Handle stores and logs a message before it picks the mode and builds the
// reply, and Answer publishes that reply, so a request is on disk before its answer goes out.
// Since one thread does it all, a delayed answer also holds up the requests behind it. The flag
// g_stop is the only state shared with the signal handler; the receive loop and the delay loop
// both poll it.
std::atomic<bool> g_stop{false};

// Only sets the atomic flag, because little else may be done inside a signal handler; the loops
// notice it at their next check.
void OnSignal(int) { g_stop = true; }

struct Options {
  std::string url;
  std::string capture;
  // Keyed by command name or "*". Handle looks up the name after SafeName has filtered it, so a
  // key with other characters, such as "a.b", is never matched.
  std::map<std::string, std::string> modes;
};

// The usage goes to standard output when asked for (--help), to standard error after a mistake.
void Usage(std::ostream& out) {
  out << "usage: cloud-responder --url mqtt://HOST:PORT/TOPIC --capture DIR "
         "[--reply COMMAND=MODE]...\n"
         "Answers the daemon's command documents published on TOPIC of the MQTT broker and\n"
         "keeps each one in DIR.\n"
         "  --reply COMMAND=MODE  how COMMAND (\"*\": every other command) is answered:\n"
         "                        SUCCESS (default), FAILURE, lower, notxml, none,\n"
         "                        delay:MS or data:FILE\n"
         "  --help                print this text and exit\n"
         "SIGTERM or SIGINT stop the responder.\n";
}

bool ValidMode(const std::string& mode) {
  if (mode == "SUCCESS" || mode == "FAILURE" || mode == "lower" || mode == "notxml" ||
      mode == "none")
    return true;
  if (mode.rfind("delay:", 0) == 0) {
    const std::string ms = mode.substr(6);
    // At most 8 digits, so the largest delay is 99999999 and the later strtol cannot overflow.
    return !ms.empty() && ms.size() < 9 && ms.find_first_not_of("0123456789") == std::string::npos;
  }
  // Needs at least one character of file name. Whether the file exists is not checked here; it is
  // opened only when a reply is built.
  return mode.rfind("data:", 0) == 0 && mode.size() > 5;
}

bool ParseArgs(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option takes a value, so a last argument standing alone is a mistake whatever it is.
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--url") {
      options->url = value;
    } else if (arg == "--capture") {
      options->capture = value;
    } else if (arg == "--reply") {
      // Splits at the first '=', so a mode may contain more of them: X=data:/tmp/a=b gives the
      // command X and the file /tmp/a=b. A repeated command keeps its last mode.
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || !ValidMode(value.substr(eq + 1))) return false;
      options->modes[value.substr(0, eq)] = value.substr(eq + 1);
    } else {
      return false;
    }
  }
  return !options->url.empty() && !options->capture.empty();
}

// mqtt://host:port/topic -> tcp://host:port and topic.
bool SplitUrl(const std::string& url, std::string* server, std::string* topic) {
  const std::string scheme = "mqtt://";
  if (url.rfind(scheme, 0) != 0) return false;
  const auto slash = url.find('/', scheme.size());
  if (slash == std::string::npos || slash + 1 >= url.size()) return false;
  std::string hostPort = url.substr(scheme.size(), slash - scheme.size());
  if (hostPort.empty()) return false;
  // 1883 is the standard port for MQTT without TLS.
  if (hostPort.find(':') == std::string::npos) hostPort += ":1883";
  *server = "tcp://" + hostPort;
  *topic = url.substr(slash + 1);
  // '+' and '#' are wildcards in a subscription, so a topic containing them is refused; only one
  // exact topic is served.
  return topic->find_first_of("+#") == std::string::npos;
}

// A plain text search for the first match, not XML parsing. A missing marker and an empty element
// both give an empty string.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const auto start = text.find(open);
  if (start == std::string::npos) return "";
  const auto from = start + open.size();
  const auto end = text.find(close, from);
  if (end == std::string::npos) return "";
  return text.substr(from, end - from);
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The command name as a safe file-name part: letters, digits, '_' and '-' only.
std::string SafeName(const std::string& text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-')
      out += c;
    // Caps the name at 64 characters. Dots and slashes have been dropped by then, so "../x"
    // becomes "x" and the name cannot point into another directory.
    if (out.size() >= 64) break;
  }
  return out.empty() ? "unknown" : out;
}

std::string RequestId(const std::string& text) {
  const auto root = text.find("<commandRequest");
  if (root == std::string::npos) return "";
  const auto end = text.find('>', root);
  // The search is limited to the opening tag, so an id attribute of an element further in is not
  // taken. Without a closing bracket the rest of the text counts as the tag.
  const std::string tag =
      text.substr(root, end == std::string::npos ? std::string::npos : end - root);
  // The leading space keeps an attribute whose name merely ends in id from matching; the 5 added
  // below is the length of this pattern. Only double quotes are recognised.
  const auto at = tag.find(" id=\"");
  if (at == std::string::npos) return "";
  const auto close = tag.find('"', at + 5);
  if (close == std::string::npos) return "";
  return tag.substr(at + 5, close - at - 5);
}

// Builds a new string one character at a time, so the ampersands it adds are not escaped again.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Response(const std::string& id, const std::string& status, const std::string& data) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commandResponse id=\"" +
                     Escape(id) + "\">\n\t<status>" + status + "</status>\n";
  // The data goes in unescaped, so a file may supply XML elements. Empty data leaves the element
  // out altogether.
  if (!data.empty()) text += "\t<responseData>" + data + "</responseData>\n";
  return text + "</commandResponse>\n";
}

long long EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Owns the client handle: Run creates and destroys it, and the other methods use it only in
// between. Run's result is the exit code, 2 for a bad URL and 1 for a failure of the client or the
// connection.
class Responder {
 public:
  explicit Responder(Options options) : options_(std::move(options)) {}

  int Run() {
    std::string server;
    if (!SplitUrl(options_.url, &server, &topic_)) {
      std::cerr << "cloud-responder: bad url " << options_.url << "\n";
      return 2;
    }
    MQTTClient_createOptions createOptions = MQTTClient_createOptions_initializer;
    // The connect5, subscribe5 and publishMessage5 calls need a client created for version 5, as
    // do the response topic and correlation data.
    createOptions.MQTTVersion = MQTTVERSION_5;
    // A broker drops an existing connection when another client arrives with the same id, so the
    // process id keeps responders on one host apart.
    const std::string clientId = "cloud-responder-" + std::to_string(getpid());
    if (MQTTClient_createWithOptions(&client_, server.c_str(), clientId.c_str(),
                                     MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                     &createOptions) != MQTTCLIENT_SUCCESS) {
      std::cerr << "cloud-responder: client create failed\n";
      return 1;
    }
    // Serve returns on failure instead of exiting, so the disconnect and destroy below are reached
    // on each of its paths.
    int rc = Serve();
    if (MQTTClient_isConnected(client_))
      MQTTClient_disconnect5(client_, 1000, MQTTREASONCODE_SUCCESS, nullptr);
    MQTTClient_destroy(&client_);
    return rc;
  }

 private:
  int Serve() {
    MQTTClient_connectOptions conn = MQTTClient_connectOptions_initializer5;
    conn.keepAliveInterval = 30;
    conn.cleanstart = 1;
    conn.connectTimeout = 10;
    MQTTResponse response = MQTTClient_connect5(client_, &conn, nullptr, nullptr);
    // The code is copied out before the response is freed; the subscription below does the same.
    const bool connected = response.reasonCode == MQTTREASONCODE_SUCCESS;
    MQTTResponse_free(response);
    if (!connected) {
      std::cerr << "cloud-responder: connect failed\n";
      return 1;
    }
    response = MQTTClient_subscribe5(client_, topic_.c_str(), 1, nullptr, nullptr);
    // In MQTT 5, reason codes from 0x80 up are failures and lower ones give the granted QoS;
    // negative values are errors of the client library.
    const bool subscribed = response.reasonCode < 0x80 && response.reasonCode >= 0;
    MQTTResponse_free(response);
    if (!subscribed) {
      std::cerr << "cloud-responder: subscribe failed\n";
      return 1;
    }
    // The flush by endl matters: through a pipe, a waiting parent process would otherwise not see
    // the line yet.
    std::cout << "ready" << std::endl;
    while (!g_stop) {
      char* topicName = nullptr;
      int topicLen = 0;
      MQTTClient_message* message = nullptr;
      // Waits at most 200 ms so that g_stop is checked regularly. A time-out also returns success,
      // but with no message, hence the null checks below.
      const int rc = MQTTClient_receive(client_, &topicName, &topicLen, &message, 200);
      if (rc != MQTTCLIENT_SUCCESS && rc != MQTTCLIENT_TOPICNAME_TRUNCATED) {
        if (message) MQTTClient_freeMessage(&message);
        if (topicName) MQTTClient_free(topicName);
        // An error that comes with a requested stop ends the loop normally instead of being
        // reported as a lost connection.
        if (g_stop) break;
        std::cerr << "cloud-responder: connection lost\n";
        return 1;
      }
      if (message) Handle(*message);
      if (message) MQTTClient_freeMessage(&message);
      if (topicName) MQTTClient_free(topicName);
    }
    return 0;
  }

  std::string ModeOf(const std::string& command) const {
    auto it = options_.modes.find(command);
    // A command's own entry wins over "*", and without either the answer is SUCCESS.
    if (it == options_.modes.end()) it = options_.modes.find("*");
    return it == options_.modes.end() ? "SUCCESS" : it->second;
  }

  void Handle(const MQTTClient_message& message) {
    // Taken first, so that neither the file writes nor a delay shifts the logged time.
    const long long received = EpochMs();
    // The payload comes with a length and need not end in a zero byte.
    const std::string text(static_cast<const char*>(message.payload),
                           static_cast<size_t>(message.payloadlen));
    const std::string command = SafeName(Trim(Between(text, "<command>", "</command>")));
    const std::string id = RequestId(text);
    char number[16];
    // Counts from 000001; the zero padding makes the file names sort in order of arrival up to
    // 999999.
    std::snprintf(number, sizeof(number), "%06u", ++sequence_);
    const std::string dir = options_.capture + "/";
    {
      // Written under a passing name and renamed, so a reader that lists the captured
      // documents never finds one half written.
      const std::string part = dir + "." + number + ".part";
      {
        // The inner scope closes the stream, and so flushes it, before the rename.
        std::ofstream out(part, std::ios::binary);
        out << text;
      }
      std::rename(part.c_str(), (dir + number + "-" + command + ".xml").c_str());
    }
    {
      // Written after the rename, so a reader who sees the line can expect the document under its
      // final name. The id is filtered as well, which keeps the line at three fields; a missing id
      // is logged as "unknown".
      std::ofstream log(dir + "received.log", std::ios::app);
      log << received << " " << command << " " << SafeName(id) << "\n";
    }

    const std::string mode = ModeOf(command);
    std::string reply;
    // Leaves only after the request has been stored and logged.
    if (mode == "none") return;
    if (mode == "FAILURE") {
      reply = Response(id, "FAILURE", "");
    } else if (mode == "lower") {
      reply = Response(id, "success", "");
    } else if (mode == "notxml") {
      reply = "this is not xml <";
    } else if (mode.rfind("delay:", 0) == 0) {
      const long ms = std::strtol(mode.c_str() + 6, nullptr, 10);
      // Sleeps in steps of 10 ms so that a stop cuts the wait short, which rounds the delay up:
      // delay:25 takes three steps, about 30 ms. The answer is still sent after a stop.
      for (long waited = 0; waited < ms && !g_stop; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      reply = Response(id, "SUCCESS", "");
    } else if (mode.rfind("data:", 0) == 0) {
      // Opened anew for each request, so the file can be changed between requests. If it cannot be
      // read, the data stays empty and the reply has no responseData.
      std::ifstream in(mode.substr(5), std::ios::binary);
      std::stringstream data;
      data << in.rdbuf();
      reply = Response(id, "SUCCESS", data.str());
    } else {
      // ValidMode let no other mode through, so this is SUCCESS.
      reply = Response(id, "SUCCESS", "");
    }
    Answer(message, reply);
  }

  void Answer(const MQTTClient_message& request, const std::string& reply) {
    // The lookup function takes a non-const pointer; the properties are only read here.
    MQTTProperties* in = const_cast<MQTTProperties*>(&request.properties);
    MQTTProperty* responseTopic = MQTTProperties_getProperty(in, MQTTPROPERTY_CODE_RESPONSE_TOPIC);
    if (responseTopic == nullptr) {
      std::cerr << "cloud-responder: request without response topic\n";
      return;
    }
    const std::string target(responseTopic->value.data.data,
                             static_cast<size_t>(responseTopic->value.data.len));
    MQTTProperties props = MQTTProperties_initializer;
    MQTTProperty* correlation = MQTTProperties_getProperty(in, MQTTPROPERTY_CODE_CORRELATION_DATA);
    // Correlation data is optional in a request; without it the answer carries none.
    if (correlation != nullptr) {
      MQTTProperty copy;
      copy.identifier = MQTTPROPERTY_CODE_CORRELATION_DATA;
      // Refers to the request's own buffer, which stays valid because Serve frees the message only
      // after Handle has returned.
      copy.value.data = correlation->value.data;
      MQTTProperties_add(&props, &copy);
    }
    MQTTClient_message out = MQTTClient_message_initializer;
    out.payload = const_cast<char*>(reply.data());
    out.payloadlen = static_cast<int>(reply.size());
    out.qos = 1;
    out.properties = props;
    MQTTClient_deliveryToken token = 0;
    MQTTResponse response = MQTTClient_publishMessage5(client_, target.c_str(), &out, &token);
    MQTTResponse_free(response);
    // Waits up to 5 seconds for the broker to acknowledge the QoS 1 message. The reply text and
    // the properties stay alive until this returns.
    MQTTClient_waitForCompletion(client_, token, 5000);
    MQTTProperties_free(&props);
  }

  Options options_;
  std::string topic_;
  MQTTClient client_ = nullptr;
  // Starts over with each process, so a second run into the same directory uses the same numbers
  // again.
  unsigned sequence_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Looked for before any parsing, so --help works at any position, even beside options that would
  // be refused.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    }
  }
  Options options;
  if (!ParseArgs(argc, argv, &options)) {
    Usage(std::cerr);
    return 2;
  }
  // Installed before Run, so a signal during the connection set-up is remembered and ends the loop
  // before its first receive.
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  // Writing to a connection the broker has closed then returns an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  return Responder(std::move(options)).Run();
}
