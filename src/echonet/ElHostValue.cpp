// Value texts of writes: what a command or a device definition hands the host, turned into the
// wire form of one property.

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/LoggerLog.h"
#include "echonet/ElHost.h"

namespace velk {

namespace {

const char kTag[] = "ElHost";
// Hex digits a byte-string text may carry.
constexpr size_t kMaxHexDigits = 510;

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// The comma-separated items of a value text; empty items and items that start with CR or LF
// are passed over.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> items;
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    const std::string item =
        text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    if (!item.empty() && item[0] != '\r' && item[0] != '\n' && !Trimmed(item).empty())
      items.push_back(item);
    if (comma == std::string::npos) return items;
    begin = comma + 1;
  }
}

// One C number (decimal, 0x hexadecimal, leading 0 octal; a leading minus gives its two's
// complement); false, with the log line, for anything else or a number out of range.
bool ReadNumber(const std::string& item, unsigned long* number) {
  const std::string token = Trimmed(item);
  errno = 0;
  char* end = nullptr;
  *number = std::strtoul(token.c_str(), &end, 0);
  if (errno == ERANGE || token.empty() || end == token.c_str() || *end != '\0') {
    VELK_LOG_D(kTag, "Wrong value \"" + token + "\".");
    return false;
  }
  return true;
}

// The width in bytes of the `index`-th number of a value of `type` with `count` elements;
// 0 past the last number the type takes.
int WidthOf(uint8_t type, int count, int index) {
  switch (type) {
    case kMidTypeS8:
    case kMidTypeU8:
    case kMidTypeBytes:
      return index < count ? 1 : 0;
    case kMidTypeS16:
    case kMidTypeU16:
      return index < count ? 2 : 0;
    case kMidTypeS32:
    case kMidTypeU32:
      return index < count ? 4 : 0;
    case kMidTypeUnitValue:  // unit, value
      return index == 0 ? 1 : index == 1 ? 4 : 0;
    case kMidTypeHistory:  // day, 48 values
      return index == 0 ? 2 : index <= 48 ? 4 : 0;
    case kMidTypeU32S16S16:
      return index == 0 ? 4 : index <= 2 ? 2 : 0;
    case kMidTypeDateTimeValue:
    case kMidTypeDayHistory:
    case kMidTypeTimeHistory:
    case kMidTypeDateTime: {
      // Year (2 bytes), month, day, hour, minute and a sixth field, then the values.
      if (index == 0) return 2;
      if (index <= 5) return 1;
      const int value = index - 6;
      if (type == kMidTypeDateTimeValue) return value == 0 ? 4 : 0;
      if (type == kMidTypeDateTime) return 0;
      if (value < 24) return 4;
      if (type == kMidTypeDayHistory) return value == 24 ? 4 : value == 25 ? 2 : 0;
      return 0;
    }
    case kMidTypeSeriesU32:
    case kMidTypeSeriesS32:
    case kMidTypeSeriesU32b:
      return index < 2 ? 1 : 4;
    case kMidTypeSeriesU16:
      return index < 2 ? 1 : 2;
    case kMidTypeHourly:
      return index < 3 ? 1 : 2;
    case kMidTypeByteS16:
    case kMidTypeByteU16:
      return index < 1 ? 1 : 2;
    default:
      return 0;
  }
}

// Bytes of a value of these types are the PDC; every other type is sent at its full size.
bool PdcIsWritten(uint8_t type) {
  return type == kMidTypeBytes || type == kMidTypeTimeHistory ||
         (type >= kMidTypeSeriesU32 && type <= kMidTypeSeriesU32b);
}

// The least a value of a series type holds.
int MinimumOf(uint8_t type) {
  switch (type) {
    case kMidTypeSeriesU32:
      return 6;
    case kMidTypeSeriesU32b:
      return 10;
    case kMidTypeSeriesU16:
    case kMidTypeSeriesS32:
      return 6;
    default:
      return 0;
  }
}

bool IsByteType(uint8_t type) {
  return type == kMidTypeS8 || type == kMidTypeU8 || type == kMidTypeBytes;
}

// "0x" and hex digits: one byte per pair (a leading 0 when the count is odd), at most `limit`.
int ParseHexText(const std::string& digits, int limit, uint8_t* edt) {
  if (digits.empty() || digits.size() > kMaxHexDigits) return -1;
  for (const char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
  }
  const std::string even = digits.size() % 2 == 1 ? "0" + digits : digits;
  int written = 0;
  for (size_t i = 0; i + 1 < even.size() && written < limit; i += 2)
    edt[written++] = static_cast<uint8_t>(std::strtoul(even.substr(i, 2).c_str(), nullptr, 16));
  return written;
}

}  // namespace

int ElHost::ParsePropertyValue(const std::string& text, const MidPropInfo* property, uint8_t* pdc,
                               uint8_t* edt) {
  if (property == nullptr || pdc == nullptr || edt == nullptr) return -1;
  *pdc = 0;
  std::memset(edt, 0, kMidEdtSize);
  const uint8_t type = property->type;
  const int limit = property->size;
  if (WidthOf(type, property->count, 0) == 0) return 0;  // a type without a value text

  int written = 0;
  const std::string whole = Trimmed(text);
  if (IsByteType(type) && whole.size() >= 2 && whole[0] == '0' &&
      (whole[1] == 'x' || whole[1] == 'X') && whole.find(',') == std::string::npos) {
    written = ParseHexText(whole.substr(2), limit, edt);
    if (written < 0) {
      VELK_LOG_D(kTag, "Wrong value \"" + whole + "\".");
      return -1;
    }
  } else {
    int index = 0;
    for (const std::string& item : Items(text)) {
      const int width = WidthOf(type, property->count, index);
      if (width == 0 || written + width > limit) break;
      unsigned long number = 0;
      if (!ReadNumber(item, &number)) return -1;
      // Big-endian, the low bytes of the number.
      for (int b = 0; b < width; ++b)
        edt[written + b] = static_cast<uint8_t>(number >> (8 * (width - 1 - b)));
      written += width;
      ++index;
    }
  }
  if (written == 0) {
    VELK_LOG_D(kTag, "Wrong value \"" + whole + "\".");
    return -1;
  }
  if (written < MinimumOf(type)) return -1;
  *pdc = static_cast<uint8_t>(PdcIsWritten(type) ? written : limit);
  return 0;
}

}  // namespace velk
