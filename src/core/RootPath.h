#pragma once

#include <string>

namespace velk {

// Maps the system's absolute paths under the root prefix taken from the environment variable
// VELK_ROOT, so the daemon, its tests and the sample run can live in any directory tree.
// Texts the system shows or compares keep the unprefixed form (see Strip).
class RootPath {
 public:
  // The root prefix without a trailing "/", empty when VELK_ROOT is unset or "/".
  static std::string Prefix();
  // Prefixes an absolute path; relative paths and already-prefixed paths are returned unchanged.
  static std::string Apply(const std::string& path);
  // Removes the root prefix from a path that carries it; other paths are returned unchanged.
  static std::string Strip(const std::string& path);
  // Re-reads VELK_ROOT (tests change it between cases).
  static void Reload();
};

}  // namespace velk
