#include "inspect/directory_check.h"

#include <vector>

#include "engine/backup_set.h"
#include "engine/directory_entries.h"
#include "host/console.h"
#include "text/format.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kExitWhole = 0;
constexpr int kExitDamagedFile = 1;
constexpr int kExitCannotCheck = 2;

// A path as the document holds it: UTF-8, each ill-formed byte as U+FFFD.
Json PathValue(const std::string& path) {
  return Json::parse(Json(path).dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json OptionalName(bool present, const std::string& utf8) {
  return present ? Json(utf8) : Json(nullptr);
}

int CannotCheck(const std::string& directory, const std::string& reason, JsonWriter* json) {
  if (json != nullptr) {
    Json document;
    document["directory"] = PathValue(directory);
    document["reason"] = PathValue(reason);
    WriteJsonDocument(json, document);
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
  if (!ReadManifestText(directory, kMaxBackupFileSize, &text, &reason)) return CannotCheck(directory, reason, json);
  std::string manifest_path = ShownName(ManifestPath(directory));
  std::vector<ManifestPair> pairs;
  if (!ReadManifestPairs(
          text, [&](ManifestPair&& pair) { pairs.push_back(std::move(pair)); }, &reason))
    return CannotCheck(directory, manifest_path + ": damaged manifest: " + reason, json);
  for (const ManifestPair& pair : pairs) {
    if (!pair.ok && (!pair.has_printer || !pair.has_text))
      return CannotCheck(directory,
                         manifest_path + ": damaged manifest: pair " +
                             std::to_string(pair.number) +
                             ": a failed pair without a string printer and text",
                         json);
  }
  std::vector<std::string> names;
  for (const ManifestPair& pair : pairs)
    if (pair.ok) names.push_back(pair.listed.file);
  std::vector<std::string> unlisted;
  if (!UnlistedBackups(directory, names, &unlisted))
    return CannotCheck(directory, ShownName(directory) + ": can't list the directory", json);

  size_t valid = 0, damaged = 0, failed = 0;
  Json entries = Json::array();
  std::string lines;
  for (const ManifestPair& pair : pairs) {
    Json entry;
    if (pair.ok) {
      std::string bytes;
      BackupSummary summary;
      bool whole = ReadListedFile(directory, pair.listed, &bytes, &summary, &reason);
      ++(whole ? valid : damaged);
      entry["status"] = whole ? "ok" : "damaged";
      entry["file"] = PathValue(pair.listed.file);
      entry["printer"] = OptionalName(pair.has_printer, pair.printer_utf8);
      entry["queue"] = OptionalName(pair.has_queue, pair.queue_utf8);
      entry["reason"] = whole ? Json(nullptr) : PathValue(reason);
      lines += (whole ? "ok\t" : "damaged\t") + ShownName(pair.listed.file);
      if (!whole) lines += "\t" + ShownName(reason);
    } else {
      ++failed;
      entry["status"] = "failed";
      entry["file"] = nullptr;
      entry["printer"] = pair.printer_utf8;
      entry["queue"] = OptionalName(pair.has_queue, pair.queue_utf8);
      entry["reason"] = pair.text_utf8;
      lines += "failed\t" + ShownPair(pair) + "\t" + ShownName(pair.text);
    }
    lines += '\n';
    if (json != nullptr)
      entries.push_back(std::move(entry));
    else
      ConsoleWrite(lines);
    lines.clear();
  }
  size_t files = valid + damaged + failed + unlisted.size();
  if (json != nullptr) {
    Json document;
    document["directory"] = PathValue(directory);
    document["entries"] = std::move(entries);
    Json names_unlisted = Json::array();
    for (const std::string& name : unlisted) names_unlisted.push_back(PathValue(name));
    document["unlisted"] = std::move(names_unlisted);
    Json summary;
    summary["files"] = files;
    summary["valid"] = valid;
    summary["damaged"] = damaged;
    summary["failed"] = failed;
    summary["unlisted"] = unlisted.size();
    document["summary"] = std::move(summary);
    WriteJsonDocument(json, document);
  } else {
    for (const std::string& name : unlisted) lines += "unlisted\t" + ShownName(name) + "\n";
    AppendFormat(&lines, "%zu files: %zu valid, %zu damaged, %zu failed at backup, %zu unlisted\n",
                 files, valid, damaged, failed, unlisted.size());
    ConsoleWrite(lines);
  }
  return damaged == 0 ? kExitWhole : kExitDamagedFile;
}
