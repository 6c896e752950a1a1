// Queries on the tables `photo_state` (the marks of each photo) and
// `xmp_written` (digests of what was last written to each sidecar).
#include <cmath>

#include "db/db.h"
#include "db/db_internal.h"

namespace tarnfeld {

namespace {

// The columns of one state row, as every state reader selects them.
struct StateColumns {
  std::string path;
  uint8_t rating = 0;
  std::optional<std::string> flag;
  bool favorite = false;
  // Views into the statement's current row, which the next step or reset invalidates. Whoever
  // receives the columns must copy the texts it keeps, while path and flag are already copies.
  std::optional<std::string_view> status, species, result;
  std::optional<double> sharpness;
};

// The indexes follow the order of the SELECT lists in load_states and load_states_under, so a
// change to one list has to be made in the other and here. The first column of an unexpected type
// ends the read with its error.
Result<StateColumns> read_state_columns(const Stmt& stmt) {
  StateColumns c;
  TF_TRY_ASSIGN(auto path, stmt.text(0));
  c.path = std::string(path);
  TF_TRY_ASSIGN(int64_t rating, stmt.integer(1));
  // Checked before the narrowing: 256 would otherwise wrap to 0 and read as unrated. Values from 6
  // to 255 pass here, because the cap at 5 is applied on writing.
  if (rating < 0 || rating > 255)
    return fail(db_err("Integer " + std::to_string(rating) + " out of range at index 1"));
  c.rating = static_cast<uint8_t>(rating);
  TF_TRY_ASSIGN(auto flag, stmt.optional_text(2));
  if (flag) c.flag = std::string(*flag);
  TF_TRY_ASSIGN(int64_t favorite, stmt.integer(3));
  c.favorite = favorite != 0;
  TF_TRY_ASSIGN(c.status, stmt.optional_text(4));
  TF_TRY_ASSIGN(c.species, stmt.optional_text(5));
  TF_TRY_ASSIGN(c.result, stmt.optional_text(6));
  TF_TRY_ASSIGN(c.sharpness, stmt.optional_real(7));
  return c;
}

// Steps through every row of `stmt`, handing each read row to `take`.
template <class F>
Status for_each_state(Stmt& stmt, F take) {
  // A failed step or an unreadable row stops the loop at once. The callers then return that error
  // and drop the rows gathered so far.
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    TF_TRY_ASSIGN(auto columns, read_state_columns(stmt));
    // This has to happen before the next step, while the views in the columns still point at live
    // text.
    take(std::move(columns));
  }
}

}  // namespace

void write_stored_state(JsonWriter& w, const StoredPhotoState& s) {
  write_state_json(w, s, [&](const StoredIdentification& id) {
    w.key("species");
    // The key is written either way, with null standing for no species. Both texts go in raw, so
    // they must already be valid JSON, which load_states checks.
    if (id.species_json)
      w.raw(*id.species_json);
    else
      w.null();
    w.key("result").raw(id.result_json);
  });
}

Result<std::vector<StoredPhotoState>> load_states(Db& db) {
  // Declared ahead of the statement and so destroyed after it: the lock covers the whole read,
  // including the statement's finalization.
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  TF_TRY_ASSIGN(auto stmt, lock->prepare(
                               "SELECT path, rating, flag, favorite, id_status, id_species, id_result, sharpness"
                               " FROM photo_state"));
  std::vector<StoredPhotoState> out;
  TF_TRY(for_each_state(stmt, [&](StateColumns c) {
    StoredPhotoState s{std::move(c.path), c.rating, std::move(c.flag), c.favorite, std::nullopt, c.sharpness};
    // The texts are spliced into results unchanged: one that is not valid
    // JSON is read as none.
    if (c.status && c.result && db_detail::is_json_text(*c.result)) {
      std::optional<std::string> species;
      if (c.species && db_detail::is_json_text(*c.species)) species = std::string(*c.species);
      s.identification = StoredIdentification{std::string(*c.status), std::move(species), std::string(*c.result)};
    }
    out.push_back(std::move(s));
  }));
  return out;
}

