#include "core/InternedText.h"

#include <mutex>
#include <unordered_set>

namespace velk {

const std::string* InternText(const std::string& text) {
  // Made once and never destroyed: values living to the process's end keep their pointers.
  static std::mutex* const mutex = new std::mutex;
  static auto* const texts = new std::unordered_set<std::string>;
  std::lock_guard<std::mutex> lock(*mutex);
  // Set elements never move, so a pointer to one stays valid.
  return &*texts->insert(text).first;
}

}  // namespace velk
