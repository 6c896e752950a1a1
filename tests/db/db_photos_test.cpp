// Folders and photo rows: listing, replacing, deleting, reading back, and
// moving, with whole-transaction rollback on failure.
#include <gtest/gtest.h>

#include "db/db.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::exec_sql;
using testing::query_column;
using testing::query_one;
using testing::sample_photo;

// Reduces rows to their sorted paths, so a comparison depends neither on the order of loading nor
// on the stamps; FailedReplaceKeepsTheOldRows passes empty stamps for that reason.
std::vector<std::string> paths_of(const std::vector<StoredPhoto>& photos) {
  std::vector<std::string> out;
  for (const auto& p : photos) out.push_back(p.photo.path);
  std::sort(out.begin(), out.end());
  return out;
}

// Makes every write of `path` into `table` fail, to prove rollbacks.
void fail_writes_of(Db& db, const std::string& table, const std::string& path) {
  // A write may reach a row as an insert or as an update, so both get a trigger. ABORT undoes the
  // failing statement and leaves the transaction open, so undoing earlier statements is up to the
  // code under test. The trigger names hold the table but not the path, so a second call for the
  // same table would clash.
  for (const char* when : {"INSERT", "UPDATE"})
    exec_sql(db, std::string("CREATE TRIGGER fail_") + when + "_" + table + " BEFORE " + when + " ON " + table +
                     " WHEN NEW.path = '" + path + "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
}

class PhotoTables : public ::testing::Test {
 protected:
  void SetUp() override { db = testing::open_test_db(tmp.path()); }

  // Photo and stamp share the number i, so scanned("/a", 1, 5) gives one photo, number 5, with
  // "stamp-5". Another `first` gives other photos under the same root.
  std::vector<ScannedPhoto> scanned(const std::string& root, int count, int first = 0) {
    std::vector<ScannedPhoto> out;
    for (int i = first; i < first + count; ++i) out.push_back({sample_photo(root, i), "stamp-" + std::to_string(i)});
    return out;
  }

  testing::TempDir tmp;
  std::unique_ptr<Db> db;
};

TEST_F(PhotoTables, ListFoldersOrdersByAdditionThenPath) {
  auto lock = lock_conn(*db);
  auto empty = list_folders(lock->conn());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(lock->conn().exec("INSERT INTO folder VALUES ('/z', 10), ('/b', 20), ('/a', 20)").ok());
  // /z was added first, at 10; /a and /b share 20 and fall back to the order of their paths.
  EXPECT_EQ(*list_folders(lock->conn()), (std::vector<std::string>{"/z", "/a", "/b"}));
}

TEST_F(PhotoTables, ReplaceFolderPhotosSwapsOnlyThatRoot) {
  ASSERT_TRUE(replace_folder_photos(*db, "/a", scanned("/a", 3)).ok());
  ASSERT_TRUE(replace_folder_photos(*db, "/b", scanned("/b", 2)).ok());
  // Photo 5 replaces photos 0 to 2 of /a. Together with the two of /b that makes the three rows
  // counted below, where nullopt stands for every root.
  ASSERT_TRUE(replace_folder_photos(*db, "/a", scanned("/a", 1, 5)).ok());
  auto a = load_folder_photos(*db, "/a");
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ((*a)[0].photo, sample_photo("/a", 5));
  EXPECT_EQ((*a)[0].stamp, "stamp-5");
  EXPECT_EQ(load_folder_photos(*db, "/b")->size(), 2u);
  EXPECT_EQ(load_folder_photos(*db, std::nullopt)->size(), 3u);

  // An empty list is a valid replacement: it clears the root and leaves the other one alone.
  ASSERT_TRUE(replace_folder_photos(*db, "/a", {}).ok());
  EXPECT_TRUE(load_folder_photos(*db, "/a")->empty());
  EXPECT_EQ(load_folder_photos(*db, "/b")->size(), 2u);
}

TEST_F(PhotoTables, ReplaceFolderPhotosTakesOverARowOfAnotherRoot) {
  // Both calls write the same photo path, first under root /a and then under /a/sub. The path is
  // the primary key, so the second call has to take the row over instead of failing on it.
  ASSERT_TRUE(replace_folder_photos(*db, "/a", scanned("/a/sub", 1)).ok());
  ASSERT_TRUE(replace_folder_photos(*db, "/a/sub", scanned("/a/sub", 1)).ok());
  EXPECT_EQ(query_column(*db, "SELECT root FROM photo"), std::vector<std::string>{"/a/sub"});
}

TEST_F(PhotoTables, FailedReplaceKeepsTheOldRows) {
  ASSERT_TRUE(replace_folder_photos(*db, "/a", scanned("/a", 2)).ok());
  // Photos 10 to 12 share no path with the old 0 and 1, and the last of the three is refused. A
  // replace that was not rolled back would show up as missing old paths or as extra new ones.
  auto next = scanned("/a", 3, 10);
  fail_writes_of(*db, "photo", next[2].photo.path);
  auto st = replace_folder_photos(*db, "/a", next);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "数据库出错：refused by test");
  EXPECT_EQ(paths_of(*load_folder_photos(*db, "/a")), paths_of({{"", sample_photo("/a", 0)}, {"", sample_photo("/a", 1)}}));
}

