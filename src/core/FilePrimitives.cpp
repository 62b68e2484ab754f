#include "core/FilePrimitives.h"

#include <Poco/Exception.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/RootPath.h"

namespace velk {
namespace FilePrimitives {

// The path as the system shows it (without the root prefix).
std::string Shown(const std::string& path) { return RootPath::Strip(path); }

// An exception text with every root-prefixed path in it shown unprefixed.
std::string ShownText(const std::string& text) {
  const std::string prefix = RootPath::Prefix();
  if (prefix.empty()) return text;
  std::string out;
  std::string::size_type pos = 0;
  while (true) {
    const std::string::size_type hit = text.find(prefix, pos);
    if (hit == std::string::npos) break;
    const std::string::size_type after = hit + prefix.size();
    out.append(text, pos, hit - pos);
    if (after < text.size() && text[after] != '/') out.append(prefix);
    pos = after;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Throws the Poco exception that matches an errno, with the path as the system shows it.
[[noreturn]] void ThrowErrno(const std::string& path, int error) {
  const std::string shown = Shown(path);
  switch (error) {
    case ENOENT:
      throw Poco::FileNotFoundException(shown, error);
    case EEXIST:
      throw Poco::FileExistsException(shown, error);
    case EACCES:
    case EPERM:
      throw Poco::FileAccessDeniedException(shown, error);
    case EROFS:
      throw Poco::FileReadOnlyException(shown, error);
    default:
      throw Poco::FileException(shown + ": " + std::strerror(error), error);
  }
}

std::string ParentOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A directory that anyone may write into (such as "/tmp"): what we create there must not be
// swapped for a symlink or be readable by others.
bool IsWorldWritableDir(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) != 0;
}

// An entry of a world-writable directory that we may use as our own directory: a real
// directory (not a symlink) owned by us or by root.
namespace {

void CheckOwnDirectory(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) ThrowErrno(path, errno);
  if (!S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    throw Poco::FileAccessDeniedException(Shown(path),
                                          "not a directory of our own in a shared directory");
  }
}

}  // namespace

// Creates one directory; false when it existed already. Throws on any other failure.
bool MakeDirectory(const std::string& path) {
  const bool shared = IsWorldWritableDir(ParentOf(path));
  if (::mkdir(path.c_str(), shared ? 0700 : 0755) == 0) return true;
  const int error = errno;
  if (error == EEXIST) {
    if (shared) {
      CheckOwnDirectory(path);
      return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  }
  ThrowErrno(path, error);
}

// Creates the directory and its missing parents below the root prefix.
void MakeDirectories(const std::string& real) {
  const std::string prefix = RootPath::Prefix();
  std::string::size_type pos = 0;
  if (!prefix.empty() && real.compare(0, prefix.size(), prefix) == 0 &&
      (real.size() == prefix.size() || real[prefix.size()] == '/')) {
    pos = prefix.size();
  }
  while (pos < real.size()) {
    std::string::size_type next = real.find('/', pos + 1);
    if (next == std::string::npos) next = real.size();
    const std::string part = real.substr(0, next);
    pos = next;
    if (part.empty() || part.back() == '/') continue;
    if (part.size() >= 2 && part.compare(part.size() - 2, 2, "/.") == 0) continue;
    MakeDirectory(part);
  }
}

// Creates a new empty file that must not exist yet; never follows a symlink.
void MakeEmptyFile(const std::string& path) {
  const mode_t mode = IsWorldWritableDir(ParentOf(path)) ? 0600 : 0644;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) ThrowErrno(path, errno);
  ::close(fd);
}

// Removes a file, a symlink or an empty directory (never what a symlink points to).
void RemoveEntry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) ThrowErrno(path, errno);
  const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0) ThrowErrno(path, errno);
}

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A temporary file beside the target, created exclusively (mode 0600) so nobody else can have
// placed or opened it.
int CreateTemporary(const std::string& target, std::string* tempPath) {
  const std::string directory = ParentOf(target);
  const std::string::size_type slash = target.find_last_of('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = directory + "/." + name + ".tmpXXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd >= 0) *tempPath = buffer.data();
  return fd;
}

// Where a replacement goes: through a symlink only when it lies in a directory that only
// privileged users can change.
std::string ReplacementTarget(const std::string& real, struct stat* old, bool* exists) {
  *exists = ::lstat(real.c_str(), old) == 0;
  if (*exists && S_ISLNK(old->st_mode) && !IsWorldWritableDir(ParentOf(real))) {
    char* resolved = ::realpath(real.c_str(), nullptr);
    if (resolved != nullptr) {
      std::string target = resolved;
      std::free(resolved);
      *exists = ::lstat(target.c_str(), old) == 0;
      return target;
    }
  }
  return real;
}

// Copies a regular file's bytes into a new temporary file beside the target and renames it over
// the target, so a reader never sees half a copy and a power cut keeps the old target.
void CopyRegularFile(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) ThrowErrno(source, errno);
  struct stat sourceStat;
  if (::fstat(in, &sourceStat) != 0) {
    const int error = errno;
    ::close(in);
    ThrowErrno(source, error);
  }
  std::string temp;
  const int out = CreateTemporary(target, &temp);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    ThrowErrno(target, error);
  }
  int error = 0;
  char buffer[65536];
  while (error == 0) {
    const ssize_t got = ::read(in, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(out, buffer, static_cast<std::size_t>(got))) error = errno;
  }
  ::close(in);
  if (error == 0 && ::fchmod(out, sourceStat.st_mode & 07777) != 0) error = errno;
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    ThrowErrno(target, error);
  }
  SyncDirectory(ParentOf(target));
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReplaceFileContent(const std::string& path, const std::string& content, std::string* error,
                        bool* openFailed) {
  if (openFailed != nullptr) *openFailed = false;
  auto fail = [error](const std::string& what, int code) {
    if (error != nullptr) *error = what + ": " + std::strerror(code);
    return false;
  };
  if (path.empty()) {
    if (openFailed != nullptr) *openFailed = true;
    return fail("empty path", ENOENT);
  }
  struct stat old;
  bool exists = false;
  const std::string target = ReplacementTarget(RootPath::Apply(path), &old, &exists);
  if (exists && S_ISDIR(old.st_mode)) {
    if (openFailed != nullptr) *openFailed = true;
    return fail("target is a directory", EISDIR);
  }

  std::string temp;
  const int fd = CreateTemporary(target, &temp);
  if (fd < 0) {
    if (openFailed != nullptr) *openFailed = true;
    return fail("create temporary file", errno);
  }
  // In a shared directory the file is ours alone, whatever was there before; elsewhere it keeps
  // the mode and owner of the file it replaces.
  const bool shared = IsWorldWritableDir(ParentOf(target));
  const bool keepOld = exists && S_ISREG(old.st_mode) && !shared;
  const mode_t mode = keepOld ? (old.st_mode & 07777) : (shared ? 0600 : 0644);

  const char* step = nullptr;
  int code = 0;
  if (!WriteAll(fd, content.data(), content.size())) {
    step = "write";
  } else if (::fchmod(fd, mode) != 0) {
    step = "set mode";
  } else if (::fsync(fd) != 0) {
    step = "sync";
  }
  if (step != nullptr) code = errno;
  if (step == nullptr && keepOld && ::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0)) {
    // Another program may write this file too; not being able to keep its owner is not fatal.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) code = 0;
  }
  if (::close(fd) != 0 && step == nullptr) {
    step = "close";
    code = errno;
  }
  if (step == nullptr && ::rename(temp.c_str(), target.c_str()) != 0) {
    step = "rename";
    code = errno;
  }
  if (step != nullptr) {
    ::unlink(temp.c_str());
    return fail(step, code);
  }
  SyncDirectory(ParentOf(target));
  return true;
}

void MoveEntry(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) ThrowErrno(to, errno);
  CopyRegularFile(from, to);
  RemoveEntry(from);
}

}  // namespace FilePrimitives
}  // namespace velk
