/*
 * Answers request frames for local objects and builds frames from local values. A request's layout
 * is checked to its last byte first; then its service selects writing, reading or acknowledging,
 * and these steps append entries to an Output while noting failures in an Answer. The response
 * header is filled in last, because the failures decide its service code. Values pass between wire
 * and host form on the way: writes end in the object's set callback, reads start from the local
 * store. Frame building shares the Output and the instance-list splitting with the request path.
 */
#include "echonet/MidRequest.h"

#include <algorithm>
#include <cstring>

#include "echonet/MidConvert.h"
#include "echonet/MidFrame.h"
#include "echonet/MidLocal.h"

namespace velk {

namespace {

// The flags choose the steps MidProcessRequest runs, and `failed` replaces `answer` once an entry
// has failed. The 0 of SetI is never sent: SetI is answered only after a refusal, which also
// selects `failed`.
struct Service {
  uint8_t esv;
  int flags;
  uint8_t answer;  // without a failure
  uint8_t failed;  // with one
};

const Service kServices[] = {
    {kEsvSetI, kMidServiceWrite, 0, kEsvSetISna},
    {kEsvSetC, kMidServiceWrite | kMidServiceAnswer, kEsvSetRes, kEsvSetCSna},
    {kEsvGet, kMidServiceRead | kMidServiceAnswer, kEsvGetRes, kEsvGetSna},
    {kEsvInfReq, kMidServiceRead | kMidServiceAnswer | kMidServiceNotify, kEsvInf, kEsvInfSna},
    {kEsvSetGet, kMidServiceRead | kMidServiceWrite | kMidServiceAnswer, kEsvSetGetRes,
     kEsvSetGetSna},
    {kEsvInfC, kMidServiceAnswer | kMidServiceNotify, kEsvInfCRes, kEsvInfCRes},
};

const Service* ServiceOf(uint8_t esv) {
  for (const Service& service : kServices) {
    if (service.esv == esv) return &service;
  }
  return nullptr;
}

bool IsNodeProfile(const MidObjInfo* object) {
  return MidClassOf(object->eoj) == kMidClassNodeProfile;
}

// The entries of an answer, written from `at` up to `room`.
struct Output {
  // The buffer belongs to the caller. Put does not test the room, so Fits must come first.
  uint8_t* bytes;
  int room;
  int at;

