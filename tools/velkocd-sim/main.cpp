// velkocd-sim: a stand-in for the output-control daemon.
//
//   velkocd-sim --socket PATH [--script FILE] [--record FILE] [--db-dir DIR]
//       serves the daemon's request records (types 2 to 8) on a UNIX socket, one connection at
//       a time, answering each as the script says; with --db-dir it keeps the daemon's two
//       schedule files in DIR. SIGTERM or SIGINT stop it and remove the socket.
//   velkocd-sim --call PATH [--type N] [--split MS] [--script FILE --db-dir DIR]
//       the daemon calling the logger: builds the schedule files first when asked, sends the
//       8-byte request {8, N} (N 1 by default; --split writes it in two halves MS apart) and
//       prints "reply SIZE TYPE RESULT", or "no reply" when the connection closed unanswered.
//
// Exit status: 0 done (a call answered), 1 failure (socket, files, no connection), 2 bad
// arguments or script, 3 a call closed without a reply.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Script.h"

namespace {

using velk::ocdsim::ReplySpec;
using velk::ocdsim::ScheduleRow;
using velk::ocdsim::Script;
using SteadyClock = std::chrono::steady_clock;

// The largest size field that is followed; with a larger one, reading stops at the bytes already
// received.
constexpr size_t kMaxRequest = 4096;
// Covers the whole request, however many pieces it arrives in.
constexpr int kRequestWaitMs = 5000;
constexpr int kKeepOpenLimitMs = 120000;

// The usage goes to standard output when asked for (--help), to standard error after a mistake.
void Usage(std::FILE* out) {
  std::fputs(
      "usage: velkocd-sim --socket PATH [--script FILE] [--record FILE] [--db-dir DIR]\n"
      "       velkocd-sim --call PATH [--type N] [--split MS] [--script FILE --db-dir DIR]\n"
      "Serves the logger's requests to the output-control daemon on the UNIX socket PATH\n"
      "(--socket), or sends the daemon's request to the logger's socket PATH (--call).\n"
      "  --script FILE  how requests are answered, schedule rows and update information\n"
      "  --record FILE  append one line per request served\n"
      "  --db-dir DIR   keep the two schedule databases in DIR\n"
      "  --type N       the type of the request --call sends (default 1)\n"
      "  --split MS     --call writes its request in two halves MS apart\n"
      "  --help         print this text and exit\n",
      out);
}

// ---- records, read and written field by field, little-endian ----

void PutInt32(std::vector<uint8_t>* bytes, size_t offset, int32_t value) {
  // Shifting an unsigned copy puts the low byte first on any host: 144 becomes 90 00 00 00 in hex.
  // The vector must already reach offset + 4, since nothing is grown here.
  const auto v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutDouble(std::vector<uint8_t>* bytes, size_t offset, double value) {
  uint64_t raw = 0;
  std::memcpy(&raw, &value, sizeof raw);
  for (size_t i = 0; i < 8; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(raw >> (8 * i));
}

// `terminated` false: a text as long as the field fills it with no zero byte, as the daemon's
// message fields may be.
void PutText(std::vector<uint8_t>* bytes, size_t offset, size_t field, const std::string& text,
             bool terminated = true) {
  // A terminated field of 15 takes at most 14 characters, just enough for a compact time. Longer
  // text is cut. The zero byte is not written here but comes from the buffer, which the caller has
  // filled with zeros.
  const size_t room = terminated ? field - 1 : field;
  const size_t count = text.size() < room ? text.size() : room;
  std::memcpy(bytes->data() + offset, text.data(), count);
}

int32_t GetInt32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  // Bytes past the end count as zero, so a reply cut short can still be decoded without reading
  // outside the vector.
  for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) {
    v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return static_cast<int32_t>(v);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::string NowCompact() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Fourteen digits and the terminator need 15 bytes.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
  return text;
}

std::string NowDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Exactly the 19 characters of the date and time plus the terminator.
  char text[20];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// The sizes are the sums of the fields BuildReply writes. 144 is four integers and a 128-byte
// message; 171 adds a 27-byte plant id; 167 is two integers, an 8-byte double, a 15-byte time, two
// integers and the message. Zero marks a type that is not served.
int ReplySize(int type) {
  switch (type) {
    case 2:
    case 3:
    case 5:
    case 8:
      return 144;
    case 4:
      return 171;
    case 6:
    case 7:
      return 167;
    default:
      return 0;
  }
}

// The reply to a request of `type` as `spec` says; empty for a type the daemon does not serve.
std::vector<uint8_t> BuildReply(int type, const ReplySpec& spec) {
  const int size = ReplySize(type);
  if (size == 0) return {};
  std::vector<uint8_t> reply(static_cast<size_t>(size), 0);
  PutInt32(&reply, 0, size);
  // Only the type field changes with the override; size and layout still follow the type that was
  // asked for.
  PutInt32(&reply, 4, spec.reply_type >= 0 ? spec.reply_type : type);
  if (size == 144) {
    PutInt32(&reply, 8, spec.result);
    PutInt32(&reply, 12, spec.detail);
    PutText(&reply, 16, 128, spec.message, false);
  } else if (size == 171) {
    PutText(&reply, 8, 27, spec.plant_id);
    // The odd text lengths leave the later integers unaligned, here at offset 35 = 8 + 27, which
    // is why fields are placed by byte offset and not through a struct.
    PutInt32(&reply, 35, spec.result);
    PutInt32(&reply, 39, spec.detail);
    PutText(&reply, 43, 128, spec.message, false);
  } else {
    PutDouble(&reply, 8, spec.power);
    // The time is taken when the reply is built, so it lies after any scripted delay.
    PutText(&reply, 16, 15, spec.time.empty() ? NowCompact() : spec.time);
    PutInt32(&reply, 31, spec.result);
    PutInt32(&reply, 35, spec.second_code);
    PutText(&reply, 39, 128, spec.message, false);
  }
  return reply;
}

// ---- the daemon's two schedule files ----

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      std::fprintf(stderr, "velkocd-sim: cannot open %s\n", path.c_str());
      // SQLite usually hands back a handle even when opening fails, and it must be closed. Setting
      // it to null then makes ok() false and the destructor's close a no-op.
      sqlite3_close(db_);
      db_ = nullptr;
    } else {
      // Waits up to five seconds for a lock held by another connection before a statement fails as
      // busy.
      sqlite3_busy_timeout(db_, 5000);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool ok() const { return db_ != nullptr; }

  bool Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::fprintf(stderr, "velkocd-sim: %s\n", message != nullptr ? message : "sql error");
    // The message is allocated by SQLite and must be released with its own function, which accepts
    // null.
    sqlite3_free(message);
    return false;
  }

