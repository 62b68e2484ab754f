/*
 * Converts, cuts and compares text and reads whole files, keeping no state between calls. The
 * whole-number conversions all run through ParseLongLong, and the 32-bit ones then through
 * ClampToInt32; ParseSize builds on ToInt. Failures come back as a flag, a default or an empty
 * result.
 */
#include "core/StringUtil.h"

#include <Poco/String.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/RootPath.h"

namespace velk {

namespace {

// Never clears the flag, so a caller has to zero it before the first conversion.
void SetError(int32_t* error) {
  if (error != nullptr) *error = -1;
}

// True when the conversion consumed the whole text; a NUL inside the text also counts as a
// leftover, since c_str() would hide the rest of it.
bool ConsumedAll(const std::string& text, const char* end) {
  return end == text.c_str() + text.size();
}

// The whole text as a whole number in `base` (0: C prefixes); the error is set for an empty
// text, leftovers or overflow.
long long ParseLongLong(const std::string& text, int32_t* error, int base) {
  // strtoll would stop at once on an empty text, and ConsumedAll would take that for a complete
  // conversion.
  if (text.empty()) {
    SetError(error);
    return 0;
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older error would otherwise be read
  // as a failure of this call.
  errno = 0;
  const long long value = std::strtoll(begin, &end, base);
  // The value is still returned on an error: "12x" gives 12 with the flag set. Leading blanks are
  // accepted, trailing ones are leftovers.
  if (errno != 0 || !ConsumedAll(text, end)) SetError(error);
  return value;
}

// A plain cast would turn 3000000000 into -1294967296; here it becomes 2147483647 with the error
// set.
int32_t ClampToInt32(long long value, int32_t* error) {
  if (value > INT32_MAX) {
    SetError(error);
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    SetError(error);
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t StringUtil::ToInt(const std::string& text, int32_t* error) {
  // Base 0 makes a leading zero octal: "010" is 8, and "08" is an error because 8 is no octal
  // digit.
  return ToIntBase(text, error, 0);
}

int32_t StringUtil::ToIntBase(const std::string& text, int32_t* error, int base) {
  return ClampToInt32(ParseLongLong(text, error, base), error);
}

int32_t StringUtil::HexToInt(const std::string& text, int32_t* error) {
  // "FFFFFFFF" is 4294967295, so it is clamped with an error and does not become -1.
  return ToIntBase(text, error, 16);
}

int64_t StringUtil::ToInt64(const std::string& text, int32_t* error) {
  return static_cast<int64_t>(ParseLongLong(text, error, 0));
}

double StringUtil::ToDouble(const std::string& text, int32_t* error) {
  if (text.empty()) {
    SetError(error);
    return 0.0;
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  // strtod accepts "inf" and "nan" as well, and neither counts as an error here.
  if (errno != 0 || !ConsumedAll(text, end)) SetError(error);
  return value;
}

// "500KB" has its B at index 4 and K before it, so "500" times 1024 gives 512000. Without a B no
// unit is recognised: "10K" fails in ToInt and gives the default.
int32_t StringUtil::ParseSize(const std::string& text, int32_t defaultValue) {
  if (text.empty()) return defaultValue;
  std::string number = text;
  long long factor = 1;
  const size_t b = text.find_first_of("bB");
  // A B at index 0 has no character before it to look at.
  if (b != std::string::npos && b > 0) {
    switch (text[b - 1]) {
      case 'k':
      case 'K':
        factor = 1024LL;
        break;
      case 'm':
      case 'M':
        factor = 1048576LL;
        break;
      case 'g':
      case 'G':
        factor = 1073741824LL;
        break;
      default:
        break;
    }
    // The unit letter is cut off only if it was recognised; for "100B" the character before B is a
    // digit that belongs to the number.
    number = text.substr(0, factor == 1 ? b : b - 1);
  }
  int32_t error = 0;
  const long long value = ToInt(number, &error);
  if (error != 0) return defaultValue;
  const long long product = value * factor;  // |value| <= 2^31, factor <= 2^30: no overflow
  // "2GB" is 2147483648, one more than int32 holds, and so gives the default.
  if (product > INT32_MAX || product < INT32_MIN) return defaultValue;
  return static_cast<int32_t>(product);
}

std::string StringUtil::BytesToChars(const uint8_t* bytes, size_t count) {
  if (bytes == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

std::string StringUtil::PackDigitPairs(const std::string& text, int count) {
  if (count < 0 || count % 2 != 0) return std::string();
  size_t n = static_cast<size_t>(count);
  // A count beyond the text is cut to the even part of its length: "12345" with count 10 packs to
  // 0x12 0x34.
  if (n > text.size()) n = text.size() & ~static_cast<size_t>(1);
  std::string out;
  out.reserve(n / 2);
  for (size_t i = 0; i + 1 < n; i += 2) {
    const char byte = static_cast<char>(((text[i] & 0x0F) << 4) | (text[i + 1] & 0x0F));
    if (byte == 0) break;
    out.push_back(byte);
  }
  return out;
}

bool StringUtil::StartsWith(const std::string& text, const std::string& prefix) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StringUtil::EndsWith(const std::string& text, const std::string& suffix) {
  // The length check must come first, or the subtraction would wrap around for a suffix longer
  // than the text.
  return suffix.size() <= text.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int StringUtil::ICompare(const std::string& a, const std::string& b) {
  return Poco::icompare(a, b);
}

std::string StringUtil::Trim(const std::string& text) { return Poco::trim(text); }

std::vector<std::string> StringUtil::Split(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  std::string piece;
  while (std::getline(in, piece, delimiter)) pieces.push_back(piece);
  return pieces;
}

std::vector<std::string> StringUtil::SplitEvery(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  while (true) {
    const auto at = text.find(delimiter, start);
    // The piece is stored before the end test, so the rest after the last delimiter counts even
    // when empty. For "a," start becomes 2, the text's size, which find and substr both accept.
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return pieces;
}

bool StringUtil::Contains(const std::vector<std::string>& list, const std::string& text) {
  for (const auto& item : list) {
    if (item == text) return true;
  }
  return false;
}

std::string StringUtil::GetBaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  // A dot counts only after the last slash, so "/a.d/pcs" gives "pcs".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return path.substr(start, dot - start);
  }
  return path.substr(start);
}

std::string StringUtil::ReadFile(const std::string& path, std::size_t maxBytes, bool* tooLarge) {
  if (tooLarge != nullptr) *tooLarge = false;
  std::ifstream in(RootPath::Apply(path), std::ios::in | std::ios::binary);
  if (!in.is_open()) return std::string();
  std::string content;
  char buffer[8192];
  while (in) {
    in.read(buffer, sizeof(buffer));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    // Tested before appending, so content never grows past maxBytes; a file of exactly that size
    // is still returned.
    if (content.size() + got > maxBytes) {
      if (tooLarge != nullptr) *tooLarge = true;
      return std::string();
    }
    content.append(buffer, got);
  }
  return content;
}

}  // namespace velk
