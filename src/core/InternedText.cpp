#include "core/InternedText.h"

#include <mutex>
#include <unordered_set>

namespace velk {

const std::string& InternedText::Of(const std::string& text) {
  // Set elements never move, so a reference to one stays valid; the set only grows with the
  // texts of new definitions and device keys, which are few.
  static std::mutex* const mutex = new std::mutex;
  static auto* const texts = new std::unordered_set<std::string>;
  std::lock_guard<std::mutex> lock(*mutex);
  return *texts->insert(text).first;
}

}  // namespace velk
