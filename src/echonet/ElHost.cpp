/*
 * Runs ECHONET Lite host operations over UDP: discovery, read, write and a listening loop. The Run
 * methods of ElHost take the host mutex, publish their endpoint as the current one and call
 * hostApp, which sends one request and waits for its answer. Answers are matched against
 * last_request in the shared state, so only one request can be outstanding at a time. A discovery
 * also records the answering node, and hostApp_allsearch then asks each object of that node for
 * its properties. Accepted frames are appended to the caller's list.
 */
#include "echonet/ElHost.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "core/LoggerLog.h"
#include "echonet/ElHostSteps.h"
#include "echonet/MidFrame.h"
#include "echonet/MidLocal.h"
#include "echonet/MidRequest.h"

namespace velk {

namespace {

const char kTag[] = "ElHost";
constexpr int kMaxReadEpcs = 253;
// Answers one repeated receive takes at most (for a request to every instance of a class).
constexpr int kMaxRepeatedAnswers = 256;

using SteadyClock = std::chrono::steady_clock;

void Debug(const std::string& message) { VELK_LOG_D(kTag, message); }
void Verbose(const std::string& message) { VELK_LOG_V(kTag, message); }

// The three bytes of an EOJ as the 32-bit number lies in memory, two lower-case digits each.
std::string MemoryHex(uint32_t eoj) {
  // On a little-endian host 0x028801 lies as 01 88 02, so the log shows "018802".
  uint8_t bytes[4];
  std::memcpy(bytes, &eoj, sizeof(bytes));
  char text[8];
  snprintf(text, sizeof(text), "%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
  return text;
}

std::string EpcHex(uint8_t epc) {
  char text[4];
  snprintf(text, sizeof(text), "%02x", epc);
  return text;
}

// `address` needs room for 16 bytes, the longest dotted IPv4 text with its end. It is emptied
// first so that a failed conversion leaves an empty text.
void SenderAddress(const ether_ctx* ctx, char* address) {
  address[0] = '\0';
  inet_ntop(AF_INET, &ctx->peer.sin_addr, address, 16);
}

// The endpoint of every public operation: datagrams on port 3610 in the group 224.0.23.0, the
// default interface.
ether_ctx OperationEndpoint() {
  ether_ctx ctx{};
  // Zero would be a valid descriptor, so "no socket" has to be set explicitly.
  ctx.sock = -1;
  ctx.sock_type = SOCK_DGRAM;
  ctx.port = kMidPort;
  ctx.group = kMidMulticastGroup;
  ctx.mcast_if = 0;
  return ctx;
}

// Makes `ctx` the current endpoint for the time of one operation.
class CurrentEndpoint {
 public:
  // Only the pointer is kept, so the endpoint must outlive this object. Declared after the lock
  // and the endpoint, it is destroyed first, and the pointer is cleared while the mutex is still
  // held.
  explicit CurrentEndpoint(ether_ctx* ctx) { el_host_state().current = ctx; }
  ~CurrentEndpoint() { el_host_state().current = nullptr; }
  CurrentEndpoint(const CurrentEndpoint&) = delete;
  CurrentEndpoint& operator=(const CurrentEndpoint&) = delete;
};

enum class Received { kFrame, kTimeout, kWaitError, kReceiveError };

// Waits up to the response wait, cut short at `limit`, for one datagram and receives it into
// the 2048-byte `frame` (cleared first).
Received ReceiveOne(ether_ctx* ctx, SteadyClock::time_point limit, uint8_t* frame, int* length,
                    int* error) {
  const ElHostState& state = el_host_state();
  const auto restart = SteadyClock::now();
  // The wait starts anew for each datagram but never passes the limit of the whole call. With a
  // wait of 2 s and a limit of 5 s, a call that comes here after 4 s waits 1 s.
  const auto end = std::min(limit, restart + std::chrono::milliseconds(state.wait_ms));
  for (;;) {
    // Rounded up, so that a rest below one millisecond still polls for 1 ms instead of ending
    // early. The rest is computed anew on each turn, so interrupting signals do not lengthen the
    // wait.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now()).count();
    if (left <= 0) return Received::kTimeout;
    pollfd readable{ctx->sock, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // POLLNVAL comes with a successful poll, which leaves errno without meaning, hence EBADF.
    if (ready < 0 || (ready > 0 && (readable.revents & POLLNVAL) != 0)) {
      *error = ready < 0 ? errno : EBADF;
      return Received::kWaitError;
    }
    if (ready == 0) continue;  // the loop sees the time is up
    // Bytes past the datagram must read as zero, since the whole buffer is handed on later.
    std::memset(frame, 0, kMidFrameSize);
    *length = ether_recv(ctx, frame, kMidFrameSize);
    if (*length < 0) {
      *error = errno;
      return Received::kReceiveError;
    }
    return Received::kFrame;
  }
}

SteadyClock::time_point CallLimit() {
  return SteadyClock::now() + std::chrono::milliseconds(el_host_state().call_limit_ms);
}

// The frames that answer the request just sent by one of the node queries: what a query waits
// for and how it judges a frame (true: the answer).
template <typename Judge>
int AwaitAnswer(ether_ctx* ctx, const char* waitError, const char* receiveError, Judge judge) {
  // Taken once, before the loop: frames that `judge` turns down start a new wait but cannot keep
  // the call alive past this point. The result is 0 for an answer, -2 when the time is up and -1
  // for a socket error.
  const auto limit = CallLimit();
  uint8_t frame[kMidFrameSize];
  for (;;) {
    int length = 0;
    int error = 0;
    switch (ReceiveOne(ctx, limit, frame, &length, &error)) {
      case Received::kTimeout:
        return -2;
      case Received::kWaitError:
        Debug(waitError + std::to_string(error) + ")");
        return -1;
      case Received::kReceiveError:
        Debug(receiveError + std::to_string(error) + ")");
        return -1;
      case Received::kFrame:
        break;
    }
    if (judge(frame, length)) return 0;
  }
}

bool AnswersLastRequest(const uint8_t* frame, int length) {
  return MidRcvDevChk(length, frame, el_host_state().last_request) == kMidOk;
}

// Walks the entries of the first list of a frame of `length` bytes.
template <typename Visit>
void ForEachEntry(const uint8_t* frame, int length, Visit visit) {
  // Byte 11 holds the number of entries, each made of EPC, length and data; an entry with two data
  // bytes moves `at` by 4. The walk ends at the first entry that would run past the datagram,
  // after the earlier ones have been visited.
  int at = kMidHeaderSize;
  for (int i = 0; i < frame[11]; ++i) {
    if (at + 2 > length) return;
    const uint8_t pdc = frame[at + 1];
    if (at + 2 + pdc > length) return;
    visit(frame[at], pdc, frame + at + 2);
    at += 2 + pdc;
  }
}

ElHostLists GetList(const uint8_t* epcs, int count) {
  ElHostLists lists;
  lists.get_count = count;
  // Only the pointer is stored, so the array must live until the operation has ended.
  lists.get_epcs = epcs;
  return lists;
}

// Sends one query of `count` EPCs to `deoj` on the recorded node; -1 (logged) when it cannot.
int AskNode(ether_ctx* ctx, const el_remote_obj* record, uint32_t deoj, uint8_t esv,
            const uint8_t* epcs, int count, const char* sendError) {
  if (el_host_send(ctx, record->address, record->port, deoj, esv, GetList(epcs, count)) != 0) {
    Debug(sendError);
    return -1;
  }
  return 0;
}

int WriteDefaults() {
  if (MidSetDefNodeProf() != kMidOk) {
    Debug("MidSetDefNodeProf call Err!");
    return -1;
  }
  if (MidSetDefDevObj(0) != kMidOk) {
    Debug("MidSetDefDevObj call Err!");
    return -1;
  }
  if (el_host_set_def_prop() != 0) {
    Debug("el_host_set_def_prop call Err!");
    return -1;
  }
  return 0;
}

}  // namespace

ElHostState& el_host_state() {
  // Allocated once and never deleted, so the state stays usable while static objects are destroyed
  // at exit.
  static ElHostState* state = new ElHostState();
  return *state;
}

std::mutex& el_host_mutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

int el_host_set_def_prop() { return 0; }

// A discovery has two stages: hostApp_run finds the node and closes its socket, then
// hostApp_allsearch queries the recorded nodes. The result is that of the first stage; failures in
// the second only shorten the list. The records are cleared at the end so that the next operation
// starts without them.
int hostApp(ether_ctx* ctx, const char* address, uint16_t port, uint32_t deoj, uint8_t esv,
            const ElHostLists& lists, int flags, ElFrameList* responses) {
  if (ctx == nullptr) return -1;
  if (WriteDefaults() != 0) return -1;
  const int result = hostApp_run(ctx, address, port, deoj, esv, lists, flags, responses);
  if (result != -1 && (flags & kElHostDiscovery) != 0) hostApp_allsearch(responses);
  el_host_state().remotes.clear();
  return result;
}

int hostApp_run(ether_ctx* ctx, const char* address, uint16_t port, uint32_t deoj, uint8_t esv,
                const ElHostLists& lists, int flags, ElFrameList* responses) {
  if (ether_open(ctx) != 0) {
    Verbose("<hostApp_run>ether_open() err.");
    ether_close(ctx);
    return -1;
  }
  int result = 0;
  if (el_host_send(ctx, address, port, deoj, esv, lists) != 0) {
    Verbose("<hostApp_run>:hostAppSnd() err.");
    result = -1;
  } else {
    result = el_host_rcv(ctx, lists, flags, port, responses);
    if (result != 0) {
      // The timeout is told apart only for the log. Callers see -1 for every failure.
      Verbose(result == -2 ? "<hostApp_run>:el_host_rcv() err Timeout."
                           : "<hostApp_run>:el_host_rcv() err err.");
      result = -1;
    }
  }
  if (ether_close(ctx) != 0) Debug("<hostApp>:ether_close() err.");
  return result;
}

int el_host_send(ether_ctx* ctx, const char* address, uint16_t port, uint32_t deoj, uint8_t esv,
                 const ElHostLists& lists) {
  ElHostState& state = el_host_state();
  // The request stays here after sending because received frames are checked against it. A new
  // request therefore ends the matching of answers to the one before.
  std::memset(state.last_request, 0, sizeof(state.last_request));
  int length = 0;
  const int status = MidCreateRq(state.tid, kMidEojNodeProfile, deoj, esv, lists.get_count,
                                 lists.get_epcs, lists.set_count, lists.set_epcs, lists.set_pdcs,
                                 lists.set_edts, state.last_request, &length);
  if (status != kMidOk) {
    Debug("<el_host_send>:MidCreateRq Err. [ret=" + std::to_string(status) + "]");
    return -1;
  }
  // Counted up as soon as a frame has been made, even if sending it then fails, so the next
  // request gets another number.
  ++state.tid;
  if (ether_send(ctx, state.last_request, length, address, port) != length) {
    Debug("<el_host_send>:ether_snd. Err [ret=" + std::to_string(status) + "]");
    return -1;
  }
  return 0;
}

int el_host_rcv(ether_ctx* ctx, const ElHostLists& lists, int flags, uint16_t port,
                ElFrameList* responses) {
  return AwaitAnswer(ctx, "el_host_rcv: ether_rcv() err.(", "el_host_rcv: ether_rcv() err.(",
                     [&](const uint8_t* frame, int length) {
                       return el_host_rcv_frame(ctx, frame, length, lists, flags, port,
                                                responses) == 0;
                     });
}

// Returns 0 for an accepted frame and 1 for one to pass over; with 1, el_host_rcv goes on waiting
// until its time is up.
int el_host_rcv_frame(const ether_ctx* ctx, const uint8_t* frame, int length,
                      const ElHostLists& lists, int flags, uint16_t port, ElFrameList* responses) {
  ElHostState& state = el_host_state();
  const uint32_t seoj = MidGetEoj(frame + 4);
  if (MidRcvDevChk(length, frame, state.last_request) != kMidOk) {
    // Our own requests to the group come back from 0x0EF001.
    if (seoj != kMidEojNodeProfile)
      Debug("el_host_rcv: MidRcvDevChk err.(" + std::to_string(errno) + ")");
    return 1;
  }
  // An answer whose properties run past the datagram would be read from the empty rest of the
  // buffer.
  if (!MidEntriesInside(frame, length)) {
    Debug("el_host_rcv: frame err.(" + std::to_string(length) + ")");
    return 1;
  }
  if ((flags & kElHostDiscovery) != 0 && MidClassOf(seoj) == kMidClassNodeProfile) {
    try {
      state.remotes.emplace_back();
    } catch (const std::bad_alloc&) {
      Debug("remote obj alloc err!");
      return 1;
    }
    // Cleared before filling, because properties that the answer lacks are left untouched. A
    // record that cannot be filled is removed again, so the second stage of a discovery does not
    // meet it.
    std::memset(&state.remotes.back(), 0, sizeof(el_remote_obj));
    if (el_host_set_remote_obj(ctx, frame, lists, port, &state.remotes.back()) != 0) {
      Debug("remote obj set err!");
      state.remotes.pop_back();
      return 1;
    }
  } else {
    char sender[16];
    SenderAddress(ctx, sender);
    el_remote_obj* record = nullptr;
    for (el_remote_obj& remote : state.remotes) {
      if (std::strcmp(remote.address, sender) == 0 && remote.eoj == seoj) {
        record = &remote;
        break;
      }
    }
    if (el_host_responce(record, frame, lists) != 0) {
      Debug("Rcv Srch Dat Err! Timeout");
      return 1;
    }
  }
  // The whole buffer is kept, not just the received length, because users of the list expect full
  // frames with zeros behind the data.
  if (responses != nullptr) responses->emplace_back(frame, frame + kMidFrameSize);
  return 0;
}

int el_host_set_remote_obj(const ether_ctx* ctx, const uint8_t* frame, const ElHostLists& lists,
                           uint16_t port, el_remote_obj* record) {
  if (ctx == nullptr || frame == nullptr || record == nullptr) return -1;
  const uint32_t seoj = MidGetEoj(frame + 4);
  const MidClassInfo* info = nullptr;
  int status = MidFindClass(seoj, &info);
  // The record keeps a node profile's values only.
  if (status == kMidOk && MidClassOf(seoj) != kMidClassNodeProfile) status = kMidErrObject;
  if (status != kMidOk) {
    Debug("<el_host_set_remote_obj>: invalid rcv SEOJ cd [" + MemoryHex(seoj) + "]");
    return status;
  }
  record->eoj = seoj;
  SenderAddress(ctx, record->address);
  record->port = port;
  // The record's values are stored as the local node profile's are.
  MidObjInfo holder{};
  // The table's set function writes through `store`, so this temporary object directs the values
  // into the record.
  holder.eoj = seoj;
  holder.store = &record->node_profile;
  holder.in_use = 1;
  for (int i = 0; i < lists.get_count; ++i) {
    const uint8_t epc = lists.get_epcs[i];
    const MidPropInfo* property = nullptr;
    // Properties that are unknown to the tables or absent from the frame are left out; only a
    // value that cannot be stored makes the record fail.
    if (MidLookupProperty(seoj, epc, 0, &property) != kMidOk) continue;
    uint8_t value[kMidEdtSize];
    uint8_t type = 0;
    int length = 0;
    if (MidGetResponseProperties(frame, epc, &type, &length, value, nullptr) != kMidOk) continue;
    if (info->set(&holder, epc, length, value, 0) != kMidOk) {
      Debug("<el_host_set_remote_obj>:prof addr get err.");
      return -1;
    }
  }
  return 0;
}

// Only answers to writes and to confirmed notifications are judged here; others pass as they are.
// A non-zero result makes el_host_rcv_frame pass over the frame, so a refused write ends as a
// timeout unless another answer accepts it.
int el_host_responce(el_remote_obj* /*record*/, const uint8_t* frame, const ElHostLists& lists) {
  switch (MidGetEsv(frame)) {
    case kEsvSetISna:
    case kEsvSetCSna:
    case kEsvSetRes:
    case kEsvInfCRes: {
      const int result = el_host_write_result(frame, lists.set_count, lists.set_epcs, 0);
      if (result != 0) {
        Debug("<el_host_responce>: hostAppWriteResult() Err [ret=" + std::to_string(result) +
              "]\n");
      }
      return result;
    }
    default:
      return 0;
  }
}

int el_host_write_result(const uint8_t* frame, int setCount, const uint8_t* setEpcs,
                         int ignoreErrors) {
  if (frame == nullptr || (setCount > 0 && setEpcs == nullptr)) return -1;
  // In a confirmation of a notification the notifying object is the destination at byte 7; in the
  // other answers the object is the source at byte 4.
  const uint32_t eoj = MidGetEoj(frame + (frame[10] == kEsvInfCRes ? 7 : 4));
  const MidClassInfo* info = nullptr;
  const int status = MidFindClass(eoj, &info);
  if (status != kMidOk) {
    Debug("<el_host_write_result>:invalid rcv SEOJ code [" + MemoryHex(eoj) + "]");
    return status;
  }
  const MidPropName* names = nullptr;
  if (MidFindNameTable(eoj, &names) != kMidOk) {
    Debug("<el_host_write_result>:find name tbl err  eoj[" + MemoryHex(eoj) + "]");
    // Without a name table the properties are still judged, just logged without names. With a
    // table, an EPC that has no name in it is skipped and does not count.
    names = nullptr;
  }
  int result = 0;
  for (int i = 0; i < setCount; ++i) {
    const uint8_t epc = setEpcs[i];
    const MidPropInfo* property = nullptr;
    if (MidLookupProperty(eoj, epc, 0, &property) != kMidOk) continue;
    const MidPropName* name = nullptr;
    if (names != nullptr && MidFindPropertyName(epc, names, &name) != kMidOk) continue;
    const std::string prefix =
        (name != nullptr ? std::string(name->name) + " : " : "") + "EPC[" + EpcHex(epc);
    if (MidFindEpcInFrame(frame, epc) == 0) {
      Debug(prefix + "] Res OK! ret[0]");
    } else if (ignoreErrors == 0) {
      Debug(prefix + "] Res Err! ret[-1]");
      // One refused property fails the whole write, but the loop goes on so that the outcome of
      // the others is logged too.
      result = -1;
    }
  }
  return result;
}

int hostApp_allsearch(ElFrameList* responses) {
  ElHostState& state = el_host_state();
  for (size_t i = 0; i < state.remotes.size(); ++i) {
    // The search receives with flags 0, which adds no records, so this pointer into the list stays
    // valid. A node that fails does not stop the next one.
    if (hostApp_allsearch_run(&state.remotes[i], responses) != 0)
      Debug("<hostApp_allsearch>hostApp_allsearch() err.");
  }
  return 0;
}

int hostApp_allsearch_run(el_remote_obj* record, ElFrameList* responses) {
  ElHostState& state = el_host_state();
  if (record == nullptr || state.current == nullptr) return -1;
  // A copy, so opening and closing a socket for this search leaves the operation's own endpoint as
  // it was.
  ether_ctx ctx = *state.current;
  if (ether_open(&ctx) != 0) {
    Debug("<hostApp>ether_open() error.");
    return -1;
  }
  uint32_t eojs[254];
  int count = 0;
  const MidNodeProfileStore& profile = record->node_profile;
  if (profile.instance_list_s[0] > 84) {
    // The list S holds 84 instances at most; the node tells the rest in its notification.
    count = 254;
    if (get_eoj_list(&ctx, record, eojs, &count) != 0) {
      ether_close(&ctx);
      return -1;
    }
  } else {
    const int stored = profile.instance_list_s_length;
    // The first byte is the claimed count, limited by what was really stored: 7 bytes hold (7 - 1)
    // / 3 = 2 objects even if 5 are claimed. At most 84 pass, well inside `eojs`.
    count = std::min<int>(profile.instance_list_s[0], stored > 0 ? (stored - 1) / 3 : 0);
    for (int i = 0; i < count; ++i) eojs[i] = MidGetEoj(profile.instance_list_s + 1 + 3 * i);
  }

  int result = 0;
  for (int i = 0; i < count; ++i) {
    // Room for the 128 EPCs from 0x80 to 0xFF, the most a property map can name.
    uint8_t epcs[128];
    int listed = 0;
    // The object is first asked which properties can be read, and the list goes straight into the
    // Get request below. An object without such a list is skipped.
    if (get_ver(&ctx, record, eojs[i], epcs, &listed) != 0 || listed == 0) {
      Debug("<hostApp_allsearch_run>:get_ver err!");
      continue;
    }
    const ElHostLists get = GetList(epcs, listed);
    const std::string sendError = "<hostApp_allsearch_run>:snd err! [ix=" + std::to_string(i) + "]";
    if (AskNode(&ctx, record, eojs[i], kEsvGet, epcs, listed, sendError.c_str()) != 0) continue;
    // Instance 0 addresses all instances of a class, so several answers can follow one request.
    // They are collected until the wait runs out, and a timeout is then the normal end. A single
    // object gets one receive, and its failure ends the walk through this node.
    const bool everyInstance =
        (eojs[i] & 0xFF) == 0 || std::strcmp(record->address, kMidMulticastGroup) == 0;
    result = el_host_rcv(&ctx, get, 0, record->port, responses);
    if (!everyInstance) {
      if (result != 0) {
        Debug("<hostApp_allsearch_run>:el_host_rcv() err Timeout.");
        break;
      }
      continue;
    }
    for (int answers = 1; result == 0 && answers < kMaxRepeatedAnswers; ++answers)
      result = el_host_rcv(&ctx, get, 0, record->port, responses);
    if (result != 0 && result != -2) Debug("<hostApp_allsearch_run>:el_host_rcv() err err.");
  }
  if (ether_close(&ctx) != 0) {
    Debug("<hostApp_allsearch_run>:ether_close() errr.");
    return -1;
  }
  return result;
}

// Success means that a matching answer came, not that it held a map: `count` can still be 0, which
// the caller checks.
int get_ver(ether_ctx* ctx, el_remote_obj* record, uint32_t eoj, uint8_t* epcs, int* count) {
  *count = 0;
  static const uint8_t kAsk[] = {0x82, 0x9F};
  if (AskNode(ctx, record, eoj, kEsvGet, kAsk, 2, "<get_ver>:snd err!") != 0) return -1;
  return AwaitAnswer(
      ctx, "get_ver: select() err.(", "get_ver: ether_rcv() err.(",
      [&](const uint8_t* frame, int length) {
        if (!AnswersLastRequest(frame, length) || MidGetEoj(frame + 4) != (eoj & 0xFFFFFF))
          return false;
        get_ver_answer(frame, length, record, eoj, epcs, count);
        return true;
      });
}

void get_ver_answer(const uint8_t* frame, int length, el_remote_obj* record, uint32_t eoj,
                    uint8_t* epcs, int* count) {
  *count = 0;
  ForEachEntry(frame, length, [&](uint8_t epc, uint8_t pdc, const uint8_t* edt) {
    if (epc == 0x82 && pdc >= 4) {
      std::memcpy(record->version, edt, 4);
      record->eoj = eoj;
    } else if (epc == 0x9F && pdc >= 1) {
      // The map lists what it holds: a count beyond its bytes lists no more.
      int listed = 0;
      // From 16 properties on the map is a bit field of 16 bytes after the count. Byte 2 with bit
      // 0 gives 0x80 + 2 = 0x82; byte 15 with bit 1 gives 0x80 + 16 + 15 = 0x9F. With bits in the
      // outer loop the EPCs come out in rising order. A field shorter than 17 bytes lists nothing.
      if (edt[0] >= 16) {
        for (int bit = 0; bit < 8 && pdc >= 17; ++bit) {
          for (int byte = 0; byte < 16; ++byte) {
            if ((edt[1 + byte] & (1 << bit)) != 0)
              epcs[listed++] = static_cast<uint8_t>(0x80 + 16 * bit + byte);
          }
        }
      } else {
        for (int i = 0; i < edt[0] && i < pdc - 1; ++i) epcs[listed++] = edt[1 + i];
      }
      *count = listed;
    }
  });
}

int get_eoj_list(ether_ctx* ctx, el_remote_obj* record, uint32_t* eojs, int* count) {
  // `count` brings in the capacity of `eojs` and takes out the number found, so the capacity has
  // to be saved before it is reset.
  const int room = *count;
  *count = 0;
  static const uint8_t kAsk[] = {0xD5};
  if (AskNode(ctx, record, kMidEojNodeProfile, kEsvInfReq, kAsk, 1, "<get_eoj_list>:snd err!") != 0)
    return -1;
  return AwaitAnswer(ctx, "get_eoj_list: select() err.(", "get_eoj_list: ether_recv() err.(",
                     [&](const uint8_t* frame, int length) {
                       if (!AnswersLastRequest(frame, length) ||
                           MidClassOf(MidGetEoj(frame + 4)) != kMidClassNodeProfile)
                         return false;
                       get_eoj_list_answer(frame, length, eojs, room, count);
                       return true;
                     });
}

void get_eoj_list_answer(const uint8_t* frame, int length, uint32_t* eojs, int room, int* count) {
  *count = 0;
  ForEachEntry(frame, length, [&](uint8_t epc, uint8_t pdc, const uint8_t* edt) {
    if (epc != 0xD5 || pdc < 1) return;
    // Three limits hold together: the claimed count, the bytes present and the room left. A
    // property of 253 bytes holds 84 objects, as 1 + 3 * 84 = 253, and a larger claim adds none.
    for (int i = 0; i < edt[0] && 1 + 3 * (i + 1) <= pdc && *count < room; ++i)
      eojs[(*count)++] = MidGetEoj(edt + 1 + 3 * i);
  });
}

// Announces the local objects once, then receives and discards datagrams until `stop` is set. The
// result is -1 on every path, also after a requested stop. With a null `stop` the loop does not
// end.
int hostApp_daemon(ether_ctx* ctx, uint16_t port, ElFrameList* /*responses*/,
                   const std::atomic<bool>* stop) {
  if (ctx == nullptr) return -1;
  if (WriteDefaults() != 0) return -1;
  MidObjInfo* objects = nullptr;
  int objectCount = 0;
  if (MidGetObjectTable(&objects, &objectCount) == kMidOk) {
    for (int i = 0; i < objectCount; ++i) {
      if (objects[i].in_use == 0) continue;
      objects[i].change_count = 0;
      std::memset(objects[i].change_map, 0, sizeof(objects[i].change_map));
    }
  }

  ElHostState& state = el_host_state();
  static const uint8_t kAnnounce[] = {0xD5};
  std::memset(state.last_request, 0, sizeof(state.last_request));
  int length = kMidFrameSize;
  bool pending = false;
  // The announcement waits in last_request until the socket can be written, so that buffer must
  // stay unchanged while `pending` is set. If the frame cannot be made, the loop only receives.
  if (MidCreateFrame(kMidEojNodeProfile, kMidEojNodeProfile, kEsvInf, kAnnounce, 1, state.tid,
                     state.last_request, &length) == kMidOk) {
    pending = true;
    ++state.tid;
  }
  if (ether_open(ctx) != 0) {
    Debug("<hostApp_daemon>ether_open() err.");
    return -1;
  }
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  while (!stopped()) {
    if (ctx->sock <= 0 && ether_open(ctx) != 0) {
      // About one second between attempts to open, cut into ten steps so that a stop is noticed
      // within about 100 ms.
      for (int i = 0; i < 10 && !stopped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Writability is asked for only while the announcement is pending. A datagram socket is nearly
    // always writable, so asking for it longer would make poll return at once and the loop spin.
    pollfd ready{ctx->sock, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0};
    const int events = ::poll(&ready, 1, el_host_state().wait_ms);
    if (events < 0 && errno == EINTR) continue;
    if (events < 0 || (ready.revents & POLLNVAL) != 0) {
      ether_close(ctx);
      continue;
    }
    if (events == 0) continue;
    if (pending && (ready.revents & POLLOUT) != 0) {
      // `pending` is cleared only after a complete send; otherwise the socket is closed and the
      // announcement is tried again.
      if (ether_send(ctx, state.last_request, length, nullptr, port) == length) {
        pending = false;
      } else {
        ether_close(ctx);
        continue;
      }
    }
    if ((ready.revents & (POLLIN | POLLERR)) != 0) {
      uint8_t drained[kMidFrameSize];
      // Reading empties the queue and also fetches a pending socket error; without it poll would
      // report the same event again at once.
      if (ether_recv(ctx, drained, sizeof(drained)) < 0) ether_close(ctx);
    }
  }
  ether_close(ctx);
  return -1;
}

int ElHost::RunDiscovery(ElFrameList* responses) {
  ElHostLock lock(el_host_mutex());
  ether_ctx ctx = OperationEndpoint();
  CurrentEndpoint current(&ctx);
  static const uint8_t kAsk[] = {0xD6};
  return hostApp(&ctx, kMidMulticastGroup, kMidPort, kMidEojNodeProfile, kEsvGet, GetList(kAsk, 1),
                 kElHostDiscovery, responses);
}

int ElHost::RunRead(ElFrameList* responses, uint32_t eoj, const std::vector<uint8_t>& epcs) {
  // The Get list ends with the maker code and the production number and holds 255 EPCs.
  if (epcs.size() > kMaxReadEpcs) {
    Debug("<RunRead>:too many epcs. [" + std::to_string(epcs.size()) + "]");
    return -1;
  }
  std::vector<uint8_t> asked(epcs);
  // The two extra properties let EchonetLite::PropertiesOf fill in maker code and serial number
  // from the same frame.
  asked.push_back(0x8A);
  asked.push_back(0x8D);
  ElHostLock lock(el_host_mutex());
  ether_ctx ctx = OperationEndpoint();
  CurrentEndpoint current(&ctx);
  return hostApp(&ctx, kMidMulticastGroup, kMidPort, eoj, kEsvGet,
                 GetList(asked.data(), static_cast<int>(asked.size())), 0, responses);
}

// Returns 0 when the write was confirmed and 1 for everything else. Property and value are checked
// before the mutex is taken, so input that cannot be used sends nothing.
int ElHost::RunWrite(uint8_t epc, const std::string& valueText, uint32_t eoj,
                     const std::string& deviceType, const std::string& manufacturerCode) {
  const MidPropInfo* property = nullptr;
  if (MidLookupProperty(eoj, epc, 0, &property) != kMidOk) {
    Debug("<RunWrite>:no property. eoj[" + MemoryHex(eoj) + "] epc[" + EpcHex(epc) + "]");
    return 1;
  }
  uint8_t epcs[2];
  uint8_t pdcs[2];
  uint8_t edts[2][kMidEdtSize] = {};
  int count = 0;
  if (deviceType == "StorageBattery" && manufacturerCode == "0x000C2B") {
    // This maker's batteries take a write only after 0xF7.
    epcs[count] = 0xF7;
    pdcs[count] = 0;
    ++count;
  }
  uint8_t pdc = 0;
  // `count` is the row of the value: 1 behind the 0xF7 entry, otherwise 0. The EPC, its length and
  // its data must stay at the same index of the three arrays. A text that gives no bytes is
  // refused.
  if (ParsePropertyValue(valueText, property, &pdc, edts[count]) != 0 || pdc == 0) return 1;
  epcs[count] = epc;
  pdcs[count] = pdc;
  ++count;

  ElHostLock lock(el_host_mutex());
  ether_ctx ctx = OperationEndpoint();
  CurrentEndpoint current(&ctx);
  ElHostLists set;
  set.set_count = count;
  set.set_epcs = epcs;
  set.set_pdcs = pdcs;
  set.set_edts = edts;
  ElFrameList responses;
  // SetC asks for a reply, which el_host_write_result then checks for each EPC in the set, the
  // leading 0xF7 included if the tables list it.
  return hostApp(&ctx, kMidMulticastGroup, kMidPort, eoj, kEsvSetC, set, 0, &responses) == 0 ? 0
                                                                                             : 1;
}

}  // namespace velk
