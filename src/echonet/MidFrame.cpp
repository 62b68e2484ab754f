/*
 * Reads, builds and checks ECHONET Lite frames held in 2048-byte buffers. MidCreateRq writes the
 * header and then the property lists, passing one write offset through the list writers and
 * filling in the entry counts once they are known. For received frames, MidRcvDevChk pairs an
 * answer with its request and MidGetResponseProperties takes values out in host form. The latter
 * is bounded by the buffer size, not by the received length, so a caller that has to respect the
 * received length runs MidEntriesInside first. No state is kept between calls.
 */
#include "echonet/MidFrame.h"

#include <cstring>

#include "echonet/MidConvert.h"
#include "echonet/MidRegistry.h"

namespace velk {

namespace {

bool IsEchonetLite(const uint8_t* frame) {
  return frame != nullptr && frame[0] == kMidEhd1 && frame[1] == kMidEhd2;
}

// How a service lays out its property lists.
enum class Form { kNone, kGet, kSet, kSetGet };

// Tells which lists follow the header. The form is about layout, not direction: a kEsvSetRes
// answer carries EPCs with PDC 0 and is laid out like a Get, while kEsvGetRes and kEsvInf carry
// data and are laid out like a Set.
Form FormOf(uint8_t esv) {
  switch (esv) {
    case kEsvGet:
    case kEsvInfReq:
    case kEsvSetRes:
      return Form::kGet;
    case kEsvSetI:
    case kEsvSetC:
    case kEsvGetRes:
    case kEsvInf:
    case kEsvInfC:
      return Form::kSet;
    case kEsvSetGet:
      return Form::kSetGet;
    default:
      return Form::kNone;
  }
}

// Writes the entries of a list from `*at`; the number written in `*written`. 11 when an entry
// would pass the frame buffer or the list would need more than 255 entries.
int PutGetList(uint32_t deoj, const MidPropInfo* table, int count, const uint8_t* epcs,
               uint8_t* frame, int* at, int* written) {
  *written = 0;
  for (int i = 0; i < count; ++i) {
    const MidPropInfo* property = nullptr;
    // EPCs of the user-defined range (0xF0 and above) are always taken.
    if (epcs[i] < 0xF0 && MidFindProperty(deoj, epcs[i], 0, table, &property) != kMidOk) continue;
    if (*written == 255 || *at + 2 > kMidFrameSize) return kMidErrSize;
    frame[(*at)++] = epcs[i];
    frame[(*at)++] = 0;
    ++*written;
  }
  return kMidOk;
}

int PutSetList(uint32_t deoj, const MidPropInfo* table, int count, const uint8_t* epcs,
               const uint8_t* pdcs, const uint8_t (*edts)[kMidEdtSize], uint8_t* frame, int* at,
               int* written) {
  *written = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t pdc = pdcs[i];
    // Below 0xF0 an entry is dropped without an error when it has no data, an unknown EPC or more
    // bytes than the property holds. From 0xF0 on it is copied as given, even with PDC 0.
    if (epcs[i] < 0xF0) {
      const MidPropInfo* property = nullptr;
      if (pdc == 0 || MidFindProperty(deoj, epcs[i], 0, table, &property) != kMidOk ||
          property->size < pdc) {
        continue;
      }
    }
    // A PDC is at most 255, the size of an EDT slot, so the copy cannot read past its slot and
    // only the room in the frame needs testing.
    if (*written == 255 || *at + 2 + pdc > kMidFrameSize) return kMidErrSize;
    frame[(*at)++] = epcs[i];
    frame[(*at)++] = pdc;
    std::memcpy(frame + *at, edts[i], pdc);
    *at += pdc;
    ++*written;
  }
  return kMidOk;
}

// The request service a response service answers; 0 for none.
uint8_t AnsweredService(uint8_t esv) {
  switch (esv) {
    case kEsvSetISna:
      return kEsvSetI;
    case kEsvSetCSna:
    case kEsvSetRes:
      return kEsvSetC;
    case kEsvGetSna:
    case kEsvGetRes:
      return kEsvGet;
    case kEsvInfSna:
    case kEsvInf:
      return kEsvInfReq;
    case kEsvSetGetSna:
    case kEsvSetGetRes:
      return kEsvSetGet;
    case kEsvInfCRes:
      return kEsvInfC;
    default:
      return 0;
  }
}

}  // namespace

// EHD is not tested here, unlike in the other getters. A TID lies between 0 and 65535, so -1
// cannot be mistaken for one.
int MidGetTid(const uint8_t* frame) {
  if (frame == nullptr) return -1;
  return (frame[2] << 8) | frame[3];
}

