/*
 * Gives a test its own root directory by pointing the process-wide VELK_ROOT variable at a new
 * folder under /tmp, and puts the earlier value back on destruction. RootPath::Reload() follows
 * each change of the variable. Nested objects must end in reverse order of creation, or a root
 * already removed is restored.
 */
#include "support/TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/RootPath.h"

namespace velk::test {

TempRoot::TempRoot() {
  char tmpl[] = "/tmp/velk-test.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  // The directories every Linux system has and the daemon expects to exist.
  for (const char* dir : {"/tmp", "/var/tmp"}) std::filesystem::create_directories(path_ + dir);
  const char* old = std::getenv("VELK_ROOT");
  // Copied before setenv, which may invalidate getenv's pointer; the flag tells an unset variable
  // from an empty one.
  if (old) {
    had_old_root_ = true;
    old_root_ = old;
  }
  setenv("VELK_ROOT", path_.c_str(), 1);
  RootPath::Reload();
}

TempRoot::~TempRoot() {
  if (had_old_root_) {
    setenv("VELK_ROOT", old_root_.c_str(), 1);
  } else {
    unsetenv("VELK_ROOT");
  }
  RootPath::Reload();
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempRoot::WriteFile(const std::string& systemPath, const std::string& content) const {
  const std::string real = path_ + systemPath;
  std::filesystem::create_directories(std::filesystem::path(real).parent_path());
  std::ofstream out(real, std::ios::binary | std::ios::trunc);
  out << content;
  return real;
}

// A file that cannot be opened reads as an empty string.
std::string TempRoot::ReadFile(const std::string& systemPath) const {
  std::ifstream in(path_ + systemPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velk::test
