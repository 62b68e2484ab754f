#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace velk {

// The low-level file steps the daemon's files rely on to survive a power cut and to stay safe in
// shared directories: exclusive temporary files, fsync and rename, no symlink followed where
// others may write. They throw the Poco file exception matching the errno, with the path shown
// without the root prefix, and log nothing; FileUtil wraps them for the rest of the daemon.
namespace FilePrimitives {

// The path as the system shows it (without the root prefix).
std::string Shown(const std::string& path);
// An exception text with every root-prefixed path in it shown unprefixed.
std::string ShownText(const std::string& text);
// Throws the Poco exception that matches an errno.
[[noreturn]] void ThrowErrno(const std::string& path, int error);
std::string ParentOf(const std::string& path);
// A directory that anyone may write into (such as "/tmp").
bool IsWorldWritableDir(const std::string& directory);
// Creates one directory; false when it existed already. Throws on any other failure.
bool MakeDirectory(const std::string& path);
// Creates the directory and its missing parents below the root prefix.
void MakeDirectories(const std::string& real);
// Creates a new empty file that must not exist yet; never follows a symlink.
void MakeEmptyFile(const std::string& path);
// Removes a file, a symlink or an empty directory (never what a symlink points to).
void RemoveEntry(const std::string& path);
void SyncDirectory(const std::string& directory);
// A temporary file beside the target, created exclusively (mode 0600); the descriptor or -1.
int CreateTemporary(const std::string& target, std::string* tempPath);
// Where a replacement of `real` goes: through a symlink only when it lies in a directory that
// only privileged users can change. `old` and `exists` tell what is there now.
std::string ReplacementTarget(const std::string& real, struct stat* old, bool* exists);
// Copies a regular file into a temporary file beside the target and renames it over the target.
void CopyRegularFile(const std::string& source, const std::string& target);
// Renames; across file systems copies (never through a link at the target) and removes the
// original.
void MoveEntry(const std::string& from, const std::string& to);
// Writes all `size` bytes to `fd`, going on after a short write or EINTR; false with errno set
// when a write fails.
bool WriteAll(int fd, const char* data, std::size_t size);
// See FileUtil::ReplaceFileContent.
bool ReplaceFileContent(const std::string& path, const std::string& content, std::string* error,
                        bool* openFailed);

}  // namespace FilePrimitives

}  // namespace velk
