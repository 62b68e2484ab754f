#include "core/RootPath.h"

#include <cstdlib>
#include <mutex>

namespace velk {
namespace {

std::mutex g_mutex;
bool g_loaded = false;
std::string g_prefix;

std::string ReadPrefix() {
  const char* env = std::getenv("VELK_ROOT");
  std::string prefix = env ? env : "";
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

}  // namespace

std::string RootPath::Prefix() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) {
    g_prefix = ReadPrefix();
    g_loaded = true;
  }
  return g_prefix;
}

void RootPath::Reload() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_prefix = ReadPrefix();
  g_loaded = true;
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
