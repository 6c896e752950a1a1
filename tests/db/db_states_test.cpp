// Photo states and XMP digests: the normalisation of stored marks, the
// readers of stored JSON, moving marks, and rollback of failed batches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/db.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::exec_sql;
using testing::query_column;
using testing::query_one;

// Joins seven columns into one text, so a single comparison covers the row. In SQL one NULL
// operand makes the whole || chain NULL, hence the coalesce calls. A stored JSON null shows as
// "null" and an SQL NULL as "NULL", which keeps the two apart.
constexpr const char* kRowSql =
    "SELECT rating || '|' || coalesce(flag, 'NULL') || '|' || favorite || '|' || coalesce(id_status, 'NULL') || '|' ||"
    " coalesce(id_species, 'NULL') || '|' || coalesce(id_result, 'NULL') || '|' || coalesce(sharpness, 'NULL')"
    " FROM photo_state WHERE path = '/p/a.jpg'";

// The path must match the one in kRowSql, or row() finds nothing. With rating 0 the state carries
// no mark at all.
PhotoState state(uint8_t rating = 0) {
  PhotoState s;
  s.path = "/p/a.jpg";
  s.rating = rating;
  return s;
}

class StateTables : public ::testing::Test {
 protected:
  void SetUp() override { db = testing::open_test_db(tmp.path()); }
  std::string row() { return query_one(*db, kRowSql); }
  // Stores marks with only a rating at `path`.
  void put(const char* path, uint8_t rating) {
    PhotoState s;
    s.path = path;
    s.rating = rating;
    ASSERT_TRUE(store_states(*db, {s}).ok());
  }
  // Every stored state as "path=rating", in path order.
  std::vector<std::string> ratings() {
    return query_column(*db, "SELECT path || '=' || rating FROM photo_state ORDER BY path");
  }

  // Declared before db because members are destroyed in reverse order: the database goes first and
  // its directory after it.
  testing::TempDir tmp;
  std::unique_ptr<Db> db;
};

