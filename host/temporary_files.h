// Files of this process that must not outlive it: SIGINT, SIGTERM and SIGHUP
// (unless ignored) remove every file still listed, then end the process as
// the signal would have. A forked process starts with an empty list of its
// own: it never removes what its parent listed.
#pragma once

#include <string>
#include <string_view>

struct TemporaryFile;

// Makes an entry for a file about to be made; nothing is listed yet. Throws
// std::bad_alloc when it finds no memory (before the file exists).
TemporaryFile* NewTemporaryFile();

// Lists the file at path under entry, which takes the path.
void ListTemporaryFile(TemporaryFile* entry, std::string path);

// Takes the file off the list (renamed into place or removed) and releases
// entry; null does nothing.
void ForgetTemporaryFile(TemporaryFile* entry);

// The path an entry lists; empty before it is listed.
const std::string& TemporaryFilePath(const TemporaryFile* entry);

// Many files of one directory under one entry, for a run that keeps
// thousands: their names, each followed by a NUL, in one text.
struct TemporaryNames;

// Lists the names to come in the directory open as directory_fd (which must
// stay open while they are listed). Throws std::bad_alloc.
TemporaryNames* ListTemporaryNames(int directory_fd);

// Adds name; false when memory for it cannot be had (it is not listed then).
bool AddTemporaryName(TemporaryNames* names, std::string_view name);

// The names added so far: each followed by a NUL.
std::string_view TemporaryNamesText(const TemporaryNames* names);

// Takes every name off the list and releases names; null does nothing.
void ForgetTemporaryNames(TemporaryNames* names);