  int Left() const { return room - at; }
  bool Fits(int size) const { return at + size <= room; }
  void Put(uint8_t epc, uint8_t pdc, const uint8_t* edt) {
    bytes[at] = epc;
    bytes[at + 1] = pdc;
    // An entry without data may come with a null pointer, so the copy is skipped.
    if (pdc > 0) std::memcpy(bytes + at + 2, edt, pdc);
    at += 2 + pdc;
  }
};

// Writes the node's instance list as 0xD5 entries of at most 84 instances each, while they fit
// and the list has room for entries; the number written (0 when not even one fit).
int PutInstanceList(Output* out, int entriesLeft) {
  int written = 0;
  // `index` carries the table slot from one part to the next: 100 instances give one entry of 84
  // and one of 16.
  int index = 0;
  int more = 1;
  while (more != 0 && written < entriesLeft) {
    // Two bytes are kept for EPC and PDC. 253 is the count byte plus 84 EOJs of 3 bytes, which
    // still fits a one-byte PDC.
    int length = std::min(out->Left() - 2, 253);
    if (length < 4) break;
    uint8_t* edt = out->bytes + out->at + 2;
    if (MidGetInstanceList(edt, &length, &index, &more, 0xD5) != kMidOk) break;
    // No instance at all: the count byte 0 alone.
    if (length == 0) {
      // The table is locked anew for each part, so it may have shrunk since `more` was set; an
      // empty part after others is not written.
      if (written > 0) break;
      length = 1;
    }
    out->bytes[out->at] = 0xD5;
    out->bytes[out->at + 1] = static_cast<uint8_t>(length);
    out->at += 2 + length;
    ++written;
  }
  return written;
}

// The request being answered.
struct Answer {
  const uint8_t* frame;
  // The object that took the request. `deoj` keeps the EOJ as addressed, which may have instance
  // code 0, and goes to the set callback.
  MidObjInfo* object;
  const MidClassInfo* info;
  uint32_t deoj;
  uint32_t mask;
  const Service* service;
  // `failed` picks the service code and `answer` decides whether a response goes out at all.
  bool failed = false;
  bool answer = false;
};

// Applies the `count` write entries from `in`; the number of response entries.
int Writes(Answer* a, int in, int count, Output* out) {
  int entries = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t epc = a->frame[in];
    const uint8_t pdc = a->frame[in + 1];
    const uint8_t* edt = a->frame + in + 2;
    in += 2 + pdc;
    // No value is stored that the answer could not report.
    if (!out->Fits(2)) {
      a->failed = true;
      break;
    }
    const int status = MidSetPropertyValue(a->object, a->info, a->deoj, epc, pdc, edt, a->mask);
    if (status != kMidOk) {
      a->failed = true;
      // A refused SetI is answered (SetI_SNA).
      a->answer = true;
    }
    // An accepted write is echoed with PDC 0, a refused one with its own data.
    const uint8_t echoed = status == kMidOk ? 0 : pdc;
    // Only a refused entry can stop here, as two bytes were already known to fit; the failure is
    // noted by then.
    if (!out->Fits(2 + echoed)) break;
    out->Put(epc, echoed, edt);
    ++entries;
  }
  return entries;
}

// Answers the `count` read entries from `in`; the number of response entries.
int Reads(Answer* a, int in, int count, Output* out) {
  int entries = 0;
  // The limit keeps the entry count within its one byte, since one request for the instance list
  // can produce several entries.
  for (int i = 0; i < count && entries < 255; ++i) {
    const uint8_t epc = a->frame[in];
    const uint8_t pdc = a->frame[in + 1];
    in += 2 + pdc;
    if (!out->Fits(2)) {
      a->failed = true;
      break;
    }
    if (pdc != 0) {
      // A read carries no data.
      out->Put(epc, 0, nullptr);
      a->failed = true;
      ++entries;
      continue;
    }
    // An INF_REQ for the instance list is split into several 0xD5 entries. If not even one fits,
    // the entry is answered empty below.
    if (a->service->esv == kEsvInfReq && epc == 0xD5 && IsNodeProfile(a->object)) {
      const int parts = PutInstanceList(out, 255 - entries);
      if (parts > 0) {
        entries += parts;
        continue;
      }
    } else {
      // The value is read straight into its final place, behind the two bytes for EPC and PDC.
      int length = std::min(out->Left() - 2, kMidEdtSize);
      uint8_t* edt = out->bytes + out->at + 2;
      if (MidGetPropertyValue(a->object, a->info, a->deoj, epc, edt, &length, a->mask,
                              a->service->flags) == kMidOk) {
        out->Put(epc, static_cast<uint8_t>(length), edt);
        ++entries;
        continue;
      }
    }
    // An unreadable property is answered with PDC 0. The two bytes are still free, because neither
    // branch above moves `at` when it fails.
    out->Put(epc, 0, nullptr);
    a->failed = true;
    ++entries;
  }
  return entries;
}

// A notification with response is acknowledged entry by entry.
int Acknowledges(Answer* a, int in, int count, Output* out) {
  int entries = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t epc = a->frame[in];
    in += 2 + a->frame[in + 1];
    if (!out->Fits(2)) {
      a->failed = true;
      break;
    }
    out->Put(epc, 0, nullptr);
    ++entries;
  }
  return entries;
}

}  // namespace

