#pragma once

#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <string>

namespace velk::test {

// A short, stable name for a case of a parameterised suite: its index (which keeps names
// unique) and the letters and digits of a few of its texts, at most 40 of them. ctest then
// lists the same readable names on every run, never the bytes of the case object.
inline std::string CaseName(std::size_t index, std::initializer_list<std::string> texts) {
  constexpr std::size_t kMaxChars = 40;
  std::string name = std::to_string(index);
  std::string words;
  for (const std::string& text : texts) {
    std::string part;
    for (const char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c)) != 0) part += c;
    }
    if (part.empty()) continue;
    if (!words.empty()) words += '_';
    words += part;
  }
  if (!words.empty()) name += "_" + words.substr(0, kMaxChars);
  return name;
}

}  // namespace velk::test