  // Runs one statement with text and integer parameters (a text starting with '#' is an
  // integer written as decimal after it).
  bool Run(const std::string& sql, const std::vector<std::string>& params) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "velkocd-sim: %s\n", sqlite3_errmsg(db_));
      return false;
    }
    for (size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers its parameters from 1, the vector from 0.
      const int index = static_cast<int>(i) + 1;
      if (!params[i].empty() && params[i][0] == '#') {
        // "#60" is bound as the integer 60, so one list of strings can carry both kinds of column.
        sqlite3_bind_int64(statement, index, std::strtoll(params[i].c_str() + 1, nullptr, 10));
      } else {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on the
        // caller's strings.
        sqlite3_bind_text(statement, index, params[i].c_str(), -1, SQLITE_TRANSIENT);
      }
    }
    // One step completes the INSERT and UPDATE statements used here, as they return no rows. A
    // statement that yields a row would be reported as failed.
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
      std::fprintf(stderr, "velkocd-sim: %s\n", sqlite3_errmsg(db_));
      return false;
    }
    return true;
  }

 private:
  sqlite3* db_ = nullptr;
};

const char kScheduleSchema[] =
    "CREATE TABLE IF NOT EXISTS output_control_schedule (time INTEGER PRIMARY KEY, controlRate "
    "INTEGER, sent BOOLEAN DEFAULT 0);";
const char kInfoSchema[] =
    "CREATE TABLE IF NOT EXISTS output_control_schedule_update_info (plantId VARCHAR(32), "
    "lastUpdateTime VARCHAR(19), nextUpdateTime VARCHAR(19), fixedScheduleUpdateFlag INTEGER, "
    "isNeedUpdateFixedSchedule BOOLEAN DEFAULT 0);";