TEST_F(PhotoTables, DeleteFoldersUsesThePathExactlyAndKeepsMarks) {
  // Two separate folders as far as the table goes: deleting /a must not trim or add a slash and so
  // catch /a/ as well.
  exec_sql(*db, "INSERT INTO folder VALUES ('/a', 1), ('/a/', 2)");
  exec_sql(*db, "INSERT INTO photo_state (path, rating, updated_at) VALUES ('/a/DSC_10000.JPG', 3, 0)");
  ASSERT_TRUE(replace_folder_photos(*db, "/a", scanned("/a", 2)).ok());
  // Deleting an unknown folder succeeds and changes nothing.
  ASSERT_TRUE(delete_folders(*db, "/nowhere").ok());
  EXPECT_EQ(query_one(*db, "SELECT count(*) FROM photo"), "2");
  ASSERT_TRUE(delete_folders(*db, "/a").ok());
  EXPECT_EQ(query_one(*db, "SELECT count(*) FROM photo"), "0");
  EXPECT_EQ(query_column(*db, "SELECT path FROM folder"), std::vector<std::string>{"/a/"});
  EXPECT_EQ(query_one(*db, "SELECT rating FROM photo_state"), "3");
}

TEST_F(PhotoTables, LoadPhotoMetasKeepsTextsAndSkipsUnusableRows) {
  // The spacing and the key order are unusual on purpose: a text that had been parsed and written
  // again would no longer be equal to this one.
  const std::string odd = R"({ "folder" : "/a", "fileName":"x.jpg", "path":"/a/x.jpg" })";
  exec_sql(*db,
           "INSERT INTO photo VALUES"
           " ('/a/1', '/a', 's', 'not json'),"
           " ('/a/2', '/a', 's', '{\"path\":5,\"fileName\":\"f\",\"folder\":\"/a\"}'),"
           " ('/a/3', '/a', 's', '{\"path\":\"/a/3\",\"fileName\":\"f\"}'),"
           " ('/a/4', '/a', 's', '[\"path\"]'),"
           // {"path":"\xff","fileName":"a","folder":"b"}: not UTF-8, which the page could not read.
           " ('/a/5', '/a', 's', CAST(X'7B2270617468223A22FF222C2266696C654E616D65223A2261222C22666F6C646572223A2262227D' AS TEXT)),"
           " ('/a/x.jpg', '/a', 's', '" + odd + "')");
  // Five rows are dropped without failing the load: no JSON at all, a path that is a number, a
  // missing folder, an array, and bytes that are not UTF-8.
  auto metas = load_photo_metas(*db);
  ASSERT_TRUE(metas.ok());
  EXPECT_EQ(*metas, std::vector<std::string>{odd});
  JsonWriter w;
  w.begin_object().key("photos");
  ASSERT_TRUE(write_photo_metas(*db, w).ok());
  // The caller goes on with the same writer, so write_photo_metas must leave a closed array after
  // which the next key gets its comma.
  w.key("n").value(1).end_object();
  EXPECT_EQ(w.str(), "{\"photos\":[" + odd + "],\"n\":1}");
}

TEST_F(PhotoTables, WritePhotoMetasSplicesEveryStoredText) {
  JsonWriter empty;
  ASSERT_TRUE(write_photo_metas(*db, empty).ok());
  EXPECT_EQ(empty.str(), "[]");
  ASSERT_TRUE(replace_folder_photos(*db, "/a", scanned("/a", 50)).ok());
  JsonWriter w;
  ASSERT_TRUE(write_photo_metas(*db, w).ok());
  auto parsed = Json::parse(w.str());
  ASSERT_EQ(parsed.size(), 50u);
  std::string joined = "[";
  // The text is longer than one character once an item has been added, so the first item gets no
  // comma. The comparison also needs both functions to return the rows in the same order.
  for (const auto& text : *load_photo_metas(*db)) joined += (joined.size() > 1 ? "," : "") + text;
  EXPECT_EQ(w.str(), joined + "]");
}

