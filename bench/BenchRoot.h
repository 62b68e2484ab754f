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

// The root the store benchmarks put their files under: VELK_ROOT when it is set, else a fresh
// temporary root ("/tmp/velk-<name>.XXXXXX") that is removed when the program ends. Only the
// first call of a run does anything.
inline void UseRootOrTemporary(const char* name) {
  static std::once_flag once;
  std::call_once(once, [name] {
    if (getenv("VELK_ROOT") == nullptr) {
      std::string tmpl = std::string("/tmp/velk-") + name + ".XXXXXX";
      if (mkdtemp(&tmpl[0]) == nullptr) std::abort();
      setenv("VELK_ROOT", tmpl.c_str(), 1);
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(RootPath::Prefix(), ec);
      });
    }
    RootPath::Reload();
  });
}

}  // namespace bench
}  // namespace velk