// Creates the file and table even when `rows` is empty. Rows already stored under other times
// stay. Each insert commits by itself, so a failure midway keeps the rows before it.
bool PutRows(const std::string& dir, const std::vector<ScheduleRow>& rows) {
  Database db(dir + "/output_control_schedule.db");
  if (!db.ok() || !db.Exec(kScheduleSchema)) return false;
  for (const auto& row : rows) {
    // The time is the primary key, so a row for the same time is replaced: one stored as sent 1
    // goes back to 0 when an update row names its time again.
    if (!db.Run("INSERT OR REPLACE INTO output_control_schedule VALUES (?, ?, ?)",
                {"#" + std::to_string(row.time), "#" + std::to_string(row.rate),
                 "#" + std::to_string(row.sent)})) {
      return false;
    }
  }
  return true;
}

bool PutInfo(const std::string& dir, const velk::ocdsim::UpdateInfo& info) {
  Database db(dir + "/output_control_schedule_update_info.db");
  if (!db.ok() || !db.Exec(kInfoSchema)) return false;
  // Without an info line the table exists, but a row from an earlier run is left as it was.
  if (!info.present) return true;
  // Clearing the table first keeps it at a single row, as it has no key that would replace the old
  // one. The values below follow the column order of the schema.
  return db.Exec("DELETE FROM output_control_schedule_update_info;") &&
         db.Run("INSERT INTO output_control_schedule_update_info VALUES (?, ?, ?, ?, ?)",
                {info.plant_id, info.last_update, info.next_update,
                 "#" + std::to_string(info.fixed_flag), "#" + std::to_string(info.need_update)});
}

// A new schedule fetched: its rows unsent, the last update now.
bool ApplyUpdate(const std::string& dir, const Script& script) {
  // The rows go in first, so the update time moves only once they are stored. If the info table
  // has no row, the UPDATE changes nothing and still counts as success.
  if (!PutRows(dir, script.update)) return false;
  Database db(dir + "/output_control_schedule_update_info.db");
  return db.ok() && db.Exec(kInfoSchema) &&
         db.Run("UPDATE output_control_schedule_update_info SET lastUpdateTime = ?",
                {NowDateTime()});
}

// ---- serving ----

bool SendAll(int fd, const uint8_t* data, size_t size) {
  // A stream socket may accept only part of the data, so the loop goes on from what was taken.
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Waits up to `ms` for `fd` to be readable; false also when a stop signal arrived.
bool WaitReadable(int fd, int signalFd, int ms, bool* stop) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {signalFd, POLLIN, 0}};
  const int rc = ::poll(fds, signalFd >= 0 ? 2 : 1, ms);
  // The stop is looked at first, so it wins over data waiting on `fd`. The signal is not read from
  // its descriptor, which therefore stays readable and ends later waits as well.
  if (rc > 0 && signalFd >= 0 && (fds[1].revents & POLLIN) != 0) {
    *stop = true;
    return false;
  }
  // A hangup or error counts as readable, so that the caller's next recv or accept meets it. A
  // timeout and a failed poll both give false.
  return rc > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Reads one request: the header, then as many bytes as its size field says (bounded).
std::vector<uint8_t> ReadRequest(int fd, int signalFd, bool* stop) {
  std::vector<uint8_t> request;
  // Begins with the 8-byte header and is raised once the size field is known.
  size_t wanted = 8;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kRequestWaitMs);
  uint8_t chunk[512];
  while (request.size() < wanted && !*stop) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // Each wait gets only the time left until the deadline, so a client sending byte by byte
    // cannot stretch it. Whatever arrived by then is returned, possibly less than a header.
    if (left.count() <= 0 || !WaitReadable(fd, signalFd, static_cast<int>(left.count()), stop)) {
      break;
    }
    // Never asks for more than the request still lacks, so bytes sent after it stay in the socket.
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, wanted - request.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.insert(request.end(), chunk, chunk + n);
    if (request.size() >= 8) {
      const int32_t size = GetInt32(request, 0);
      // A size of 200 makes the loop read 192 bytes more, and a size of 8 is already complete. A
      // size below 8 or above the limit sets `wanted` to what is there, which ends the loop.
      wanted = size >= 8 && static_cast<size_t>(size) <= kMaxRequest ? static_cast<size_t>(size)
                                                                     : request.size();
    }
  }
  return request;
}

