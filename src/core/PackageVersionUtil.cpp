/*
 * Finds the installed versions of the packages named in a configured list file. The output of dpkg
 * is cut down to "name version" lines in a temporary file, read back into a map and matched
 * against the list. The result is -1 when either file can't be opened; a dpkg that doesn't start
 * still gives 0, with nothing added.
 */
#include "core/PackageVersionUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/CoreSettings.h"
#include "core/LoggerLog.h"
#include "core/ProcessRunner.h"
#include "core/RootPath.h"

namespace velk {
namespace {

const char kTag[] = "PackVerUtil";

// Keeps the installed ("ii") lines of a package listing as "name version".
std::string InstalledLines(const std::string& listing) {
  std::istringstream in(listing);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.compare(0, 2, "ii") != 0) continue;
    std::istringstream words(line);
    std::string state, name, version;
    // "ii  bash  5.1-2  amd64" becomes "bash 5.1-2"; a line with fewer than three words is
    // skipped.
    if (!(words >> state >> name >> version)) continue;
    out += name + " " + version + "\n";
  }
  return out;
}

}  // namespace

const char PackageVersionUtil::kDpkgPath[] = "/usr/bin/dpkg";

int PackageVersionUtil::GetPackageVersions(std::unordered_map<std::string, std::string>& versions) {
  // The listing goes through a private temporary file, removed whatever the outcome.
  std::string tmpl = RootPath::Apply("/tmp/packagesXXXXXX");
  // mkstemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  const std::string tmp_path = fd >= 0 ? std::string(name.data()) : std::string();
  if (fd >= 0) {
    ProcessRunner::Options options;
    options.capture_output = true;
    options.max_output = 16 << 20;
    ProcessResult listing = ProcessRunner::Execute({kDpkgPath, "-l"}, options);
    const std::string lines = listing.started ? InstalledLines(listing.output) : std::string();
    size_t off = 0;
    while (off < lines.size()) {
      // write may take only part of the data, so the loop goes on from the offset reached.
      ssize_t w = write(fd, lines.data() + off, lines.size() - off);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    close(fd);
  }

  std::ifstream tmp_in;
  if (!tmp_path.empty()) tmp_in.open(tmp_path);
  if (!tmp_in.is_open()) {
    LoggerLog::I(kTag, "PackList not found.");
    if (!tmp_path.empty()) unlink(tmp_path.c_str());
    return -1;
  }
  std::unordered_map<std::string, std::string> installed;
  std::string line;
  while (std::getline(tmp_in, line)) {
    std::istringstream words(line);
    std::string pkg, version;
    if (!(words >> pkg)) continue;
    words >> version;
    installed[pkg] = version;
  }
  tmp_in.close();
  // Removed before the list is opened, so the early return below leaves no file behind.
  unlink(tmp_path.c_str());

  std::ifstream list_in(RootPath::Apply(CoreSettings::Get().GetPackageListFilePath()));
  if (!list_in.is_open()) {
    LoggerLog::I(kTag, "Colud not load PackList.");
    return -1;
  }
  while (std::getline(list_in, line)) {
    // The whole line is the key, so a trailing space prevents a match. Entries already in the
    // caller's map stay unless a match overwrites them.
    auto it = installed.find(line);
    if (it != installed.end()) versions[line] = it->second;
  }
  return 0;
}

}  // namespace velk
