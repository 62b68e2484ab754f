/*
 * Converts property values between wire and host byte order by describing each data type as a few
 * runs of equally wide elements. LayoutOf picks the runs for a type, SizeOf adds them up and
 * refuses a value too large for a data buffer, and MidConvertByteOrder walks them, reversing the
 * bytes of each element on a little-endian host. MidUnpackValue builds on that for received values
 * and decides which length to report. Nothing is kept between calls.
 */
#include "echonet/MidConvert.h"

#include <cstring>

#include "echonet/MidDefs.h"

namespace velk {

namespace {

// A value is `repeat` times a sequence of parts, each `number` elements of `width` bytes.
struct Layout {
  int repeat = 1;
  int parts = 0;
  struct {
    int width;
    int number;
  } part[3] = {};
};

// The index is not checked against the three slots of part, so a layout may add at most three
// runs. kMidTypeDayHistory uses all of them.
void Add(Layout* layout, int width, int number) {
  layout->part[layout->parts].width = width;
  layout->part[layout->parts].number = number;
  ++layout->parts;
}

// count matters for the plain number and byte types and for kMidTypeUnitValue. The other layouts
// are fixed and ignore it, so their size is the same even for count 0.
bool LayoutOf(uint8_t type, int count, Layout* layout) {
  switch (type) {
    case kMidTypeS8:
    case kMidTypeU8:
    case kMidTypeBytes:
      Add(layout, 1, count);
      return true;
    case kMidTypeS16:
    case kMidTypeU16:
      Add(layout, 2, count);
      return true;
    case kMidTypeS32:
    case kMidTypeU32:
      Add(layout, 4, count);
      return true;
    case kMidTypeUnitValue:
      // Repeating the pair keeps each unit byte in front of its own number: count 3 gives 1+4
      // bytes three times, 15 in all. A run of 3 bytes followed by 3 numbers would swap the wrong
      // bytes.
      layout->repeat = count;
      Add(layout, 1, 1);
      Add(layout, 4, 1);
      return true;
    case kMidTypeHistory:
      Add(layout, 2, 1);
      // 2 + 48 * 4 = 194 bytes, the width of the smart meter's history_forward field.
      Add(layout, 4, 48);
      return true;
    case kMidTypeU32S16S16:
      Add(layout, 4, 1);
      Add(layout, 2, 2);
      return true;
    case kMidTypeDateTimeValue:
      Add(layout, 1, 7);
      Add(layout, 4, 1);
      return true;
    case kMidTypeDayHistory:
      Add(layout, 1, 7);
      Add(layout, 4, 25);
      Add(layout, 2, 1);
      return true;
    case kMidTypeTimeHistory:
      Add(layout, 1, 7);
      Add(layout, 4, 24);
      return true;
    case kMidTypeDateTime:
      Add(layout, 1, 7);
      return true;
    case kMidTypeSeriesU32:
    case kMidTypeSeriesS32:
    case kMidTypeSeriesU32b:
      Add(layout, 1, 2);
      Add(layout, 4, 60);
      return true;
    case kMidTypeSeriesU16:
      Add(layout, 1, 2);
      Add(layout, 2, 120);
      return true;
    case kMidTypeHourly:
      Add(layout, 1, 3);
      Add(layout, 2, 24);
      return true;
    case kMidTypeByteS16:
    case kMidTypeByteU16:
      Add(layout, 1, 1);
      Add(layout, 2, 1);
      return true;
    default:
      return false;
  }
}

// Counts come from frames and descriptors: a value past a data buffer is refused whole (0).
int SizeOf(const Layout& layout) {
  if (layout.repeat <= 0) return 0;
  // 64 bits wide because a large count times 4 would overflow an int and could slip under the
  // limit. With a 255-byte buffer, 63 32-bit numbers (252 bytes) fit and 64 (256 bytes) give 0.
  int64_t size = 0;
  for (int i = 0; i < layout.parts; ++i) {
    if (layout.part[i].number < 0) return 0;
    size += static_cast<int64_t>(layout.part[i].width) * layout.part[i].number;
  }
  size *= layout.repeat;
  return size <= kMidEdtSize ? static_cast<int>(size) : 0;
}

}  // namespace

int MidValueSize(uint8_t type, int count) {
  Layout layout;
  if (!LayoutOf(type, count, &layout)) return 0;
  return SizeOf(layout);
}

bool MidIsVariableType(uint8_t type) {
  // The range test relies on the series types having consecutive values, 0xF8 to 0xFB. A type
  // given a value between them would become variable as well.
  return type == kMidTypeBytes || type == kMidTypeTimeHistory ||
         (type >= kMidTypeSeriesU32 && type <= kMidTypeSeriesU32b);
}

bool MidCountIsPdc(uint8_t type) {
  // One-byte elements make count and byte length the same number. Wider plain types stay out: a
  // PDC of 4 taken as a 16-bit count would convert 8 bytes.
  return type == kMidTypeS8 || type == kMidTypeU8 || MidIsVariableType(type);
}

// Both buffers must hold the full MidValueSize bytes, even if a series value arrived shorter. They
// may be the same buffer, but not shifted overlapping ones, since an element written could destroy
// one not yet read.
int MidConvertByteOrder(uint8_t type, int count, int direction, const uint8_t* source,
                        uint8_t* destination) {
  if (source == nullptr || destination == nullptr) return 0;
  if (direction != kMidHostToWire && direction != kMidWireToHost) return 0;
  Layout layout;
  if (!LayoutOf(type, count, &layout)) return 0;
  const int size = SizeOf(layout);
  if (size == 0) return 0;
  // Both directions swap every 16- and 32-bit number on a little-endian host and copy on a
  // big-endian one.
  constexpr bool kSwap = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  int at = 0;
  for (int r = 0; r < layout.repeat; ++r) {
    for (int p = 0; p < layout.parts; ++p) {
      const int width = layout.part[p].width;
      for (int n = 0; n < layout.part[p].number; ++n) {
        // Through a copy, so a value may be converted in place.
        uint8_t element[4];
        std::memcpy(element, source + at, width);
        // For the 16-bit bytes 12 34, the first byte written is element[1], giving 34 12. At width
        // 1 both index forms pick element[0], so single bytes pass unchanged.
        for (int b = 0; b < width; ++b) destination[at + b] = element[kSwap ? width - 1 - b : b];
        at += width;
      }
    }
  }
  return size;
}

int MidUnpackValue(uint8_t* destination, const uint8_t* source, uint8_t type, int count) {
  const int written = MidConvertByteOrder(type, count, kMidWireToHost, source, destination);
  if (written <= 0) return -1;
  // kMidTypeBytes needs no place here because its written size already equals count. A 0xF8 value
  // with count 62 fills all 2 + 60 * 4 = 242 bytes of the destination but reports 62. A count
  // outside the limits yields -1 after the destination has been written, so its contents must then
  // be ignored.
  if (type == kMidTypeTimeHistory || (type >= kMidTypeSeriesU32 && type <= kMidTypeSeriesU32b)) {
    // The fixed layout is converted; the value is as long as the frame said.
    return (count >= 1 && count <= kMidEdtSize) ? count : -1;
  }
  return written;
}

}  // namespace velk