Result<std::vector<PhotoState>> load_states_under(Db& db, std::string_view folder) {
  std::string prefix(folder);
  // The closing slash keeps siblings out: "/p/a" becomes "/p/a/", which matches "/p/a/1.jpg" but
  // not "/p/ab/1.jpg".
  if (!prefix.ends_with('/')) prefix.push_back('/');
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  // Comparing a prefix by substr takes the folder literally, whereas LIKE would treat "%" and "_"
  // in its name as wildcards. length and substr both count characters, so names outside ASCII
  // compare correctly.
  TF_TRY_ASSIGN(auto stmt, lock->prepare(
                               "SELECT path, rating, flag, favorite, id_status, id_species, id_result, sharpness"
                               " FROM photo_state WHERE substr(path, 1, length(?1)) = ?1"));
  TF_TRY(stmt.bind(1, prefix));
  std::vector<PhotoState> out;
  TF_TRY(for_each_state(stmt, [&](StateColumns c) {
    PhotoState s{std::move(c.path), c.rating, std::move(c.flag), c.favorite, std::nullopt, c.sharpness};
    std::optional<Json> result = c.result ? parse_json(*c.result) : std::nullopt;
    if (c.status && result) {
      std::optional<Json> species = c.species ? parse_json(*c.species) : std::nullopt;
      // A stored JSON null and a NULL column both come out as no species.
      if (species && species->is_null()) species.reset();
      s.identification = Identification{std::string(*c.status), std::move(species), std::move(*result)};
    }
    out.push_back(std::move(s));
  }));
  return out;
}

namespace {

bool is_known_status(const std::string& s) {
  return s == "ai" || s == "pending" || s == "confirmed" || s == "unidentified";
}

// The state as it is stored: unknown flags and statuses dropped, the rating
// capped at 5, an unusable sharpness dropped.
PhotoState normalized(PhotoState s) {
  // An unknown flag or status is dropped without an error, and the rest of the state is still
  // stored.
  if (s.flag && *s.flag != "pick" && *s.flag != "reject") s.flag.reset();
  if (s.identification && !is_known_status(s.identification->status)) s.identification.reset();
  if (s.rating > 5) s.rating = 5;
  // Written as a negated condition so that NaN is dropped along with infinities and negative
  // numbers. Negative zero passes, since -0 >= 0 holds, and is cleaned up when it is bound.
  if (s.sharpness && !(std::isfinite(*s.sharpness) && *s.sharpness >= 0)) s.sharpness.reset();
  return s;
}

// Expects a normalized state; otherwise an unknown flag would count as a mark. Sharpness counts by
// being present, so a score of 0 keeps the row.
bool has_mark(const PhotoState& s) {
  return s.rating != 0 || s.favorite || s.flag || s.identification || s.sharpness;
}

Status upsert_state(Stmt& upsert, const PhotoState& s) {
  const Identification* id = s.identification ? &*s.identification : nullptr;
  TF_TRY(upsert.bind(1, s.path));
  TF_TRY(upsert.bind(2, static_cast<int64_t>(s.rating)));
  TF_TRY(upsert.bind(3, s.flag));
  TF_TRY(upsert.bind(4, s.favorite ? 1 : 0));
  if (id) {
    TF_TRY(upsert.bind(5, id->status));
    TF_TRY(id->species ? upsert.bind(6, to_json_text(*id->species)) : upsert.bind_null(6));
    TF_TRY(upsert.bind(7, to_json_text(id->result)));
  } else {
    // The three identification columns are NULL together, which the readers take as no
    // identification.
    for (int i : {5, 6, 7}) TF_TRY(upsert.bind_null(i));
  }
  // -0 is stored as 0: the score is a magnitude.
  TF_TRY(s.sharpness ? upsert.bind(8, *s.sharpness + 0.0) : upsert.bind_null(8));
  return upsert.run();
}

}  // namespace

// All states land in one transaction: an early return destroys the uncommitted guard, which rolls
// back the earlier writes too. If a path occurs twice, the later state wins.
Status store_states(Db& db, const std::vector<PhotoState>& states) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  // An existing row is overwritten, not merged: a state without a flag clears the stored one.
  TF_TRY_ASSIGN(auto upsert,
                conn.prepare("INSERT INTO photo_state (path, rating, flag, favorite, id_status, id_species, id_result,"
                             " sharpness, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, unixepoch())"
                             " ON CONFLICT(path) DO UPDATE SET rating = excluded.rating, flag = excluded.flag,"
                             " favorite = excluded.favorite, id_status = excluded.id_status,"
                             " id_species = excluded.id_species, id_result = excluded.id_result,"
                             " sharpness = excluded.sharpness, updated_at = excluded.updated_at"));
  TF_TRY_ASSIGN(auto remove, conn.prepare("DELETE FROM photo_state WHERE path = ?1"));
  for (const auto& state : states) {
    PhotoState s = normalized(state);
    if (has_mark(s)) {
      TF_TRY(upsert_state(upsert, s));
    } else {
      // A state without marks is represented by having no row. Deleting a path that has none
      // changes nothing and succeeds.
      TF_TRY(remove.bind(1, s.path));
      TF_TRY(remove.run());
    }
  }
  return tx.commit();
}

