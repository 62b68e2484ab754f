#pragma once

#include <string>

namespace velk::test {

// A fresh temporary directory installed as VELK_ROOT for the lifetime of the object;
// removed afterwards.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // path() + an absolute system path.
  std::string operator/(const std::string& systemPath) const { return path_ + systemPath; }
  // Writes a file under the root (parents created); returns the real path.
  std::string WriteFile(const std::string& systemPath, const std::string& content) const;
  std::string ReadFile(const std::string& systemPath) const;

 private:
  std::string path_;
  std::string old_root_;
  bool had_old_root_ = false;
};

}  // namespace velk::test
