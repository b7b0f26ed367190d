// The names in a directory, for a tool that reports files nobody listed.
// Read-only.
#pragma once

#include <string>
#include <vector>

// Every name in directory but "." and "..", in the order the system gives
// them. Returns 0, or the system's error number of the open or read.
int ListDirectory(const std::string& directory, std::vector<std::string>* names);

// Whether path names a regular file itself (not through a symbolic link).
bool IsRegularFileNoLinks(const std::string& path);
