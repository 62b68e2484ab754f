#pragma once

#include <string>

namespace velk {

// The few texts that recur in every value of a plant (value ids, branch numbers, device keys,
// units), each kept once for the whole process and never freed. Equal texts are the same object,
// so code that holds interned texts on both sides tells them apart by address instead of
// comparing characters.
class InternedText {
 public:
  // The process's one copy of the text; the reference stays valid until the process ends.
  static const std::string& Of(const std::string& text);
  // True when both are the same text: by address when they are, else by their characters (for a
  // text that was not interned).
  static bool Same(const std::string& a, const std::string& b) { return &a == &b || a == b; }
};

}  // namespace velk
