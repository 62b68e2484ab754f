#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace velk::test {

// The whole content of a file; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file with `text`, creating its directories; `executable` makes it mode 0755.
inline void WriteText(const std::string& path, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// A fresh temporary root "/tmp/velk-<name>.XXXXXX" for a system test, holding a copy of the
// sample plant and the /tmp and /var/tmp folders; empty when it could not be made. The test
// removes it.
inline std::string CopySamplePlant(const std::string& name) {
  std::string root = "/tmp/velk-" + name + ".XXXXXX";
  if (mkdtemp(&root[0]) == nullptr) return "";
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy(std::string(VELK_SOURCE_DIR) + "/sample", root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) fs::create_directories(root + "/tmp", ec);
  if (!ec) fs::create_directories(root + "/var/tmp", ec);
  if (ec) {
    fs::remove_all(root, ec);
    return "";
  }
  return root;
}

}  // namespace velk::test