struct Options {
  std::string socket;
  std::string call;
  std::string script;
  std::string record;
  std::string db_dir;
  int type = 1;
  // -1 sends the request in one piece; 0 still writes two halves, without a pause.
  int split_ms = -1;
};

void Record(const std::string& path, const std::vector<uint8_t>& request) {
  if (path.empty()) return;
  // Opened and closed for each request, so the line has left the stdio buffer when this returns. A
  // file that cannot be opened does not hold up the reply.
  FILE* out = std::fopen(path.c_str(), "a");
  if (out == nullptr) return;
  // Only the low byte of the type field is used, as in Serve; -1 stands for a request that ended
  // before it.
  const int type = request.size() > 4 ? request[4] : -1;
  std::fprintf(out, "type=%d bytes=%zu hex=%s\n", type, request.size(), Hex(request).c_str());
  std::fclose(out);
}

void Serve(int fd, int signalFd, const Script& script, const Options& options, bool* stop) {
  const std::vector<uint8_t> request = ReadRequest(fd, signalFd, stop);
  // Written before the reply leaves, so a client that got its reply finds its line.
  Record(options.record, request);
  // An incomplete header or a stop gets no reply, and the caller closes the connection. The
  // request has been recorded by then.
  if (request.size() < 8 || *stop) return;
  const int type = request[4];
  const ReplySpec spec = script.ReplyFor(type);
  if (spec.delay_ms > 0) {
    // The delay ends early only for a stop signal.
    pollfd p{signalFd, POLLIN, 0};
    if (::poll(&p, 1, spec.delay_ms) > 0) *stop = true;
    if (*stop) return;
  }
  // Done before the reply, so a client told of success finds the new rows. It runs even when the
  // script closes without a reply, and a failure is only logged: the answer stays the scripted
  // one.
  if (type == 2 && !options.db_dir.empty() && !ApplyUpdate(options.db_dir, script)) {
    std::fprintf(stderr, "velkocd-sim: schedule update failed\n");
  }
  if (spec.close_only) return;
  std::vector<uint8_t> reply = BuildReply(type, spec);
  // With short=10 a 144-byte reply is cut to its first 10 bytes, while its size field still says
  // 144. Zero sends nothing, yet keep-open still applies.
  if (spec.short_bytes >= 0 && static_cast<size_t>(spec.short_bytes) < reply.size()) {
    reply.resize(static_cast<size_t>(spec.short_bytes));
  }
  if (!reply.empty()) SendAll(fd, reply.data(), reply.size());
  if (spec.keep_open) {
    // Held until the client gives up and closes, or a stop.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kKeepOpenLimitMs);
    while (!*stop && SteadyClock::now() < deadline) {
      // Waits in slices of 200 ms so that the deadline above is checked even while the client
      // stays silent.
      if (!WaitReadable(fd, signalFd, 200, stop)) continue;
      uint8_t sink[64];
      // Anything the client still sends is thrown away; zero or an error means the connection has
      // ended.
      if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
  }
}

int RunServer(const Options& options, const Script& script) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // The signals must be blocked to arrive through the descriptor; otherwise their default action
  // would end the process before the socket is removed.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("velkocd-sim: signalfd");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The databases are filled before the socket appears, so a client that can connect finds them
  // ready.
  if (!options.db_dir.empty() &&
      (!PutRows(options.db_dir, script.schedule) || !PutInfo(options.db_dir, script.info))) {
    return 1;
  }

  sockaddr_un address{};
  // Bound under a side name and renamed into place, so the path appears only once it listens.
  const std::string side = options.socket + ".new";
  // The side name is four characters longer than the final one, so this check covers both. With >=
  // there is room for the terminator.
  if (side.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "velkocd-sim: socket path too long\n");
    return 1;
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, side.c_str(), side.size() + 1);
  ::unlink(side.c_str());
  // The steps run in this order and stop at the first failure. Renaming comes last because a
  // connection made before listen would be refused; it also replaces a socket file left at the
  // path by an earlier run.
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::rename(side.c_str(), options.socket.c_str()) != 0) {
    std::perror("velkocd-sim: listen");
    ::unlink(side.c_str());
    return 1;
  }
  std::printf("velkocd-sim: listening on %s\n", options.socket.c_str());
  std::fflush(stdout);

  bool stop = false;
  while (!stop) {
    // Waits without a time limit for a connection or a stop; the stop makes this false and ends
    // the loop condition.
    if (!WaitReadable(listener, signalFd, -1, &stop)) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Runs to its end before the next accept. Meanwhile other clients wait in the listen queue,
    // for up to two minutes behind a reply held open.
    Serve(fd, signalFd, script, options, &stop);
    ::close(fd);
  }
  ::close(listener);
  ::unlink(options.socket.c_str());
  ::close(signalFd);
  std::printf("velkocd-sim: stopped\n");
  std::fflush(stdout);
  return 0;
}

