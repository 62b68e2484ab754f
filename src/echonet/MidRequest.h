#pragma once

// The device side of the stack: answering a request frame addressed to one of this node's
// objects, and building a notification from local values. Values in frames are in wire form.

#include <cstdint>

#include "echonet/MidRegistry.h"

namespace velk {

// What a request asks of the local object (flags of its service).
enum : int {
  kMidServiceRead = 1,
  kMidServiceWrite = 2,
  kMidServiceAnswer = 4,
  kMidServiceNotify = 8,
};

// Answers `frame` (of `length` bytes). `responseLength` is the room of `response` in and the
// response's length out (0 when no response is due). The access mask is passed on: a write
// needs the Set bit within mask & 2, a read the Get bit within mask & 1 (for INF_REQ the Get or
// announcement bit within mask & 5); 0 disables the test. 0, 4, 11, 16 or 51.
int MidProcessRequest(const uint8_t* frame, int length, uint8_t* response, int* responseLength,
                      uint32_t mask);

// Stores one received value (EDT in wire form) through the object's set callback.
int MidSetPropertyValue(MidObjInfo* object, const MidClassInfo* info, uint32_t deoj, uint8_t epc,
                        uint8_t pdc, const uint8_t* edt, uint32_t mask);
// Reads one value for a response into `edt` (wire form); `length` is the room in and the
// length out. `services` are the request's service flags.
int MidGetPropertyValue(MidObjInfo* object, const MidClassInfo* info, uint32_t deoj, uint8_t epc,
                        uint8_t* edt, int* length, uint32_t mask, int services);

// Builds a frame from local values of `seoj` (a local object) to `deoj`; `length` is the room
// of `frame` in and the frame's length out.
int MidCreateFrame(uint32_t seoj, uint32_t deoj, uint8_t esv, const uint8_t* epcs, int count,
                   uint16_t tid, uint8_t* frame, int* length);

}  // namespace velk
