// New files under unpredictable names, made as mkstemp makes them, and the
// newest of them listed for removal on a signal.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

// The random letters of a unique file's name.
inline constexpr size_t kUniqueNameLetters = 12;

// Creates a new file as mkstemp does (O_EXCL, never through a link, open to
// read and write): path_prefix, kUniqueNameLetters unpredictable letters,
// suffix; another name while one exists. Sets *path to its path. Returns the
// descriptor, or -1 with errno. An interrupted read of the random source is
// tried again unless stop is given and set (a signal to act on).
int CreateUniqueFile(std::string_view path_prefix, std::string_view suffix, mode_t mode,
                     std::string* path, const volatile sig_atomic_t* stop = nullptr);

// From now on, in this process and in every process forked from it, the
// newest file CreateUniqueFile has made in that process stays listed for
// removal on SIGINT, SIGTERM and SIGHUP (temporary_files.h) until the
// process makes its next one: a worker that writes one file after another
// leaves none half written when a signal ends it.
void ListNewestUniqueFile();

// Appends kUniqueNameLetters unpredictable letters to *name; false with errno
// set when the random source fails. stop as for CreateUniqueFile.
bool AppendRandomLetters(std::string* name, const volatile sig_atomic_t* stop = nullptr);