TEST_F(PhotoTables, ReadersSkipRecordsThePhotoReaderRejects) {
  ASSERT_TRUE(replace_folder_photos(*db, "/a", scanned("/a", 2)).ok());
  exec_sql(*db, "INSERT INTO photo VALUES ('/a/bad', '/a', 's', '{\"path\":\"/a/bad\",\"iso\":1.5}')");
  EXPECT_EQ(load_folder_photos(*db, "/a")->size(), 2u);
  // The answer follows the order of the request and repeats a path asked for twice, but drops the
  // unreadable and the unknown one. Five paths give three photos, so results cannot be matched to
  // requests by index.
  auto at = load_photos_at(*db, {"/a/DSC_10001.JPG", "/a/bad", "/a/none", "/a/DSC_10000.JPG", "/a/DSC_10001.JPG"});
  ASSERT_TRUE(at.ok());
  ASSERT_EQ(at->size(), 3u);
  EXPECT_EQ((*at)[0].path, "/a/DSC_10001.JPG");
  EXPECT_EQ((*at)[1].path, "/a/DSC_10000.JPG");
  EXPECT_EQ((*at)[2].path, "/a/DSC_10001.JPG");
  EXPECT_TRUE(load_photos_at(*db, {})->empty());
}

TEST_F(PhotoTables, ApplyMovesReKeysPhotosAndDigests) {
  ASSERT_TRUE(replace_folder_photos(*db, "/a", scanned("/a", 2)).ok());
  // Source and target both have a digest; the one that belongs to the moving photo has to win.
  exec_sql(*db, "INSERT INTO xmp_written VALUES ('/a/DSC_10000.JPG', 'moved'), ('/b/new.JPG', 'stale')");
  // A stale row already at the target is replaced by the moving photo.
  Photo stale = sample_photo("/b", 9);
  stale.path = "/b/new.JPG";
  ASSERT_TRUE(replace_folder_photos(*db, "/b", {{stale, "old-stamp"}}).ok());
  Photo moved = sample_photo("/b", 0);
  moved.path = "/b/new.JPG";
  // A move names the old path, the new root and the new stamp; the new path comes from the photo
  // record itself.
  ASSERT_TRUE(apply_moves(*db, {{"/a/DSC_10000.JPG", "/b", "new-stamp", moved}}).ok());
  EXPECT_EQ(query_column(*db, "SELECT path || ' ' || stamp FROM photo ORDER BY path"),
            (std::vector<std::string>{"/a/DSC_10001.JPG stamp-1", "/b/new.JPG new-stamp"}));
  EXPECT_EQ(*load_photos_at(*db, {"/b/new.JPG"}), std::vector<Photo>{moved});
  EXPECT_EQ(query_column(*db, "SELECT path || ' ' || digest FROM xmp_written"),
            std::vector<std::string>{"/b/new.JPG moved"});
}

TEST_F(PhotoTables, FailedMoveLeavesEveryRowAsItWas) {
  ASSERT_TRUE(replace_folder_photos(*db, "/a", scanned("/a", 3)).ok());
  exec_sql(*db, "INSERT INTO xmp_written VALUES ('/a/DSC_10000.JPG', 'd0'), ('/a/DSC_10001.JPG', 'd1')");
  // Of three moves the middle one is refused below, so a batch applied move by move would leave
  // the first one behind.
  std::vector<PhotoMove> moves;
  for (int i = 0; i < 3; ++i) {
    Photo p = sample_photo("/b", i);
    moves.push_back({sample_photo("/a", i).path, "/b", "s", p});
  }
  fail_writes_of(*db, "photo", moves[1].photo.path);
  // The columns are joined into one text per row, so a change to any of them shows in the
  // comparison.
  auto before = query_column(*db, "SELECT path || root || stamp || meta FROM photo ORDER BY path");
  auto st = apply_moves(*db, moves);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(query_column(*db, "SELECT path || root || stamp || meta FROM photo ORDER BY path"), before);
  EXPECT_EQ(query_column(*db, "SELECT path || digest FROM xmp_written ORDER BY path"),
            (std::vector<std::string>{"/a/DSC_10000.JPGd0", "/a/DSC_10001.JPGd1"}));
}

}  // namespace
}  // namespace tarnfeld
