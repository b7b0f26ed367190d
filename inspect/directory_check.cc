/*
 * Checks a directory of backups against its manifest and reports the entries, the unlisted files
 * and the totals. InspectDirectory collects the manifest's pairs, finds the unlisted files, checks
 * the file of each ok pair and only then starts its report. Everything that ends in CannotCheck
 * comes before the first piece of that report, so its single line or document stands alone. The
 * JSON form is left in the writer for the caller to emit, while console lines go out directly.
 */
#include "inspect/directory_check.h"

#include <vector>

#include "engine/backup_set.h"
#include "engine/directory_entries.h"
#include "host/console.h"
#include "text/format.h"

namespace {

using Json = nlohmann::ordered_json;

// The numbers rise with severity and match those for single files: over several paths the caller
// keeps the largest.
constexpr int kExitWhole = 0;
constexpr int kExitDamagedFile = 1;
constexpr int kExitCannotCheck = 2;

// A path as the document holds it: UTF-8, each ill-formed sequence as U+FFFD.
Json PathValue(const std::string& path) {
  // The round trip is needed because JsonMember dumps with the library's strict handler, which
  // throws on ill-formed UTF-8. Here a stray byte 0xFF becomes U+FFFD first, and parsing gives
  // back a string value that dumps cleanly.
  return Json::parse(Json(path).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Keeps an absent name (null) apart from an empty one ("").
Json OptionalName(bool present, const std::string& utf8) {
  return present ? Json(utf8) : Json(nullptr);
}

// The document is written piece by piece, never built: a JSON container's
// destruction allocates, and a shortage there would end the program.
int CannotCheck(const std::string& directory, const std::string& reason, JsonWriter* json) {
  // The reason goes through PathValue too, so that an ill-formed byte in it can't make the dump
  // throw.
  if (json != nullptr) {
    JsonOpen(json, "", '{');
    JsonMember(json, "directory", PathValue(directory));
    JsonMember(json, "reason", PathValue(reason));
    JsonClose(json, '}');
  } else {
    ConsoleWrite(reason + "\n");
  }
  return kExitCannotCheck;
}

std::string ShownPair(const ManifestPair& pair) {
  std::string shown = ShownName(pair.printer);
  if (pair.has_queue) shown += "." + ShownName(pair.queue);
  return shown;
}

}  // namespace

int InspectDirectory(const std::string& directory, JsonWriter* json) {
  std::string text, reason;
  if (!ReadManifestText(directory, kMaxManifestSize, &text, &reason))
    return CannotCheck(directory, reason, json);
  std::string manifest_path = ShownName(ManifestPath(directory));
  std::vector<ManifestPair> pairs;
  if (!ReadManifestPairs(
          text, [&](ManifestPair&& pair) { pairs.push_back(std::move(pair)); }, &reason))
    return CannotCheck(directory, manifest_path + ": damaged manifest: " + reason, json);
  // A failed pair has no file to check, so its printer and text are what the report shows. The
  // report writes both without testing for them and relies on this loop; only the queue may be
  // missing.
  for (const ManifestPair& pair : pairs) {
    if (!pair.ok && (!pair.has_printer || !pair.has_text))
      return CannotCheck(directory,
                         manifest_path + ": damaged manifest: pair " + std::to_string(pair.number) +
                             ": a failed pair without a string printer and text",
                         json);
  }
  std::vector<std::string> names;
  for (const ManifestPair& pair : pairs)
    if (pair.ok) names.push_back(pair.listed.file);
  std::vector<std::string> unlisted;
  if (!UnlistedBackups(directory, names, &unlisted))
    return CannotCheck(directory, ShownName(directory) + ": can't list the directory", json);

  // Every listed file is checked before a line is written, as a restore
  // checks it: a file that cannot be read is damaged here, but one whose
  // SHA-256 cannot be computed leaves the directory unchecked (2). Only a
  // verdict and its reason are kept of each.
  std::vector<std::string> reasons(pairs.size());
  // Both vectors run parallel to pairs. The slots of failed pairs keep false and an empty reason,
  // which the report doesn't read, since it tests pair.ok first.
  std::vector<bool> whole(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!pairs[i].ok) continue;
    std::string path = directory + "/" + pairs[i].listed.file;
    // Declared inside the loop, so one file's contents are released before the next file is read.
    std::string bytes;
    BackupSummary summary;
    BackupVerdict verdict = ReadListedBytes(path, pairs[i].listed, &bytes, &reason);
    if (verdict == BackupVerdict::kWhole) {
      verdict = CheckReadBackup(bytes, &pairs[i].listed, &summary, &reason);
      if (verdict == BackupVerdict::kUnreadable)
        return CannotCheck(directory, ShownName(path) + ": " + reason, json);
    }
    whole[i] = verdict == BackupVerdict::kWhole;
    // Moved only for a damaged file; a whole one is reported with a null reason.
    if (!whole[i]) reasons[i] = std::move(reason);
  }

  size_t valid = 0, damaged = 0, failed = 0;
  if (json != nullptr) {
    JsonOpen(json, "", '{');
    JsonMember(json, "directory", PathValue(directory));
    JsonOpen(json, "entries", '[');
  }
  std::string lines;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const ManifestPair& pair = pairs[i];
    if (pair.ok) {
      bool ok = whole[i];
      ++(ok ? valid : damaged);
      if (json != nullptr) {
        JsonOpen(json, "", '{');
        JsonMember(json, "status", ok ? "ok" : "damaged");
        JsonMember(json, "file", PathValue(pair.listed.file));
        JsonMember(json, "printer", OptionalName(pair.has_printer, pair.printer_utf8));
        JsonMember(json, "queue", OptionalName(pair.has_queue, pair.queue_utf8));
        JsonMember(json, "reason", ok ? Json(nullptr) : PathValue(reasons[i]));
        JsonClose(json, '}');
        // Skips the console part below, so lines stays empty for the whole loop in JSON mode.
        continue;
      }
      lines += (ok ? "ok\t" : "damaged\t") + ShownName(pair.listed.file);
      if (!ok) lines += "\t" + ShownName(reasons[i]);
    } else {
      ++failed;
      if (json != nullptr) {
        JsonOpen(json, "", '{');
        JsonMember(json, "status", "failed");
        JsonMember(json, "file", nullptr);
        JsonMember(json, "printer", pair.printer_utf8);
        JsonMember(json, "queue", OptionalName(pair.has_queue, pair.queue_utf8));
        JsonMember(json, "reason", pair.text_utf8);
        JsonClose(json, '}');
        continue;
      }
      lines += "failed\t" + ShownPair(pair) + "\t" + ShownName(pair.text);
    }
    lines += '\n';
    ConsoleWrite(lines);
    lines.clear();
  }
  // Failed entries count here although no file was checked for them: 3 valid, 1 damaged, 1 failed
  // and 2 unlisted make 7.
  size_t files = valid + damaged + failed + unlisted.size();
  if (json != nullptr) {
    JsonClose(json, ']');
    JsonOpen(json, "unlisted", '[');
    for (const std::string& name : unlisted) JsonMember(json, "", PathValue(name));
    JsonClose(json, ']');
    JsonOpen(json, "summary", '{');
    JsonMember(json, "files", files);
    JsonMember(json, "valid", valid);
    JsonMember(json, "damaged", damaged);
    JsonMember(json, "failed", failed);
    JsonMember(json, "unlisted", unlisted.size());
    JsonClose(json, '}');
    JsonClose(json, '}');
  } else {
    for (const std::string& name : unlisted) lines += "unlisted\t" + ShownName(name) + "\n";
    AppendFormat(&lines, "%zu files: %zu valid, %zu damaged, %zu failed at backup, %zu unlisted\n",
                 files, valid, damaged, failed, unlisted.size());
    ConsoleWrite(lines);
  }
  // Failed and unlisted entries don't change the status: 0 damaged and 5 failed still return 0.
  return damaged == 0 ? kExitWhole : kExitDamagedFile;
}
