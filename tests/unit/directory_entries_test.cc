/*
 * Feeds the same manifest texts to ReadManifest and to ReadManifestPairs, which hands over one
 * pair at a time through a callback, and compares verdict, reason and file names. No verdict is
 * written down here: what ReadManifest says is what is expected, so a rule changed in only one of
 * the two readers shows up as a difference.
 */
#include "engine/directory_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/backup_set.h"

namespace {

const std::string kDigest(64, 'a');

// Size and digest are pasted in as raw JSON, quotes included, so a case can give them the wrong
// type, such as the string "1" for a size.
std::string Ok(const std::string& file, const std::string& size = "1",
               const std::string& digest = "\"" + std::string(64, 'a') + "\"") {
  return R"({"printer": "P", "queue": "Q", "status": "ok", "file": ")" + file +
         R"(", "size": )" + size + R"(, "sha256": )" + digest + "}";
}

// The entry-by-entry reading refuses exactly the manifests that the reading
// of a set of backups refuses, with the same reason, and takes the same files.
TEST(ReadManifestPairs, AgreesWithTheReadingOfASetOfBackups) {
  const std::string failed =
      R"({"printer": "P", "queue": null, "status": "failed", "file": null, "text": "t"})";
  const std::vector<std::string> manifests = {
      "{", "[]", R"({"pairs": {}})", R"({"pairs": [1, "x", {}]})",
      R"({"pairs": [)" + Ok("a.bak") + "," + failed + "," + Ok("b.bak") + "]}",
      R"({"pairs": [)" + failed + "," + Ok("../a.bak") + "]}",
      R"({"pairs": [)" + Ok("manifest.json") + "]}",
      R"({"pairs": [1, )" + Ok("a.bak", "\"1\"") + "]}",
      R"({"pairs": [)" + Ok("a.bak", "-1") + "]}",
      R"({"pairs": [)" + Ok("a.bak", "1", "\"" + std::string(64, 'A') + "\"") + "]}",
      R"({"pairs": [)" + Ok("a.bak") + R"(, {"status": "ok"}], "x": )",
      R"({"other": [)" + Ok("../x") + R"(], "pairs": [)" + Ok("a.bak") + "]}",
      R"({"profiles": {"pairs": [1]}, "pairs": [{"pairs": [)" + Ok("/") + "]}]}",
  };
  for (const std::string& text : manifests) {
    SCOPED_TRACE(text);
    std::vector<ManifestEntry> want;
    std::string want_reason, got_reason;
    bool want_ok = ReadManifest(text, &want, &want_reason);
    std::vector<std::string> files;
    size_t failures = 0;
    bool got_ok = ReadManifestPairs(
        text,
        [&](ManifestPair&& pair) {
          if (pair.ok)
            files.push_back(pair.listed.file);
          else
            ++failures;
        },
        &got_reason);
    ASSERT_EQ(got_ok, want_ok);
    EXPECT_EQ(got_reason, want_reason);
    // For a refused manifest the files are not compared, since the callback may have received
    // pairs that came before the fault.
    if (!want_ok) continue;
    std::vector<std::string> want_files;
    for (const ManifestEntry& entry : want) want_files.push_back(entry.file);
    EXPECT_EQ(files, want_files);
  }
}

}  // namespace
