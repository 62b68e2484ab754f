/*
 * Inline helpers for log text: printf-style formatting, short number text and rounding to one
 * decimal.
 */
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>

namespace velk {
namespace ofs_format {

// printf-style formatting of the fluctuation-suppression log lines.
__attribute__((format(printf, 1, 2))) inline std::string Fmt(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(buffer)) return std::string(buffer, n);
  std::string text(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf used args up, so the list is started again. The text has one extra byte
  // for the terminating zero, cut off below.
  va_start(args, format);
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(n);
  return text;
}

// A number as a short text ("10", "0.95").
inline std::string Num(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Halves go away from zero: 0.25 gives 2.5, rounds to 3 and returns 0.3.
inline double Round1(double value) { return std::round(value * 10.0) / 10.0; }

}  // namespace ofs_format
}  // namespace velk