// Plays the calling side once; what it returns becomes the exit status.
int RunCall(const Options& options, const Script& script) {
  ::signal(SIGPIPE, SIG_IGN);
  // The files are built before connecting, so they are in place when the request arrives.
  if (!options.db_dir.empty() &&
      (!PutRows(options.db_dir, script.schedule) || !PutInfo(options.db_dir, script.info))) {
    return 1;
  }
  sockaddr_un address{};
  if (options.call.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "velkocd-sim: socket path too long\n");
    return 1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, options.call.c_str(), options.call.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("velkocd-sim: connect");
    return 1;
  }
  std::vector<uint8_t> request(8, 0);
  PutInt32(&request, 0, 8);
  // With the default type the request is 08 00 00 00 01 00 00 00 in hex.
  PutInt32(&request, 4, options.type);
  bool written = true;
  if (options.split_ms >= 0) {
    // The first half is exactly the size field and the second the type, so the receiver has to put
    // the request together from two reads.
    written = SendAll(fd, request.data(), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(options.split_ms));
    // Keeps a failure of the first half, in which case the second is not sent.
    written = written && SendAll(fd, request.data() + 4, 4);
  } else {
    written = SendAll(fd, request.data(), request.size());
  }
  if (!written) {
    std::perror("velkocd-sim: write");
    ::close(fd);
    return 1;
  }
  std::vector<uint8_t> reply;
  uint8_t chunk[64];
  // The limit applies to each recv, not to the whole reply. When it runs out, recv fails and the
  // loop ends just as it does when the peer closes.
  timeval timeout{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Reads until the peer closes or stays silent too long. The reply's own size field is not used
  // to stop, so extra bytes are read as well.
  while (true) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.insert(reply.end(), chunk, chunk + n);
  }
  ::close(fd);
  if (reply.empty()) {
    std::printf("no reply\n");
    return 3;
  }
  // The result is taken from offset 8, where the 144-byte layout has it. Fields the reply did not
  // reach print as 0.
  std::printf("reply %d %d %d\n", GetInt32(reply, 0), GetInt32(reply, 4), GetInt32(reply, 8));
  return 0;
}

// Takes whole decimal numbers from 0 to 1000000. A number too large for long is clamped by strtol
// and so fails the upper limit too, and `end == text` catches an empty argument.
bool ToInt(const char* text, int* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1000000) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    // Each option other than help takes a value, so a last word standing alone is a mistake,
    // whatever it is.
    if (i + 1 >= argc) {
      Usage(stderr);
      return 2;
    }
    const char* value = argv[++i];
    if (arg == "--socket") {
      options.socket = value;
    } else if (arg == "--call") {
      options.call = value;
    } else if (arg == "--script") {
      options.script = value;
    } else if (arg == "--record") {
      options.record = value;
    } else if (arg == "--db-dir") {
      options.db_dir = value;
    } else if (arg == "--type") {
      // The comma prints the usage and then yields 2 as the exit status.
      if (!ToInt(value, &options.type)) return Usage(stderr), 2;
    } else if (arg == "--split") {
      if (!ToInt(value, &options.split_ms)) return Usage(stderr), 2;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  // Equal means both paths are given or neither is; exactly one has to choose between serving and
  // calling.
  if (options.socket.empty() == options.call.empty()) {
    Usage(stderr);
    return 2;
  }
  Script script;
  std::string error;
  // Without a script the defaults apply: types 2 to 8 are answered with result 0 and an empty
  // message, and there are no schedule rows.
  if (!options.script.empty() && !Script::Load(options.script, &script, &error)) {
    std::fprintf(stderr, "velkocd-sim: %s\n", error.c_str());
    return 2;
  }
  return options.call.empty() ? RunServer(options, script) : RunCall(options, script);
}
