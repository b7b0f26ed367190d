/*
 * Holds the two manifest readers against each other and the writer against the reader. One test
 * feeds the same texts to ReadManifest, which fills a vector, and to ReadManifestPairs, which
 * hands each entry to a callback, and compares verdict, reason and file names. Another joins the
 * writer's head, entries and end into one text and reads it back pair by pair. The manifests are
 * strings built in the tests.
 */
#include "engine/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kDigest(64, 'a');

// size and digest go in as raw JSON, so a caller brings any quotes itself: size "1" gives a
// number, "\"1\"" a string.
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
  // In the last two texts a decoy list stands beside the top-level "pairs": under "other", inside
  // "profiles" and inside an entry. Matching the key at any depth would read the wrong list.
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
    // After a refusal the callback may already have had entries from before the bad one, so files
    // counts only for an accepted manifest.
    if (!want_ok) continue;
    std::vector<std::string> want_files;
    for (const ManifestEntry& entry : want) want_files.push_back(entry.file);
    EXPECT_EQ(files, want_files);
  }
}

// What the writer writes, the reader reads back: each entry in order, the
// names converted both ways, a printer failed as a whole without a queue.
TEST(ManifestWriter, WritesWhatTheReaderTakes) {
  const std::string digest(64, 'b');
  // None, one, and three, where the failed entry (i == 1) stands between two good ones.
  for (size_t count : {0, 1, 3}) {
    SCOPED_TRACE(count);
    std::string text = ManifestHead("2026-01-02T03:04:05Z", "/s.prf", "");
    for (size_t i = 0; i < count; ++i) {
      text += i == 1 ? ManifestFailedEntry(i == 0, "Caf\x82", "", true, 17, "text")
                     : ManifestOkEntry(i == 0, "P", "Q" + std::to_string(i),
                                       "f" + std::to_string(i) + ".bak", i, digest);
    }
    text += ManifestEnd(count == 0);
    std::vector<ManifestPair> pairs;
    std::string reason;
    ASSERT_TRUE(ReadManifestPairs(
        text, [&](ManifestPair&& pair) { pairs.push_back(std::move(pair)); }, &reason))
        << reason << "\n" << text;
    ASSERT_EQ(pairs.size(), count);
    for (size_t i = 0; i < count; ++i) {
      // Numbers start at 1 and count failed entries too: of three, the failed one is 2 and the
      // last good one 3.
      EXPECT_EQ(pairs[i].number, i + 1);
      EXPECT_EQ(pairs[i].ok, i != 1);
      if (i == 1) {
        EXPECT_EQ(pairs[i].printer, "Caf\x82");
        EXPECT_EQ(pairs[i].printer_utf8, "Caf\xc3\xa9");
        EXPECT_FALSE(pairs[i].has_queue);
        EXPECT_EQ(pairs[i].text, "text");
        continue;
      }
      EXPECT_EQ(pairs[i].queue, "Q" + std::to_string(i));
      EXPECT_EQ(pairs[i].listed.file, "f" + std::to_string(i) + ".bak");
      EXPECT_EQ(pairs[i].listed.size, i);
      EXPECT_EQ(pairs[i].listed.sha256, digest);
    }
  }
}

// A NUL ends the parser's input early: the whole reading refuses it.
TEST(ReadManifest, RefusesATextThatHoldsANul) {
  std::vector<ManifestEntry> entries;
  std::string reason;
  // A complete manifest stands before the NUL, so a reader that stopped there would accept the
  // text.
  EXPECT_FALSE(ReadManifest(std::string(R"({"pairs": []})") + '\0' + "x", &entries, &reason));
  EXPECT_EQ(reason, "not valid JSON");
}

}  // namespace