// Each case overwrites a row in which every mark is set, then compares the result. A value that
// breaks its rule is dropped by itself, and when no mark is left the row is deleted.
TEST_F(StateTables, StoreNormalisesEachState) {
  struct Case {
    const char* name;
    PhotoState state;
    const char* row;  // "" when no row is left
  };
  auto with = [](auto change) {
    PhotoState s = state();
    change(s);
    return s;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // A rating of 9 comes out as 5, while a bad flag, status or sharpness is dropped, not corrected.
  // A favourite or a sharpness of 0 is enough to keep a row whose rating is 0. A missing species
  // is stored as SQL NULL, but a null result as the JSON text null.
  const Case cases[] = {
      {"no mark deletes", state(), ""},
      {"favourite alone keeps rating 0", with([](PhotoState& s) { s.favorite = true; }), "0|NULL|1|NULL|NULL|NULL|NULL"},
      {"rating capped", state(9), "5|NULL|0|NULL|NULL|NULL|NULL"},
      {"pick kept", with([](PhotoState& s) { s.flag = "reject"; }), "0|reject|0|NULL|NULL|NULL|NULL"},
      {"capital Pick dropped", with([](PhotoState& s) { s.flag = "Pick"; }), ""},
      {"unknown status dropped",
       with([](PhotoState& s) { s.identification = Identification{"rejected", Json("x"), Json(1)}; }), ""},
      {"unknown status with rating",
       with([](PhotoState& s) {
         // The rating keeps the row alive, so the refused status is seen to clear all three
         // identification columns.
         s.rating = 2;
         s.identification = Identification{"manual", Json("x"), Json(1)};
       }),
       "2|NULL|0|NULL|NULL|NULL|NULL"},
      {"species none keeps status and result",
       with([](PhotoState& s) { s.identification = Identification{"pending", std::nullopt, Json(nullptr)}; }),
       "0|NULL|0|pending|NULL|null|NULL"},
      {"species and result as compact sorted JSON",
       with([](PhotoState& s) {
         // The keys are given out of order and must come back sorted, cn before latin. The score
         // 1.0 has to keep its fraction.
         s.identification = Identification{"confirmed", Json::parse(R"({"latin":"Pica pica","cn":"喜鹊"})"),
                                           Json::parse(R"({"top":[{"score":1.0}],"model":"m"})")};
       }),
       R"(0|NULL|0|confirmed|{"cn":"喜鹊","latin":"Pica pica"}|{"model":"m","top":[{"score":1.0}]}|NULL)"},
      {"sharpness 0 is a mark", with([](PhotoState& s) { s.sharpness = 0.0; }), "0|NULL|0|NULL|NULL|NULL|0.0"},
      {"sharpness -0 is a mark", with([](PhotoState& s) { s.sharpness = -0.0; }), "0|NULL|0|NULL|NULL|NULL|0.0"},
      {"sharpness NaN dropped", with([nan](PhotoState& s) { s.sharpness = nan; }), ""},
      {"sharpness infinite dropped", with([inf](PhotoState& s) { s.sharpness = inf; }), ""},
      {"sharpness negative dropped",
       with([](PhotoState& s) {
         s.rating = 1;
         s.sharpness = -1.0;
       }),
       "1|NULL|0|NULL|NULL|NULL|NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from a full row so that every column must be replaced.
    PhotoState full = state(4);
    full.flag = "pick";
    full.favorite = true;
    full.identification = Identification{"ai", Json("old"), Json("old")};
    full.sharpness = 7.5;
    // This store has to succeed: on an empty table the cases that expect a deletion would pass
    // without anything being deleted.
    ASSERT_TRUE(store_states(*db, {full}).ok());
    ASSERT_TRUE(store_states(*db, {c.state}).ok());
    EXPECT_EQ(row(), c.row);
  }
}

TEST_F(StateTables, EmptyListAndRepeatedPaths) {
  ASSERT_TRUE(store_states(*db, {}).ok());
  EXPECT_EQ(query_one(*db, "SELECT count(*) FROM photo_state"), "0");
  // The same path three times in one list: the last one wins, so the result is 2 and not the
  // highest, 3.
  ASSERT_TRUE(store_states(*db, {state(1), state(3), state(2)}).ok());
  EXPECT_EQ(query_one(*db, "SELECT rating FROM photo_state"), "2");
  EXPECT_NE(query_one(*db, "SELECT updated_at FROM photo_state"), "0");
}

// Five rows at rating 1 are to become 4, and the third is refused. The batch is all or nothing:
// without a rollback /p/0 and /p/1 could already stand at 4.
TEST_F(StateTables, FailedStoreKeepsEveryRow) {
  std::vector<PhotoState> first, second;
  for (int i = 0; i < 5; ++i) {
    PhotoState s;
    s.path = "/p/" + std::to_string(i);
    s.rating = 1;
    first.push_back(s);
    s.rating = 4;
    second.push_back(s);
  }
  ASSERT_TRUE(store_states(*db, first).ok());
  // The trigger fires on UPDATE only, so the test depends on store_states updating an existing row
  // in place; a delete followed by an insert would pass it by.
  exec_sql(*db,
           "CREATE TRIGGER refuse BEFORE UPDATE ON photo_state WHEN NEW.path = '/p/2'"
           " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto st = store_states(*db, second);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "数据库出错：refused by test");
  EXPECT_EQ(query_column(*db, "SELECT DISTINCT rating FROM photo_state"), std::vector<std::string>{"1"});
}

// Rows go in through plain SQL, past the normalising of store_states, so odd spacing and broken
// JSON reach the reader. Readable JSON must come out byte for byte. An unreadable species turns
// into null by itself (/p/2), but a missing or broken result (/p/3, /p/4) or a missing status
// (/p/5) makes the whole identification null.
TEST_F(StateTables, LoadStatesReturnsStoredTextsUnchanged) {
  // No column list is given, so the values follow the table's column order, with updated_at second
  // to last and sharpness last.
  exec_sql(*db,
           "INSERT INTO photo_state VALUES"
           " ('/p/1', 3, 'pick', 1, 'ai', '{ \"z\": 1,  \"a\": [ ] }', '{\"b\" : 2}', 0, 0.5),"
           " ('/p/2', 0, NULL, 0, 'ai', 'not json', '{}', 0, 1),"
           " ('/p/3', 0, NULL, 0, 'ai', '\"x\"', NULL, 0, NULL),"
           " ('/p/4', 0, NULL, 0, 'ai', '\"x\"', '{broken', 0, NULL),"
           " ('/p/5', 0, NULL, 0, NULL, '\"x\"', '{}', 0, 2)");
  auto states = load_states(*db);
  ASSERT_TRUE(states.ok()) << states.error();
  ASSERT_EQ(states->size(), 5u);
  std::string all;
  for (const auto& s : *states) {
    JsonWriter w;
    write_stored_state(w, s);
    all += w.str() + "\n";
  }
  EXPECT_EQ(all,
            R"({"path":"/p/1","rating":3,"flag":"pick","favorite":true,"identification":{"status":"ai","species":{ "z": 1,  "a": [ ] },"result":{"b" : 2}},"sharpness":0.5})"
            "\n"
            R"({"path":"/p/2","rating":0,"flag":null,"favorite":false,"identification":{"status":"ai","species":null,"result":{}},"sharpness":1.0})"
            "\n"
            R"({"path":"/p/3","rating":0,"flag":null,"favorite":false,"identification":null,"sharpness":null})"
            "\n"
            R"({"path":"/p/4","rating":0,"flag":null,"favorite":false,"identification":null,"sharpness":null})"
            "\n"
            R"({"path":"/p/5","rating":0,"flag":null,"favorite":false,"identification":null,"sharpness":2.0})"
            "\n");
}

// One bad value in a plain column fails the whole read, unlike broken identification JSON, which
// costs only that part.
TEST_F(StateTables, ColumnThatBreaksItsRuleFailsTheRead) {
  // Each text fills rating, favorite and sharpness in that order: 300 and -1 do not fit eight
  // unsigned bits, and the other two put words where numbers belong.
  for (const char* bad : {"300, 0, NULL", "-1, 0, NULL", "1, 'yes', NULL", "1, 0, 'sharp'"}) {
    SCOPED_TRACE(bad);
    exec_sql(*db, "DELETE FROM photo_state");
    exec_sql(*db, std::string("INSERT INTO photo_state (path, rating, favorite, sharpness, updated_at) VALUES ('/p/x', ") +
                      bad + ", 0)");
    auto all = load_states(*db);
    ASSERT_FALSE(all.ok());
    EXPECT_TRUE(all.error().starts_with("数据库出错：")) << all.error();
    EXPECT_FALSE(load_states_under(*db, "/p").ok());
  }
}

// birds-old and bird share leading letters with birds but are other folders, so the match has to
// end at a slash. The characters % and _ are wildcards to SQL LIKE; here they must stand for
// themselves.
TEST_F(StateTables, LoadStatesUnderIsAPlainPrefix) {
  std::vector<PhotoState> states;
  for (const char* path : {"/photos/birds/a.jpg", "/photos/birds/2024/b.jpg", "/photos/birds-old/c.jpg",
                           "/photos/bird/d.jpg", "/photos/50%_x/e.jpg", "/photos/50%_xy/f.jpg", "/photos/5ab_x/g.jpg"}) {
    PhotoState s;
    s.path = path;
    s.rating = 1;
    s.identification = Identification{"ai", Json::parse(R"({"cn":"喜鹊"})"), Json::parse(R"({"top":[]})")};
    states.push_back(s);
  }
  ASSERT_TRUE(store_states(*db, states).ok());
  auto paths_under = [&](const char* folder) {
    std::vector<std::string> out;
    auto loaded = load_states_under(*db, folder);
    for (const auto& s : *loaded) out.push_back(s.path);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> birds = {"/photos/birds/2024/b.jpg", "/photos/birds/a.jpg"};
  EXPECT_EQ(paths_under("/photos/birds"), birds);
  EXPECT_EQ(paths_under("/photos/birds/"), birds);
  EXPECT_EQ(paths_under("/photos/50%_x"), std::vector<std::string>{"/photos/50%_x/e.jpg"});
  EXPECT_EQ(paths_under("").size(), 7u);
  auto parsed = load_states_under(*db, "/photos/birds");
  // Both photos below birds carry the same identification, so element 0 will do whichever of them
  // comes first.
  EXPECT_EQ((*parsed)[0].identification->species, Json::parse(R"({"cn":"喜鹊"})"));
  EXPECT_EQ((*parsed)[0].identification->result, Json::parse(R"({"top":[]})"));
}

// The same rules as in load_states: bad species text loses only the species, while a NULL or
// unreadable result loses the whole identification. The row itself stays in the list.
TEST_F(StateTables, LoadStatesUnderSkipsUnreadableIdentificationParts) {
  exec_sql(*db,
           "INSERT INTO photo_state VALUES"
           " ('/p/1', 1, NULL, 0, 'ai', 'not json', '{}', 0, NULL),"
           " ('/p/2', 1, NULL, 0, 'ai', '\"x\"', NULL, 0, NULL),"
           " ('/p/3', 1, NULL, 0, 'ai', 'null', 'oops', 0, NULL)");
  auto states = load_states_under(*db, "/p");
  ASSERT_TRUE(states.ok());
  ASSERT_EQ(states->size(), 3u);
  ASSERT_TRUE((*states)[0].identification);
  EXPECT_FALSE((*states)[0].identification->species);
  EXPECT_FALSE((*states)[1].identification);
  EXPECT_FALSE((*states)[2].identification);
}

TEST_F(StateTables, MoveStatesLetsTheMovingMarksWin) {
  put("/a", 1);
  put("/b", 5);  // the stale marks of a photo that was trashed
  auto moved = move_states(*db, {{"/a", "/b"}}, StateAtTarget::replace);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, 1u);
  EXPECT_EQ(ratings(), std::vector<std::string>{"/b=1"});

  // A photo without marks moved onto a stale row does not inherit it.
  put("/c", 4);
  // Nothing moves, so the count is 0, yet the row at /c is deleted: under replace the target ends
  // up with what the source had, even if that is nothing.
  EXPECT_EQ(*move_states(*db, {{"/unmarked", "/c"}}, StateAtTarget::replace), 0u);
  EXPECT_EQ(ratings(), std::vector<std::string>{"/b=1"});

  // Pairs run in order: a state may follow a chain of moves.
  EXPECT_EQ(*move_states(*db, {{"/b", "/x"}, {"/x", "/y"}}, StateAtTarget::replace), 2u);
  EXPECT_EQ(ratings(), std::vector<std::string>{"/y=1"});

  // Source and target are the same row, so clearing the target first would destroy the very marks
  // to be moved.
  EXPECT_EQ(*move_states(*db, {{"/y", "/y"}}, StateAtTarget::replace), 0u);
  EXPECT_EQ(*move_states(*db, {}, StateAtTarget::replace), 0u);
  EXPECT_EQ(ratings(), std::vector<std::string>{"/y=1"});
}

// Under keep an occupied target makes the pair do nothing, without an error, and the count leaves
// it out.
TEST_F(StateTables, MoveStatesKeepingTheTargetLeavesBothRows) {
  put("/a", 2);
  put("/b", 5);
  EXPECT_EQ(*move_states(*db, {{"/a", "/b"}}, StateAtTarget::keep), 0u);
  EXPECT_EQ(ratings(), (std::vector<std::string>{"/a=2", "/b=5"}));
  // Pairs still run in order: a state may move onto a path just vacated.
  EXPECT_EQ(*move_states(*db, {{"/b", "/c"}, {"/a", "/b"}}, StateAtTarget::keep), 2u);
  // /b had gone to /c before /a was looked at. With the pairs reversed, /a would have found /b
  // taken and stayed.
  EXPECT_EQ(ratings(), (std::vector<std::string>{"/b=2", "/c=5"}));
}

// The first pair comes before the refused one, so the unchanged paths show that the move to /a2
// does not outlive the failure.
TEST_F(StateTables, FailedMoveStatesChangesNothing) {
  for (const char* p : {"/a", "/b", "/c"}) {
    PhotoState s;
    s.path = p;
    s.rating = 2;
    ASSERT_TRUE(store_states(*db, {s}).ok());
  }
  exec_sql(*db,
           "CREATE TRIGGER refuse BEFORE UPDATE ON photo_state WHEN NEW.path = '/b2'"
           " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto moved = move_states(*db, {{"/a", "/a2"}, {"/b", "/b2"}, {"/c", "/c2"}}, StateAtTarget::keep);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(query_column(*db, "SELECT path FROM photo_state ORDER BY path"),
            (std::vector<std::string>{"/a", "/b", "/c"}));
}

TEST_F(StateTables, XmpDigestsAreWrittenAndDeleted) {
  ASSERT_TRUE(write_xmp_digests(*db, {}).ok());
  ASSERT_TRUE(write_xmp_digests(*db, {{"/a", "d1"}, {"/b", "d2"}, {"/a", "d3"}}).ok());
  auto digests = load_xmp_digests(*db);
  ASSERT_TRUE(digests.ok());
  EXPECT_EQ(*digests, (XmpDigests{{"/a", "d3"}, {"/b", "d2"}}));
  // A nullopt deletes the digest, and a path that has none is not an error.
  ASSERT_TRUE(write_xmp_digests(*db, {{"/b", std::nullopt}, {"/missing", std::nullopt}}).ok());
  EXPECT_EQ(*load_xmp_digests(*db), (XmpDigests{{"/a", "d3"}}));
}

TEST_F(StateTables, FailedDigestBatchChangesNothing) {
  ASSERT_TRUE(write_xmp_digests(*db, {{"/a", "old"}}).ok());
  // /a covers an overwritten row and /b a new one; both come before the refused /c and must be
  // undone with it.
  exec_sql(*db,
           "CREATE TRIGGER refuse BEFORE INSERT ON xmp_written WHEN NEW.path = '/c'"
           " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  ASSERT_FALSE(write_xmp_digests(*db, {{"/a", "new"}, {"/b", "new"}, {"/c", "new"}}).ok());
  EXPECT_EQ(*load_xmp_digests(*db), (XmpDigests{{"/a", "old"}}));
}

}  // namespace
}  // namespace tarnfeld
