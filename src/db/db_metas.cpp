// The stored photo texts of the `library` listing, and the JSON checks that
// keep a text the page could not read out of any spliced result.
#include <simdjson.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "db/db.h"
#include "db/db_internal.h"

namespace tarnfeld {

namespace {

// Each thread keeps its parser: building one allocates its buffers.
simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// Parses a text that is followed by at least SIMDJSON_PADDING readable
// bytes. The parser validates all of it, UTF-8 included (SQLite's
// json_valid does not look at the encoding).
simdjson::simdjson_result<simdjson::dom::element> parse_padded(std::string_view text) {
  return thread_parser().parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

// A copy of `text` with the padding the parser needs.
std::string_view padded_copy(std::string_view text) {
  thread_local std::string padded;
  padded.assign(text);
  padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
  return std::string_view(padded.data(), text.size());
}

// One JSON object whose `path`, `fileName` and `folder` are strings: what
// the page needs of a record to place it.
bool is_photo_meta_padded(std::string_view text) {
  simdjson::dom::object obj;
  if (parse_padded(text).get_object().get(obj) != simdjson::SUCCESS) return false;
  for (const char* key : {"path", "fileName", "folder"}) {
    simdjson::dom::element value;
    if (obj.at_key(key).get(value) != simdjson::SUCCESS || !value.is_string()) return false;
  }
  return true;
}

// Checks every text on all cores; the check costs about as much as reading
// the rows, so it runs after the lock has been released.
std::vector<char> check_metas(size_t count, auto text_at) {
  std::vector<char> keep(count);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1024), [&](const auto& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) keep[i] = is_photo_meta_padded(text_at(i));
  });
  return keep;
}

// The size of the database file: an upper bound of what the listing splices
// that costs nothing to learn. Reserving it touches no memory until written.
Result<size_t> database_bytes(Conn& conn) {
  TF_TRY_ASSIGN(auto stmt, conn.prepare("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()"));
  TF_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return size_t{0};
  TF_TRY_ASSIGN(int64_t bytes, stmt.integer(0));
  constexpr int64_t kMaxReserve = int64_t{512} << 20;
  return static_cast<size_t>(std::clamp<int64_t>(bytes, 0, kMaxReserve));
}

}  // namespace

namespace db_detail {

bool is_json_text(std::string_view text) { return parse_padded(padded_copy(text)).error() == simdjson::SUCCESS; }

}  // namespace db_detail

Result<std::vector<std::string>> load_photo_metas(Db& db) {
  std::vector<std::string> metas;
  {
    TF_TRY_ASSIGN(auto lock, lock_conn(db));
    TF_TRY_ASSIGN(auto stmt, lock->prepare("SELECT meta FROM photo"));
    for (;;) {
      TF_TRY_ASSIGN(bool row, stmt.step());
      if (!row) break;
      TF_TRY_ASSIGN(auto meta, stmt.text(0));
      metas.emplace_back(meta);
    }
  }
  std::vector<std::string> out;
  for (const auto& meta : metas)
    if (is_photo_meta_padded(padded_copy(meta))) out.push_back(meta);
  return out;
}

Status write_photo_metas(Db& db, JsonWriter& w, std::vector<size_t>* ends) {
  w.begin_array();
  const size_t mark = w.size();
  std::vector<std::pair<size_t, size_t>> spans;  // offset and length in the writer
  {
    TF_TRY_ASSIGN(auto lock, lock_conn(db));
    TF_TRY_ASSIGN(size_t estimate, database_bytes(lock.conn()));
    w.reserve(w.size() + estimate + simdjson::SIMDJSON_PADDING);
    TF_TRY_ASSIGN(auto stmt, lock->prepare("SELECT meta FROM photo"));
    for (;;) {
      TF_TRY_ASSIGN(bool row, stmt.step());
      if (!row) break;
      TF_TRY_ASSIGN(auto meta, stmt.text(0));
      w.raw(meta);
      spans.emplace_back(w.size() - meta.size(), meta.size());
    }
  }
  // The texts were spliced already; the parser reads past each one's end,
  // which the room reserved after the last one makes safe.
  w.reserve(w.size() + simdjson::SIMDJSON_PADDING);
  const char* base = w.str().data();
  auto keep = check_metas(spans.size(), [&](size_t i) { return std::string_view(base + spans[i].first, spans[i].second); });
  if (std::find(keep.begin(), keep.end(), 0) != keep.end()) {
    // Rare: some stored texts are unusable. Write the list again without them.
    std::vector<std::string> good;
    for (size_t i = 0; i < spans.size(); ++i)
      if (keep[i]) good.emplace_back(base + spans[i].first, spans[i].second);
    w.rewind_array(mark);
    spans.clear();
    for (const auto& text : good) {
      w.raw(text);
      spans.emplace_back(w.size() - text.size(), text.size());
    }
  }
  if (ends) {
    ends->clear();
    for (const auto& [offset, length] : spans) ends->push_back(offset + length);
  }
  w.end_array();
  return {};
}

}  // namespace tarnfeld
