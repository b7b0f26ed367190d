// A directory of backups checked against its manifest, entry by entry.
#pragma once

#include <string>

#include "inspect/summary_json.h"

// Checks every "ok" entry's file (size, SHA-256, and the checks a restore
// makes), tells each "failed" entry, then every *.bak regular file the
// manifest does not list, then the counts: as lines on the console, or as
// one JSON document through json when it is given. Returns 0 when no listed
// file is damaged, 1 when one is, 2 when the manifest cannot be read or is
// damaged (one line, or a document with its reason, instead).
int InspectDirectory(const std::string& directory, JsonWriter* json);