int MidGetEsv(const uint8_t* frame) { return IsEchonetLite(frame) ? frame[10] : 255; }

int MidGetEsvKind(const uint8_t* frame) {
  if (!IsEchonetLite(frame)) return 255;
  const uint8_t esv = frame[10];
  if (esv >= 0x60 && esv <= 0x6F) return 1;
  if (esv >= 0x70 && esv <= 0x7F) return 2;
  if (esv >= 0x50 && esv <= 0x5F) return 3;
  return 255;
}

int32_t MidGetSeoj(const uint8_t* frame) {
  return IsEchonetLite(frame) ? static_cast<int32_t>(MidGetEoj(frame + 4)) : -1;
}

int32_t MidGetDeoj(const uint8_t* frame) {
  return IsEchonetLite(frame) ? static_cast<int32_t>(MidGetEoj(frame + 7)) : -1;
}

int MidSetSeoj(uint8_t* frame, uint32_t eoj) {
  return frame == nullptr ? kMidErrArgument : MidPutEoj(eoj, frame + 4);
}

int MidSetDeoj(uint8_t* frame, uint32_t eoj) {
  return frame == nullptr ? kMidErrArgument : MidPutEoj(eoj, frame + 7);
}

int MidGetDeojInstance(const uint8_t* frame) { return IsEchonetLite(frame) ? frame[9] : 255; }

// From the class lookup on, a failure leaves `*length` at 0, although part of the frame may
// already be overwritten. Success does not mean that the properties were accepted: a Get whose
// EPCs are all unknown to the class gives a 12-byte frame with OPC 0.
int MidCreateRq(uint16_t tid, uint32_t seoj, uint32_t deoj, uint8_t esv, int getCount,
                const uint8_t* getEpcs, int setCount, const uint8_t* setEpcs,
                const uint8_t* setPdcs, const uint8_t (*setEdts)[kMidEdtSize], uint8_t* frame,
                int* length) {
  if (frame == nullptr || length == nullptr) return kMidErrArgument;
  *length = 0;
  const MidPropInfo* table = nullptr;
  if (MidFindClassProperties(deoj, &table) != kMidOk) return kMidErrObject;

  frame[0] = kMidEhd1;
  frame[1] = kMidEhd2;
  frame[2] = static_cast<uint8_t>(tid >> 8);
  frame[3] = static_cast<uint8_t>(tid);
  switch (esv) {
    case kEsvSetI:
    case kEsvSetC:
    case kEsvGet:
    case kEsvInfReq:
    case kEsvSetGet:
    case kEsvSetRes:
    case kEsvGetRes:
      MidSetSeoj(frame, seoj);
      MidSetDeoj(frame, deoj);
      break;
    case kEsvInf:
    case kEsvInfC:
    case kEsvInfCRes:
      // Notifications go out from the node profile class as a whole.
      MidSetSeoj(frame, kMidClassNodeProfile);
      MidSetDeoj(frame, deoj);
      break;
    default:
      break;  // the caller prepared bytes 4 to 9
  }
  frame[10] = esv;

  const Form form = FormOf(esv);
  if (form == Form::kNone) return kMidErrArgument;
  const bool usesSet = form != Form::kGet;
  const bool usesGet = form != Form::kSet;
  if ((usesGet && getCount < 0) || (usesSet && setCount < 0)) return kMidErrArgument;
  if (usesGet && getCount > 0 && getEpcs == nullptr) return kMidErrArgument;
  if (usesSet && setCount > 0 && (setEpcs == nullptr || setPdcs == nullptr || setEdts == nullptr))
    return kMidErrArgument;

  int at = kMidHeaderSize;
  int first = 0;
  int status =
      usesSet ? PutSetList(deoj, table, setCount, setEpcs, setPdcs, setEdts, frame, &at, &first)
              : PutGetList(deoj, table, getCount, getEpcs, frame, &at, &first);
  if (status == kMidOk && form == Form::kSetGet) {
    if (at + 1 > kMidFrameSize) return kMidErrSize;
    // The Get count is known only after its list is written, so its byte is reserved here and
    // filled in below. With one accepted 1-byte Set entry it sits at offset 12 + 3 = 15, the Get
    // entries start at 16, and one of them makes the length 18.
    const int opcGetAt = at++;
    int second = 0;
    status = PutGetList(deoj, table, getCount, getEpcs, frame, &at, &second);
    frame[opcGetAt] = static_cast<uint8_t>(second);
  }
  if (status != kMidOk) return status;
  frame[11] = static_cast<uint8_t>(first);
  *length = at;
  return kMidOk;
}

