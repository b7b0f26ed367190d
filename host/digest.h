// SHA-256 of a byte string, for the checksums of a directory of backups.
// In a library of its own (vestril_digest), so that only the tools that need
// it load libcrypto at start.
#pragma once

#include <string>
#include <string_view>

// The digest as 64 lower-case hex digits. Returns false (out untouched) when
// the library cannot compute it (no memory for its context).
bool Sha256Hex(std::string_view bytes, std::string* out);
