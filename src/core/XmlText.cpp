/*
 * Walks a string one UTF-8 character at a time and holds each character against the XML 1.0
 * ranges. ReadChar decodes and returns a length of at least 1, so the loops of FindInvalid and
 * RemoveInvalid advance on malformed input too. FindInvalid stops at the first offender, while
 * RemoveInvalid goes to the end and copies only what is allowed.
 */
#include "core/XmlText.h"

#include <cstddef>

#include "core/HexUtil.h"

namespace velk {

namespace {

bool IsXml10Char(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Reads the character at `i`: its length, and whether it is well-formed UTF-8 and allowed.
// A malformed sequence counts as one bad byte.
std::size_t ReadChar(const std::string& text, std::size_t i, bool* allowed, uint32_t* code) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  *code = c;
  *allowed = false;
  uint32_t cp;
  std::size_t len;
  if (c < 0x80) {
    *allowed = IsXml10Char(c);
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F;
    len = 2;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F;
    len = 3;
  } else if ((c & 0xF8) == 0xF0) {
    cp = c & 0x07;
    len = 4;
  } else {
    return 1;
  }
  // A sequence cut off by the end of the text counts as one bad byte; this also keeps text[i + k]
  // below in range.
  if (i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return 1;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms are malformed.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) {
    return 1;
  }
  *code = cp;
  *allowed = IsXml10Char(cp);
  return len;
}

}  // namespace

bool XmlText::IsValid(const std::string& text) { return !FindInvalid(text, nullptr); }

bool XmlText::FindInvalid(const std::string& text, std::string* charCode) {
  std::size_t i = 0;
  while (i < text.size()) {
    bool allowed = false;
    uint32_t code = 0;
    const std::size_t len = ReadChar(text, i, &allowed, &code);
    if (!allowed) {
      if (charCode != nullptr) *charCode = CharCode(code);
      return true;
    }
    i += len;
  }
  return false;
}

std::string XmlText::RemoveInvalid(const std::string& text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool allowed = false;
    uint32_t code = 0;
    const std::size_t len = ReadChar(text, i, &allowed, &code);
    if (allowed) cleaned.append(text, i, len);
    i += len;
  }
  return cleaned;
}

std::string XmlText::CharCode(uint32_t value) { return HexUtil::Code(value, 2, true); }

}  // namespace velk
