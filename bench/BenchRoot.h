#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "core/RootPath.h"

namespace velk {
namespace bench {

// Makes a fresh temporary root "/tmp/velk-<name>.XXXXXX" the root of this run (VELK_ROOT) and
// removes it when the program ends; returns its path.
inline std::string MakeTemporaryRoot(const char* name) {
  static std::string* const made = new std::string;
  std::string tmpl = std::string("/tmp/velk-") + name + ".XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) std::abort();
  *made = tmpl;
  setenv("VELK_ROOT", tmpl.c_str(), 1);
  RootPath::Reload();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(*made, ec);
  });
  return tmpl;
}

// The root the store benchmarks put their files under: VELK_ROOT when it is set, else a fresh
// temporary root ("/tmp/velk-<name>.XXXXXX") that is removed when the program ends. Only the
// first call of a run does anything.
inline void UseRootOrTemporary(const char* name) {
  static std::once_flag once;
  std::call_once(once, [name] {
    if (getenv("VELK_ROOT") == nullptr) {
      MakeTemporaryRoot(name);
    } else {
      RootPath::Reload();
    }
  });
}

}  // namespace bench
}  // namespace velk
