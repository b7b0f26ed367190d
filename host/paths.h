// Paths and directories: a path's parts, missing directories made, links
// followed, a directory's entries flushed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// The mode of a new directory; the umask takes off what it must.
inline constexpr mode_t kNewDirectoryMode = 0777;

// The directory part of path ("." for a bare name), without trailing '/'.
std::string DirectoryOf(const std::string& path);

// The last part of path, after its last '/' (empty for a path that ends in one).
std::string BaseOf(const std::string& path);

// name in directory.
std::string InDirectory(const std::string& directory, std::string_view name);

// Makes the missing directories of path, the deepest last (mode
// kNewDirectoryMode less the umask). False with errno set, and *failed the
// directory that could not be made. A path that exists already is left as it
// is, whatever it names.
bool MakeDirectories(const std::string& path, std::string* failed);

// Follows symbolic links from path to the file they end at, which need not
// exist. False with errno set when a link cannot be read or they loop.
bool FollowLinks(const std::string& path, std::string* target);

// Flushes the entries of directory (a file system that cannot flush a
// directory counts as flushed). False with errno set.
bool FlushDirectory(const std::string& directory);

// Opens a directory for flushing; -1 with errno on failure.
int OpenDirectory(const std::string& path);