int MidRcvDevChk(int length, const uint8_t* received, const uint8_t* request) {
  if (received == nullptr || length < kMidHeaderSize || !IsEchonetLite(received))
    return kMidErrArgument;
  if (request == nullptr) return kMidOk;
  if (received[2] != request[2] || received[3] != request[3]) return kMidErrArgument;
  const uint8_t answered = AnsweredService(received[10]);
  // The test against 0 keeps a service that answers nothing from matching a request whose ESV byte
  // is 0.
  return (answered != 0 && answered == request[10]) ? kMidOk : kMidErrArgument;
}

int MidGetResponseProperties(const uint8_t* frame, uint8_t epc, uint8_t* type, int* length,
                             uint8_t* value, int* position) {
  if (frame == nullptr || type == nullptr || length == nullptr || value == nullptr)
    return kMidErrArgument;
  *length = 0;
  if (!IsEchonetLite(frame)) return kMidErrFrame;
  const MidPropInfo* property = nullptr;
  // The values in an answer belong to its source object, so the class in SEOJ decides the data
  // type.
  const int found = MidLookupProperty(MidGetEoj(frame + 4), epc, 0, &property);
  if (found != kMidOk) return found;

  // The first EDT starts at 14, so 0 excludes no entry. Passing the returned offset back in finds
  // the next entry with the same EPC: two adjacent entries with PDC 2 have their EDTs at 14 and
  // 18, and a search after 14 gives 18.
  const int after = position != nullptr ? *position : 0;
  int at = kMidHeaderSize;
  int count = frame[11];
  if (frame[10] == kEsvSetGetSna || frame[10] == kEsvSetGetRes) {
    // Values of a SetGet answer are in its Get list.
    if (!MidWalkEntries(frame, kMidFrameSize, count, &at) || at >= kMidFrameSize)
      return kMidErrArgument;
    count = frame[at++];
  }
  for (int i = 0; i < count; ++i) {
    if (at + 2 > kMidFrameSize) break;
    const uint8_t pdc = frame[at + 1];
    const int edt = at + 2;
    if (edt + pdc > kMidFrameSize) break;
    if (frame[at] == epc && pdc != 0 && edt > after) {
      // For types counted by PDC the frame gives the number of elements; for the others the class
      // table does, whatever the PDC says.
      const int elements = MidCountIsPdc(property->type) ? pdc : property->count;
      // The conversion reads a whole value of the type, which may reach past the entry.
      const int size = MidValueSize(property->type, elements);
      if (size == 0 || edt + size > kMidFrameSize) break;
      const int converted = MidUnpackValue(value, frame + edt, property->type, elements);
      // A conversion that yields nothing usable does not end the search; later entries with the
      // same EPC are still tried.
      if (converted >= 1 && converted <= kMidEdtSize) {
        *type = property->type;
        *length = converted;
        if (position != nullptr) *position = edt;
        return kMidOk;
      }
    }
    at = edt + pdc;
  }
  return kMidErrArgument;
}

bool MidWalkEntries(const uint8_t* frame, int length, int count, int* at) {
  for (int i = 0; i < count; ++i) {
    // The PDC byte must lie inside the frame before it is read. An entry that ends exactly at
    // `length` is accepted, and on failure `*at` stays at the start of the entry that did not fit.
    if (*at + 2 > length) return false;
    const int end = *at + 2 + frame[*at + 1];
    if (end > length) return false;
    *at = end;
  }
  return true;
}

bool MidEntriesInside(const uint8_t* frame, int length) {
  if (frame == nullptr || length < kMidHeaderSize) return false;
  int at = kMidHeaderSize;
  if (!MidWalkEntries(frame, length, frame[11], &at)) return false;
  if (frame[10] != kEsvSetGetSna && frame[10] != kEsvSetGetRes) return true;
  if (at >= length) return false;
  const int getCount = frame[at++];
  return MidWalkEntries(frame, length, getCount, &at);
}

int MidFindEpcInFrame(const uint8_t* frame, uint8_t epc) {
  if (frame == nullptr) return -1;
  int at = kMidHeaderSize;
  for (int i = 0; i < frame[11]; ++i) {
    if (at + 2 > kMidFrameSize) return -1;
    // An entry that has this EPC but carries data does not end the search; a later one with PDC 0
    // still counts.
    if (frame[at] == epc && frame[at + 1] == 0) return 0;
    if (!MidWalkEntries(frame, kMidFrameSize, 1, &at)) return -1;
  }
  return -1;
}

}  // namespace velk
