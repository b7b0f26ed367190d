// The manifest of a directory of backups, DIRECTORY/manifest.json: one JSON
// object with the run's start "time", the "profiles" backed up, and "pairs",
// one entry per pair in the walk's order ("ok" with its file, size and
// SHA-256; "failed" with its error number and text). Written here, entry by
// entry, and read here, whole or entry by entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kManifestName[] = "manifest.json";

// Far above the manifest of a million pairs: a file larger than this is no
// manifest, and a restore refuses it before it is read.
inline constexpr uint64_t kMaxManifestSize = uint64_t{256} << 20;

// DIRECTORY/manifest.json.
std::string ManifestPath(const std::string& directory);

// The manifest's text up to its first entry: time ("YYYY-MM-DDTHH:MM:SSZ")
// and the profiles' paths (user empty where none can be located).
std::string ManifestHead(const std::string& time, const std::string& system_path,
                         const std::string& user_path);

// One entry of "pairs", after the separator that the first entry goes
// without. Names and text are code page 850; whole: a printer that failed
// as a whole (no queue); error: the error number, negative for none.
std::string ManifestOkEntry(bool first, std::string_view printer, std::string_view queue,
                            const std::string& file, uint64_t size, const std::string& sha256);
std::string ManifestFailedEntry(bool first, std::string_view printer, std::string_view queue,
                                bool whole, int error, std::string_view text);

// The manifest's text after its last entry (none: no entry came).
std::string ManifestEnd(bool none);

// A file a directory's manifest lists as "ok", with what it must hold.
struct ManifestEntry {
  std::string file;
  uint64_t size = 0;
  std::string sha256;
};

// One entry of a manifest's "pairs" whose status is "ok" or "failed".
struct ManifestPair {
  size_t number = 0;  // its place in "pairs", from 1
  bool ok = false;    // else failed
  ManifestEntry listed;  // ok: the file, its size and SHA-256
  // The names and text as the manifest holds them (UTF-8), and in code page
  // 850 where they convert (else the UTF-8 bytes).
  bool has_printer = false, has_queue = false, has_text = false;
  std::string printer_utf8, queue_utf8, text_utf8;
  std::string printer, queue, text;
};

// Whether bytes are the file that entry lists: true when their size and
// SHA-256 agree; else false with *reason ("holds N bytes, the manifest says
// M", "its SHA-256 differs from the manifest's", or "can't compute its
// SHA-256" with *unreadable set).
bool MatchesManifestEntry(std::string_view bytes, const ManifestEntry& entry, std::string* reason,
                          bool* unreadable);

// The manifest of directory, read without following a link and without
// blocking, at most limit bytes: false with *reason ("PATH: can't read the
// manifest: ...").
bool ReadManifestText(const std::string& directory, uint64_t limit, std::string* text,
                      std::string* reason);

// Reads a manifest's text as it is parsed, one entry of "pairs" at a time,
// and hands each "ok" and "failed" entry to visit, in order; other entries
// are skipped. The whole document is never held, only the entry at hand.
// False with *reason for a manifest that is not one JSON object whose
// "pairs" is an array, or an "ok" entry without a plain file name, an
// integer size or a sha256 of 64 lower-case hex digits (the first such);
// visit may have seen entries by then.
bool ReadManifestPairs(std::string_view text, const std::function<void(ManifestPair&&)>& visit,
                       std::string* reason);

// Reads a manifest's text whole: the "ok" entries of its "pairs", in order.
// False with *reason as ReadManifestPairs refuses it, or for a text that
// holds a NUL ("not valid JSON").
bool ReadManifest(std::string_view text, std::vector<ManifestEntry>* entries, std::string* reason);
