#pragma once

// The steps of the host's operations and its process-wide state. ElHost holds the host's lock
// around each operation; a caller of these steps holds it too (ElHostLock).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "echonet/ElHost.h"
#include "echonet/EtherTransport.h"
#include "echonet/MidClasses.h"

namespace velk {

// Flags of an operation.
constexpr int kElHostDiscovery = 1;

// One node found by a discovery.
struct el_remote_obj {
  char address[16];  // dotted IPv4 address of the sender
  uint16_t port;     // to send to
  uint32_t eoj;      // the node profile when recorded, later the object being queried
  uint8_t version[4];
  MidNodeProfileStore node_profile;  // the node profile's values as received
};

// The property lists of one request. Set data are 255-byte slots, one per Set EPC.
struct ElHostLists {
  int get_count = 0;
  const uint8_t* get_epcs = nullptr;
  int set_count = 0;
  const uint8_t* set_epcs = nullptr;
  const uint8_t* set_pdcs = nullptr;
  const uint8_t (*set_edts)[kMidEdtSize] = nullptr;
};

struct ElHostState {
  uint16_t tid = 0;                          // of the coming request
  uint8_t last_request[kMidFrameSize] = {};  // every received frame is paired against it
  std::vector<el_remote_obj> remotes;        // from the first answer of a discovery to its end
  ether_ctx* current = nullptr;              // endpoint of the running operation
  int wait_ms = 500;                         // for an answer, restarted after every other frame
  // One wait for an answer ends within this, however many other frames arrive meanwhile: under
  // the 500 ms rule alone a chatty network would keep an operation alive for ever.
  int call_limit_ms = 10000;
};

ElHostState& el_host_state();
// Held by every operation of the host for its whole run; it also covers every walk of the
// host over the object table.
std::mutex& el_host_mutex();
using ElHostLock = std::lock_guard<std::mutex>;

// Results: 0 success, -1 failure, -2 no answer within the wait.
int hostApp(ether_ctx* ctx, const char* address, uint16_t port, uint32_t deoj, uint8_t esv,
            const ElHostLists& lists, int flags, ElFrameList* responses);
int hostApp_run(ether_ctx* ctx, const char* address, uint16_t port, uint32_t deoj, uint8_t esv,
                const ElHostLists& lists, int flags, ElFrameList* responses);
int el_host_set_def_prop();
int el_host_send(ether_ctx* ctx, const char* address, uint16_t port, uint32_t deoj, uint8_t esv,
                 const ElHostLists& lists);
int el_host_rcv(ether_ctx* ctx, const ElHostLists& lists, int flags, uint16_t port,
                ElFrameList* responses);
// Judges one received frame (in a 2048-byte buffer, zero after `length`) from the sender in
// ctx->peer: 0 when it answers the request (it is appended to `responses`), else 1.
int el_host_rcv_frame(const ether_ctx* ctx, const uint8_t* frame, int length,
                      const ElHostLists& lists, int flags, uint16_t port, ElFrameList* responses);
int el_host_set_remote_obj(const ether_ctx* ctx, const uint8_t* frame, const ElHostLists& lists,
                           uint16_t port, el_remote_obj* record);
int el_host_responce(el_remote_obj* record, const uint8_t* frame, const ElHostLists& lists);
int el_host_write_result(const uint8_t* frame, int setCount, const uint8_t* setEpcs,
                         int ignoreErrors);
int hostApp_allsearch(ElFrameList* responses);
int hostApp_allsearch_run(el_remote_obj* record, ElFrameList* responses);
// Reads 0x82 and the Get map of `eoj` on the node; `epcs` has room for 128.
int get_ver(ether_ctx* ctx, el_remote_obj* record, uint32_t eoj, uint8_t* epcs, int* count);
// Takes the version and the Get map from an answer of `length` bytes.
void get_ver_answer(const uint8_t* frame, int length, el_remote_obj* record, uint32_t eoj,
                    uint8_t* epcs, int* count);
// Asks the node for its whole instance list; `count` is the room of `eojs` in and the number of
// EOJs out.
int get_eoj_list(ether_ctx* ctx, el_remote_obj* record, uint32_t* eojs, int* count);
void get_eoj_list_answer(const uint8_t* frame, int length, uint32_t* eojs, int room, int* count);
// Serving mode: announces the instance list and keeps the port, discarding what arrives. Runs
// until `stop` (null: never) is set; -1.
int hostApp_daemon(ether_ctx* ctx, uint16_t port, ElFrameList* responses,
                   const std::atomic<bool>* stop = nullptr);

}  // namespace velk
