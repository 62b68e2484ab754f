#pragma once

#include <string>
#include <unordered_map>

namespace velk {

// Reads the installed versions of the daemon's packages from the package manager.
class PackageVersionUtil {
 public:
  // Fills `versions` with name -> version for every package named in the package-list file
  // that is installed; 0 on success, -1 on failure (the map is then left as it was).
  static int GetPackageVersions(std::unordered_map<std::string, std::string>& versions);

  // The package manager program.
  static const char kDpkgPath[];
};

}  // namespace velk