// `frame` and `response` must be separate buffers, as entries are still read from one while the
// other is filled. An accepted SetI returns kMidOk with length 0, so the length, not the status,
// tells whether to send.
int MidProcessRequest(const uint8_t* frame, int length, uint8_t* response, int* responseLength,
                      uint32_t mask) {
  if (responseLength == nullptr) return kMidErrArgument;
  // No answer unless one is built below.
  const int room = *responseLength;
  *responseLength = 0;
  if (frame == nullptr || response == nullptr || length <= 0) return kMidErrArgument;
  if (length < kMidHeaderSize) return kMidErrSize;
  if (frame[0] != kMidEhd1 || frame[1] != kMidEhd2) return kMidErrFrame;

  Answer a{frame, nullptr, nullptr, MidGetEoj(frame + 7), mask, nullptr};
  if (MidFindObject(a.deoj, &a.object) != kMidOk || MidFindClass(a.object->eoj, &a.info) != kMidOk)
    return kMidErrObject;
  a.service = ServiceOf(frame[10]);
  if (a.service == nullptr) return kMidErrFrame;
  const int flags = a.service->flags;
  a.answer = (flags & kMidServiceAnswer) != 0;

  // The whole layout is judged before any value is touched.
  const bool setGet = frame[10] == kEsvSetGet;
  const int firstCount = frame[11];
  const int firstAt = kMidHeaderSize;
  int at = firstAt;
  if (firstCount == 0 || !MidWalkEntries(frame, length, firstCount, &at)) return kMidErrSize;
  int secondCount = 0;
  int secondAt = 0;
  if (setGet) {
    // The second count must lie inside the frame before it is read.
    if (at >= length) return kMidErrSize;
    secondCount = frame[at++];
    secondAt = at;
    if (secondCount == 0 || !MidWalkEntries(frame, length, secondCount, &at)) return kMidErrSize;
  }
  // Bytes left over after the last entry make the frame invalid, just as missing ones do.
  if (at != length || room < kMidHeaderSize) return kMidErrSize;

  // A SetGet answer keeps one byte for the count of its Get list.
  Output out{response, setGet ? room - 1 : room, kMidHeaderSize};
  int entries = 0;
  // SetGet has both flags and comes this way; its reads run further down, after its writes were
  // applied.
  if ((flags & kMidServiceWrite) != 0) {
    entries = Writes(&a, firstAt, firstCount, &out);
  } else if ((flags & kMidServiceRead) != 0) {
    entries = Reads(&a, firstAt, firstCount, &out);
  } else {
    entries = Acknowledges(&a, firstAt, firstCount, &out);
  }
  response[11] = static_cast<uint8_t>(entries);
  if (setGet) {
    // The byte kept back above is taken for the second count, and the full room applies again.
    // With a room of 100 the writes end at 99 at the latest, so the count always fits.
    const int opcGetAt = out.at++;
    out.room = room;
    response[opcGetAt] = static_cast<uint8_t>(Reads(&a, secondAt, secondCount, &out));
  }
  // Tested only now, because a SetI must still store its values.
  if (!a.answer) return kMidOk;

  std::memcpy(response, frame, 4);
  // A request to instance 0x00 is answered by the object that took it.
  MidPutEoj(a.object->eoj, response + 4);
  // The requester's EOJ, bytes 4 to 6 of the request, becomes the destination.
  std::memcpy(response + 7, frame + 4, 3);
  response[10] = a.failed ? a.service->failed : a.service->answer;
  *responseLength = out.at;
  return kMidOk;
}

// The mask is narrowed to the Set bit; if that leaves 0, MidFindProperty tests no access.
int MidSetPropertyValue(MidObjInfo* object, const MidClassInfo* info, uint32_t deoj, uint8_t epc,
                        uint8_t pdc, const uint8_t* edt, uint32_t mask) {
  if (object == nullptr || info == nullptr || edt == nullptr) return kMidErrArgument;
  const MidPropInfo* property = nullptr;
  if (MidFindProperty(object->eoj, epc, mask & kMidAccessSet, info->props, &property) != kMidOk)
    return kMidErrProperty;
  // A variable type may be shorter than its descriptor's size, another type must match it: a
  // two-byte EDT for a one-byte property is refused.
  if (MidIsVariableType(property->type) ? pdc > property->size : pdc != property->size)
    return kMidErrSize;
  // The conversion reads a whole value of the type: the EDT is taken into a data buffer first.
  uint8_t wire[kMidEdtSize] = {};
  std::memcpy(wire, edt, pdc);
  uint8_t value[kMidEdtSize] = {};
  const int count = MidCountIsPdc(property->type) ? pdc : property->count;
  if (MidConvertByteOrder(property->type, count, kMidWireToHost, wire, value) == 0)
    return kMidErrConvert;
  // Without a callback the value passes as accepted, though nothing is stored.
  if (object->set_callback == nullptr) return kMidOk;
  uint8_t length = pdc;
  return object->set_callback(deoj, epc, value, &length, kMidCallbackStore);
}