namespace db_detail {

Result<StateMover> StateMover::prepare(Conn& conn, StateAtTarget at_target) {
  StateMover m;
  // Only the address is kept, so the connection must stay in place for as long as the mover is
  // used.
  m.conn_ = &conn;
  m.replace_ = at_target == StateAtTarget::replace;
  TF_TRY_ASSIGN(m.clear_, conn.prepare("DELETE FROM photo_state WHERE path = ?1"));
  TF_TRY_ASSIGN(m.rekey_, conn.prepare(m.replace_ ? "UPDATE photo_state SET path = ?2\nWHERE path = ?1"
                                                  : "UPDATE photo_state SET path = ?2\n"
                                                    "WHERE path = ?1 AND NOT EXISTS (SELECT 1 FROM photo_state WHERE path = ?2)"));
  return m;
}

Result<uint64_t> StateMover::move(std::string_view from, std::string_view to) {
  // Needed for replacing: clearing the target would delete the photo's own row, leaving nothing to
  // rekey.
  if (from == to) return 0;
  // Replacing: a row already at the target belongs to a file that is no
  // longer there (the move would have been refused otherwise), and a
  // trashed photo's marks must not attach to the photo that now has its
  // name. The target row is dropped first, so the moving photo's marks, or
  // none, are what remain. Keeping: the update skips a pair whose target has
  // a row, and both rows stay as they were.
  if (replace_) {
    TF_TRY(clear_.bind(1, to));
    TF_TRY(clear_.run());
  }
  TF_TRY(rekey_.bind(1, from));
  TF_TRY(rekey_.bind(2, to));
  TF_TRY(rekey_.run());
  // Counts the rekeying alone, as it ran last; the cleared target row is not included. The result
  // is 0 when the source has no row or a kept target blocked the update.
  return static_cast<uint64_t>(conn_->changes());
}

}  // namespace db_detail

Result<uint64_t> move_states(Db& db, const std::vector<std::pair<std::string, std::string>>& pairs,
                             StateAtTarget at_target) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto mover, db_detail::StateMover::prepare(conn, at_target));
  uint64_t moved = 0;
  // Pairs apply in order and see each other's effects. When replacing, a to b and then b to c
  // carries a's marks on to c and loses b's; listing b to c first shifts both.
  for (const auto& [from, to] : pairs) {
    TF_TRY_ASSIGN(uint64_t n, mover.move(from, to));
    moved += n;
  }
  TF_TRY(tx.commit());
  return moved;
}

Result<XmpDigests> load_xmp_digests(Db& db) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  TF_TRY_ASSIGN(auto stmt, lock->prepare("SELECT path, digest FROM xmp_written"));
  XmpDigests out;
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TF_TRY_ASSIGN(auto path, stmt.text(0));
    TF_TRY_ASSIGN(auto digest, stmt.text(1));
    // Both views are copied before the next step invalidates them.
    out.insert_or_assign(std::string(path), std::string(digest));
  }
  return out;
}

Status write_xmp_digests(Db& db, const std::vector<std::pair<std::string, std::optional<std::string>>>& items) {
  // Returns before taking the lock or opening a transaction.
  if (items.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto put, conn.prepare("INSERT OR REPLACE INTO xmp_written (path, digest) VALUES (?1, ?2)"));
  TF_TRY_ASSIGN(auto remove, conn.prepare("DELETE FROM xmp_written WHERE path = ?1"));
  for (const auto& [path, digest] : items) {
    // An item without a digest means that the path's record is to be deleted.
    Stmt& stmt = digest ? put : remove;
    TF_TRY(stmt.bind(1, path));
    // The DELETE has a single parameter, so binding index 2 on it would fail.
    if (digest) TF_TRY(stmt.bind(2, *digest));
    TF_TRY(stmt.run());
  }
  return tx.commit();
}

}  // namespace tarnfeld
