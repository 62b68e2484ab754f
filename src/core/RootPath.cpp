#include "core/RootPath.h"

#include <cstdlib>
#include <mutex>

namespace velk {
namespace {

struct PrefixState {
  std::mutex mutex;
  bool loaded = false;
  std::string prefix;
};

// Never destroyed: threads that end with the process (drain timers, worker threads) still build
// paths while static objects are being destroyed at exit. A destroyed prefix would hand them the
// bytes of a freed buffer, and every absolute path would become a relative path with a garbage
// first component.
PrefixState& State() {
  static PrefixState* const state = new PrefixState;
  return *state;
}

std::string ReadPrefix() {
  const char* env = std::getenv("VELK_ROOT");
  std::string prefix = env ? env : "";
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

}  // namespace

std::string RootPath::Prefix() {
  PrefixState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.loaded) {
    state.prefix = ReadPrefix();
    state.loaded = true;
  }
  return state.prefix;
}

void RootPath::Reload() {
  PrefixState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.prefix = ReadPrefix();
  state.loaded = true;
}

std::string RootPath::Apply(const std::string& path) {
  const std::string prefix = Prefix();
  if (prefix.empty() || path.empty() || path[0] != '/') return path;
  if (path.compare(0, prefix.size(), prefix) == 0 &&
      (path.size() == prefix.size() || path[prefix.size()] == '/')) {
    return path;
  }
  return prefix + path;
}

std::string RootPath::Strip(const std::string& path) {
  const std::string prefix = Prefix();
  if (prefix.empty()) return path;
  if (path.compare(0, prefix.size(), prefix) == 0) {
    if (path.size() == prefix.size()) return "/";
    if (path[prefix.size()] == '/') return path.substr(prefix.size());
  }
  return path;
}

}  // namespace velk
