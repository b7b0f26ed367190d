// Files of this process that must not outlive it: SIGINT, SIGTERM and SIGHUP
// (unless ignored) remove every file still listed, then end the process as
// the signal would have. A forked process starts with an empty list of its
// own: it never removes what its parent listed.
#pragma once

#include <string>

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
