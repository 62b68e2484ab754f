#pragma once

#include <string>

namespace velk {

// Texts put into the diagnostic pages.
class HtmlText {
 public:
  // `text` with the five characters that HTML gives a meaning written as references, so that a
  // stored or configured text shows as itself and never as markup.
  static std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          out += c;
      }
    }
    return out;
  }
};

}  // namespace velk
