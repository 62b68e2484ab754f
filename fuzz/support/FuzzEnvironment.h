#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::fuzz {

// The process-wide surroundings of a fuzz target, set up before libFuzzer calls the target:
// VELK_ROOT points at a fresh temporary directory (under $TMPDIR, removed at a normal exit), and
// the program runner refuses every program, so no input can reach a real system path or start a
// child process. Every target links it, whether it names it or not.
class FuzzEnvironment {
 public:
  // The root prefix (real path, no trailing "/").
  static const std::string& Root();
  // Writes the bytes as the whole file at the path (parents created). A path under the root is
  // taken as it is, any other absolute path is placed under the root. Returns the real path.
  static std::string WriteFile(const std::string& path, const uint8_t* data, size_t size);
  static std::string WriteFile(const std::string& path, const std::string& content);
  // Removes a file or directory tree at the path (placed as WriteFile does), if present.
  static void Remove(const std::string& path);
  // The real path of a system path or of a path already under the root.
  static std::string RealPath(const std::string& path);
};

}  // namespace velk::fuzz