int MidGetPropertyValue(MidObjInfo* object, const MidClassInfo* info, uint32_t deoj, uint8_t epc,
                        uint8_t* edt, int* length, uint32_t mask, int services) {
  if (object == nullptr || info == nullptr || edt == nullptr || length == nullptr)
    return kMidErrArgument;
  const int room = *length;
  *length = 0;
  // A notifying service also accepts a property that can only be announced. A result of 0 turns
  // the access test off.
  const uint32_t need = (services & kMidServiceNotify) != 0
                            ? mask & (kMidAccessGet | kMidAccessAnno)
                            : mask & kMidAccessGet;
  const MidPropInfo* property = nullptr;
  if (MidFindProperty(object->eoj, epc, need, info->props, &property) != kMidOk)
    return kMidErrProperty;
  // The callback may refuse the read; its status then goes back unchanged and the store is not
  // read.
  if (object->set_callback != nullptr) {
    const int veto = object->set_callback(deoj, epc, nullptr, nullptr, kMidCallbackRead);
    if (veto != kMidOk) return veto;
  }
  uint8_t value[kMidEdtSize] = {};
  int stored = 0;
  const int status = MidGetLocalPropertyRaw(object->eoj, epc, &stored, value);
  if (status != kMidOk) return status;
  // Tested before `edt` is written, so a value too long for the room leaves the response bytes
  // alone.
  if (stored > room) return kMidErrSize;
  uint8_t wire[kMidEdtSize];
  const int count = MidCountIsPdc(property->type) ? stored : property->count;
  if (MidConvertByteOrder(property->type, count, kMidHostToWire, value, wire) == 0)
    return kMidErrConvert;
  std::memcpy(edt, wire, stored);
  *length = stored;
  return kMidOk;
}

// EPCs that have no descriptor, cannot be read or cannot be converted are left out, so the frame
// may carry fewer entries than asked for, even none, and still return kMidOk.
int MidCreateFrame(uint32_t seoj, uint32_t deoj, uint8_t esv, const uint8_t* epcs, int count,
                   uint16_t tid, uint8_t* frame, int* length) {
  if (seoj == 0 || deoj == 0 || epcs == nullptr || esv == 0 || count <= 0 || frame == nullptr ||
      length == nullptr)
    return kMidErrArgument;
  MidObjInfo* object = nullptr;
  const MidClassInfo* info = nullptr;
  if (MidFindObject(seoj, &object) != kMidOk || MidFindClass(object->eoj, &info) != kMidOk)
    return kMidErrObject;
  const int room = *length;
  *length = 0;
  if (room < kMidHeaderSize) return kMidErrSize;

  frame[0] = kMidEhd1;
  frame[1] = kMidEhd2;
  frame[2] = static_cast<uint8_t>(tid >> 8);
  frame[3] = static_cast<uint8_t>(tid);
  MidPutEoj(seoj, frame + 4);
  MidPutEoj(deoj, frame + 7);
  Output out{frame, room, kMidHeaderSize};
  int entries = 0;
  for (int i = 0; i < count && entries < 255; ++i) {
    const uint8_t epc = epcs[i];
    const MidPropInfo* property = nullptr;
    // Mask 0: the access bits are not tested for the node's own frames.
    if (MidFindProperty(object->eoj, epc, 0, info->props, &property) != kMidOk) continue;
    if (epc == 0xD5 && IsNodeProfile(object)) {
      const int parts = PutInstanceList(&out, 255 - entries);
      if (parts == 0) break;
      entries += parts;
      continue;
    }
    uint8_t value[kMidEdtSize] = {};
    int stored = 0;
    if (MidGetLocalPropertyRaw(object->eoj, epc, &stored, value) != kMidOk) continue;
    // Never sends more than the descriptor's size, even if the store reports more.
    const int pdc = std::min<int>(stored, property->size);
    // The first value that does not fit ends the list, even if a later, shorter one would have
    // fitted.
    if (!out.Fits(2 + pdc)) break;
    uint8_t wire[kMidEdtSize];
    const int elements = MidCountIsPdc(property->type) ? pdc : property->count;
    if (MidConvertByteOrder(property->type, elements, kMidHostToWire, value, wire) == 0) continue;
    out.Put(epc, static_cast<uint8_t>(pdc), wire);
    ++entries;
  }
  frame[10] = esv;
  frame[11] = static_cast<uint8_t>(entries);
  *length = out.at;
  return kMidOk;
}

}  // namespace velk
