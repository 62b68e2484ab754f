#pragma once

// ECHONET Lite frames of the specified message format: field accessors, building a request,
// pairing a response with its request and taking property values out of a response.
//
// Frame layout: EHD1 0x10, EHD2 0x81, TID (2 bytes, big-endian), SEOJ, DEOJ (3 bytes each,
// class group first), ESV, OPC, then OPC entries {EPC, PDC, PDC bytes of EDT}. For SetGet and
// its answers the OPC counts the Set list and the byte after it (OPCGet) the Get list.

#include <cstdint>

#include "echonet/MidDefs.h"
#include "echonet/MidEoj.h"

namespace velk {

int MidGetTid(const uint8_t* frame);  // -1 for no frame
int MidGetEsv(const uint8_t* frame);  // 255 unless EHD is 0x10 0x81
// 1 request, 2 response or notification, 3 failure response, 255 anything else.
int MidGetEsvKind(const uint8_t* frame);
int32_t MidGetSeoj(const uint8_t* frame);  // -1 unless EHD is 0x10 0x81
int32_t MidGetDeoj(const uint8_t* frame);
int MidSetSeoj(uint8_t* frame, uint32_t eoj);
int MidSetDeoj(uint8_t* frame, uint32_t eoj);
int MidGetDeojInstance(const uint8_t* frame);  // 255 unless EHD is 0x10 0x81

// Builds a request (or answer) into a 2048-byte frame buffer. Set data are 255-byte slots, one
// per Set EPC. 11 when the frame would not fit the buffer (length 0).
int MidCreateRq(uint16_t tid, uint32_t seoj, uint32_t deoj, uint8_t esv, int getCount,
                const uint8_t* getEpcs, int setCount, const uint8_t* setEpcs,
                const uint8_t* setPdcs, const uint8_t (*setEdts)[kMidEdtSize], uint8_t* frame,
                int* length);

// 0 when `received` (of `length` bytes) answers `request` (or no request is given), else 4.
int MidRcvDevChk(int length, const uint8_t* received, const uint8_t* request);

// Copies one property of a received frame (a 2048-byte buffer) into a 255-byte value buffer
// in host form, with its data type and host length. `position` (optional) is the offset after
// which to search and, on success, the offset of the EDT found.
int MidGetResponseProperties(const uint8_t* frame, uint8_t epc, uint8_t* type, int* length,
                             uint8_t* value, int* position);

// Steps over `count` property entries from `*at`; false when a PDC byte or an EDT is not
// within the `length` bytes of the frame.
bool MidWalkEntries(const uint8_t* frame, int length, int count, int* at);
// Whether the property lists of a received frame (both lists of the SetGet answers) lie within
// its `length` bytes.
bool MidEntriesInside(const uint8_t* frame, int length);

// 0 when the first property list holds `epc` with PDC 0, else -1.
int MidFindEpcInFrame(const uint8_t* frame, uint8_t epc);

}  // namespace velk
