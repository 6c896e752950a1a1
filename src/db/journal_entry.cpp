// The texts of the move journal's entries, and the paths they name.
#include "core/paths.h"
#include "db/db_internal.h"
#include "db/journal.h"

namespace tarnfeld {

namespace {

// Adds its members to the object the caller has open, beside the caller's own keys, so a caller
// must not use "size", "modifiedMs", "dev", "ino" or "volume" for anything else. Parts that are
// unset are left out rather than written as null.
void write_identity(JsonWriter& w, const FileIdentity& id) {
  if (id.size) w.key("size").value(*id.size);
  if (id.modified_ms) w.key("modifiedMs").value(*id.modified_ms);
  if (id.device) w.key("dev").value(*id.device);
  if (id.inode) w.key("ino").value(*id.inode);
  if (id.volume) w.key("volume").value(*id.volume);
}

void write_member(JsonWriter& w, const FileGroupMember& m) {
  w.begin_object().key("source").value(m.source).key("target").value(m.target).key("copyOnly").value(m.copy_only);
  write_identity(w, m.identity);
  w.end_object();
}

// Goes through the signed reader, so the value must fit an int64: 0 and above pass, -1 fails with
// "<key> is negative". The sign test must come before the cast, which would otherwise turn -1 into
// 18446744073709551615. A missing value is not an error and stays unset.
Result<std::optional<uint64_t>> read_optional_u64(const Json& obj, std::string_view key) {
  Result<std::optional<int64_t>> v = read_optional_i64(obj, key);
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<uint64_t>();
  if (**v < 0) return fail(std::string(key) + " is negative");
  return std::optional<uint64_t>(static_cast<uint64_t>(**v));
}

// Reads back what write_identity put flat into `item`. No part is required, so an item without any
// of these keys yields an empty identity, while a part of the wrong type fails the whole read.
Result<FileIdentity> read_identity(const Json& item) {
  FileIdentity id;
  // The first pair fixes the type of the list, so a field added here has to be an optional
  // uint64_t. The volume is text and is therefore read on its own below.
  for (auto [key, field] : {std::pair{"size", &id.size}, {"modifiedMs", &id.modified_ms}, {"dev", &id.device}, {"ino", &id.inode}}) {
    Result<std::optional<uint64_t>> v = read_optional_u64(item, key);
    if (!v) return std::move(v).take_error();
    *field = *v;
  }
  Result<std::optional<std::string>> volume = read_optional_string(item, "volume");
  if (!volume) return std::move(volume).take_error();
  id.volume = std::move(*volume);
  return id;
}

// List items can be any JSON value, so the object test comes before the first lookup by key.
// Source, target and copyOnly are required; the identity may be empty.
Result<FileGroupMember> read_member(const Json& item) {
  if (!item.is_object()) return fail(invalid_type(item, "struct FileGroupMember"));
  Result<std::string> source = read_string(item, "source");
  if (!source) return std::move(source).take_error();
  Result<std::string> target = read_string(item, "target");
  if (!target) return std::move(target).take_error();
  Result<bool> copy_only = read_bool(item, "copyOnly");
  if (!copy_only) return std::move(copy_only).take_error();
  Result<FileIdentity> identity = read_identity(item);
  if (!identity) return std::move(identity).take_error();
  return FileGroupMember{std::move(*source), std::move(*target), *copy_only, *identity};
}

// Builds a move from everything its text holds. The step is not part of the text, so
// read_journal_entry must set it afterwards. "from", "root", "photo" and "members" are required;
// the keys tested with find() may be absent.
Result<GroupMove> read_group_move(int64_t id, const Json& j) {
  GroupMove move;
  move.id = id;
  Result<std::string> from = read_string(j, "from");
  if (!from) return std::move(from).take_error();
  move.from = std::move(*from);
  Result<std::string> root = read_string(j, "root");
  if (!root) return std::move(root).take_error();
  move.root = std::move(*root);
  Result<const Json*> photo = read_object(j, "photo");
  if (!photo) return std::move(photo).take_error();
  // deserialize_photo reads text, so the parsed object is written out again to pass through the
  // same checks of types, ranges and required keys as any other photo record.
  Result<Photo> record = deserialize_photo(to_json_text(**photo));
  if (!record) return std::move(record).take_error();
  move.photo = std::move(*record);
  Result<const Json*> members = read_array(j, "members");
  if (!members) return std::move(members).take_error();
  Result<std::vector<FileGroupMember>> list = read_list<FileGroupMember>(**members, read_member);
  if (!list) return std::move(list).take_error();
  // A move has to name at least one file; an empty list fails the entry here, so later code can
  // count on a first member.
  if (list->empty()) return fail("a move without files");
  move.members = std::move(*list);
  // Once "batch" is present its key is required, but a missing size counts as 0.
  if (auto batch = j.find("batch"); batch != j.end()) {
    Result<std::string> key = read_string(*batch, "key");
    if (!key) return std::move(key).take_error();
    Result<std::optional<uint64_t>> size = read_optional_u64(*batch, "size");
    if (!size) return std::move(size).take_error();
    move.batch = MoveBatch{std::move(*key), size->value_or(0)};
  }
  // group_move_entry writes these five flags only when they are true, so an absent key leaves the
  // field at its default. A value of another type does not fail the entry: "told": 1 reads as
  // false.
  if (auto told = j.find("told"); told != j.end()) move.told = told->is_boolean() && told->get<bool>();
  if (auto apart = j.find("foundElsewhere"); apart != j.end()) move.found_elsewhere = apart->is_boolean() && apart->get<bool>();
  if (auto spent = j.find("spent"); spent != j.end()) move.spent = spent->is_boolean() && spent->get<bool>();
  if (auto copies = j.find("copiesOnly"); copies != j.end()) move.copies_only = copies->is_boolean() && copies->get<bool>();
  if (auto on = j.find("copyMovedOn"); on != j.end()) move.copy_moved_on = on->is_boolean() && on->get<bool>();
  for (auto [key, field] : {std::pair{"sourceVolume", &move.source_volume}, {"targetVolume", &move.target_volume}}) {
    Result<std::optional<std::string>> volume = read_optional_string(j, key);
    if (!volume) return std::move(volume).take_error();
    *field = std::move(*volume);
  }
  // The presence of the key alone sets `replaces`; a size or time missing inside it becomes 0, so
  // {"sizeBytes": 10} reads as size 10, modified 0.
  if (auto stale = j.find("replaces"); stale != j.end()) {
    Result<std::optional<uint64_t>> size = read_optional_u64(*stale, "sizeBytes");
    if (!size) return std::move(size).take_error();
    Result<std::optional<uint64_t>> modified = read_optional_u64(*stale, "modifiedMs");
    if (!modified) return std::move(modified).take_error();
    move.replaces = StaleRow{size->value_or(0), modified->value_or(0)};
  }
  return move;
}

// A listed file: {"path", "size", "modifiedMs"}, or its bare path in
// entries of older versions.
Result<TrashFile> read_trash_file(const Json& item) {
  // A bare path carries no identity, so the file's identity stays empty here.
  if (item.is_string()) return TrashFile{item.get<std::string>()};
  if (!item.is_object()) return fail(invalid_type(item, "struct TrashFile"));
  Result<std::string> path = read_string(item, "path");
  if (!path) return std::move(path).take_error();
  Result<FileIdentity> identity = read_identity(item);
  if (!identity) return std::move(identity).take_error();
  return TrashFile{std::move(*path), *identity};
}

// `j` is the object under the "trash" key, not the whole entry. Unlike the members of a move, an
// empty "files" list is not refused here.
Result<GroupTrash> read_group_trash(int64_t id, const Json& j) {
  GroupTrash trash;
  trash.id = id;
  Result<std::string> path = read_string(j, "path");
  if (!path) return std::move(path).take_error();
  trash.path = std::move(*path);
  Result<std::optional<std::string>> raw = read_optional_string(j, "rawPath");
  if (!raw) return std::move(raw).take_error();
  trash.raw_path = std::move(*raw);
  Result<const Json*> files = read_array(j, "files");
  if (!files) return std::move(files).take_error();
  Result<std::vector<TrashFile>> list = read_list<TrashFile>(**files, read_trash_file);
  if (!list) return std::move(list).take_error();
  trash.files = std::move(*list);
  Result<std::optional<std::string>> volume = read_optional_string(j, "volume");
  if (!volume) return std::move(volume).take_error();
  trash.volume = std::move(*volume);
  // A batch that is not a string is passed over without an error, and the field stays as it was,
  // just as when the key is missing.
  if (auto batch = j.find("batch"); batch != j.end() && batch->is_string()) trash.batch = batch->get<std::string>();
  return trash;
}

// All three paths of a step are required. The identity is read from the same object, flat beside
// them, as rename_plan_entry writes it.
Result<RenameStep> read_rename_step(const Json& item) {
  if (!item.is_object()) return fail(invalid_type(item, "struct RenameStep"));
  RenameStep step;
  for (auto [key, field] : {std::pair{"from", &step.from}, {"via", &step.via}, {"to", &step.to}}) {
    Result<std::string> text = read_string(item, key);
    if (!text) return std::move(text).take_error();
    *field = std::move(*text);
  }
  Result<FileIdentity> identity = read_identity(item);
  if (!identity) return std::move(identity).take_error();
  step.identity = *identity;
  // The folder's volume has a key of its own because "volume" in this object already belongs to
  // the file's identity.
  Result<std::optional<std::string>> volume = read_optional_string(item, "folderVolume");
  if (!volume) return std::move(volume).take_error();
  step.volume = std::move(*volume);
  return step;
}

// Gives `path` its place inside `to` when it lies inside `from`.
void move_path(std::string& path, std::string_view from, std::string_view to) {
  // path_moved_with yields nothing for a path outside `from`, and such a path is left untouched.
  // That lets callers run every path of an entry through here without testing it first.
  if (std::optional<std::string> moved = path_moved_with(path, from, to)) path = std::move(*moved);
}

void move_path(std::optional<std::string>& path, std::string_view from, std::string_view to) {
  if (path) move_path(*path, from, to);
}

}  // namespace

namespace db_detail {

// The file name is not touched: only the path, the folder and the raw path can change when a
// folder moves.
void move_photo_paths(Photo& photo, std::string_view from, std::string_view to) {
  move_path(photo.path, from, to);
  move_path(photo.folder, from, to);
  move_path(photo.raw_path, from, to);
}

}  // namespace db_detail

// A move's members stand at the top level of its text, while trash and rename entries are wrapped
// in one key. read_journal_entry tells a move by the absence of "trash" and "rename", so neither
// may become a key here. The id and the step are not written; they have to be kept beside the text
// and handed back when it is read.
std::string group_move_entry(const GroupMove& move) {
  JsonWriter w;
  w.begin_object().key("from").value(move.from).key("root").value(move.root).key("photo");
  write_photo(w, move.photo);
  w.key("members").begin_array();
  for (const auto& m : move.members) write_member(w, m);
  w.end_array();
  if (move.replaces)
    w.key("replaces").begin_object().key("sizeBytes").value(move.replaces->size_bytes).key("modifiedMs").value(move.replaces->modified_ms).end_object();
  if (move.batch) w.key("batch").begin_object().key("key").value(move.batch->key).key("size").value(move.batch->size).end_object();
  // Flags are written only when set, which keeps the text short and matches the reader, where a
  // missing key means the default.
  if (move.told) w.key("told").value(true);
  if (move.found_elsewhere) w.key("foundElsewhere").value(true);
  if (move.spent) w.key("spent").value(true);
  if (move.copies_only) w.key("copiesOnly").value(true);
  if (move.copy_moved_on) w.key("copyMovedOn").value(true);
  if (move.source_volume) w.key("sourceVolume").value(*move.source_volume);
  if (move.target_volume) w.key("targetVolume").value(*move.target_volume);
  return w.end_object().take();
}

// Everything sits under "trash", the key read_journal_entry looks for first. "rawPath" is written
// whether or not there is a raw file, while the volume and the batch appear only when they hold
// something.
std::string group_trash_entry(const GroupTrash& trash) {
  JsonWriter w;
  w.begin_object().key("trash").begin_object().key("path").value(trash.path).key("rawPath").value(trash.raw_path);
  w.key("files").begin_array();
  for (const TrashFile& file : trash.files) {
    w.begin_object().key("path").value(file.path);
    write_identity(w, file.identity);
    w.end_object();
  }
  w.end_array();
  if (trash.volume) w.key("volume").value(*trash.volume);
  if (!trash.batch.empty()) w.key("batch").value(trash.batch);
  return w.end_object().end_object().take();
}

// The plan's id and second_step are not in the text. journal_entry_step turns second_step into 0
// or 1, and read_journal_entry turns the number back into the flag.
std::string rename_plan_entry(const RenamePlan& plan) {
  JsonWriter w;
  w.begin_object().key("rename").begin_array();
  for (const RenameStep& step : plan.steps) {
    w.begin_object().key("from").value(step.from).key("via").value(step.via).key("to").value(step.to);
    write_identity(w, step.identity);
    if (step.volume) w.key("folderVolume").value(*step.volume);
    w.end_object();
  }
  return w.end_array().end_object().take();
}

// The last line takes whatever is neither a move nor a trash for a rename plan. std::get throws on
// another type, so a new kind of entry needs its own branch here, in journal_entry_paths and in
// move_journal_entry_paths.
std::string journal_entry_text(const JournalEntry& entry) {
  if (const auto* move = std::get_if<GroupMove>(&entry)) return group_move_entry(*move);
  if (const auto* trash = std::get_if<GroupTrash>(&entry)) return group_trash_entry(*trash);
  return rename_plan_entry(std::get<RenamePlan>(entry));
}

// Supplies the number to be stored next to the text: the MoveStep of a move, 0 or 1 for a rename
// plan, and 0 for a trash, which has no steps.
int journal_entry_step(const JournalEntry& entry) {
  if (const auto* move = std::get_if<GroupMove>(&entry)) return static_cast<int>(move->step);
  if (const auto* plan = std::get_if<RenamePlan>(&entry)) return plan->second_step ? 1 : 0;
  return 0;
}

// Picks the kind by key, "trash" first, then "rename", and takes anything else for a move, whose
// required keys then reject foreign objects. `step` is ignored for a trash, and for a rename any
// value other than 0 means the second step.
Result<JournalEntry> read_journal_entry(int64_t id, int step, std::string_view text) {
  std::optional<Json> j = parse_json(text);
  if (!j || !j->is_object()) return fail("not a JSON object");
  if (j->contains("trash")) {
    Result<const Json*> trash = read_object(*j, "trash");
    if (!trash) return std::move(trash).take_error();
    Result<GroupTrash> read = read_group_trash(id, **trash);
    if (!read) return std::move(read).take_error();
    return JournalEntry(std::move(*read));
  }
  if (j->contains("rename")) {
    Result<const Json*> steps = read_array(*j, "rename");
    if (!steps) return std::move(steps).take_error();
    Result<std::vector<RenameStep>> list = read_list<RenameStep>(**steps, read_rename_step);
    if (!list) return std::move(list).take_error();
    return JournalEntry(RenamePlan{id, step != 0, std::move(*list)});
  }
  Result<GroupMove> move = read_group_move(id, *j);
  if (!move) return std::move(move).take_error();
  // Checked before the cast, so that only 0, 1 and 2 become a MoveStep; a stored 3 fails the
  // entry.
  if (step < 0 || step > 2) return fail("a move at an unknown step");
  move->step = static_cast<MoveStep>(step);
  return JournalEntry(std::move(*move));
}

// Collects the file paths in the entry, in no sorted order and without removing duplicates. The
// root of a move, and the folder and raw path of its photo, are not among them.
std::vector<std::string> journal_entry_paths(const JournalEntry& entry) {
  std::vector<std::string> paths;
  if (const auto* move = std::get_if<GroupMove>(&entry)) {
    paths.push_back(move->from);
    paths.push_back(move->photo.path);
    for (const auto& m : move->members) {
      paths.push_back(m.source);
      paths.push_back(m.target);
    }
  } else if (const auto* trash = std::get_if<GroupTrash>(&entry)) {
    paths.push_back(trash->path);
    if (trash->raw_path) paths.push_back(*trash->raw_path);
    for (const TrashFile& file : trash->files) paths.push_back(file.path);
  } else {
    for (const RenameStep& step : std::get<RenamePlan>(entry).steps) {
      paths.push_back(step.from);
      paths.push_back(step.via);
      paths.push_back(step.to);
    }
  }
  return paths;
}

// Rewrites the entry after `from` has become `to`. The views must not point into the entry itself,
// since its strings are reassigned along the way. Volumes are tested against the old paths, so
// each test must precede the move_path of the same path: with "/a" moved to "/b", "/a/p.jpg"
// becomes "/b/p.jpg", no longer lies inside "/a", and its outdated volume would stay.
void move_journal_entry_paths(JournalEntry& entry, std::string_view from, std::string_view to,
                              std::string_view root) {
  if (auto* move = std::get_if<GroupMove>(&entry)) {
    // Either end being moved is enough, and the flag is only ever set here, not cleared.
    if (path_lies_inside(move->from, from) || path_lies_inside(move->photo.path, from)) move->found_elsewhere = true;
    // An end found at another path is known there by the library folder
    // that holds it now, not by the volume it was journaled on.
    if (path_lies_inside(move->from, from)) move->source_volume.reset();
    if (path_lies_inside(move->photo.path, from)) move->target_volume.reset();
    move_path(move->from, from, to);
    // The root is replaced as a whole by the caller's `root`; it is not carried along to a
    // matching place inside `to`.
    if (path_lies_inside(move->root, from)) move->root = std::string(root);
    db_detail::move_photo_paths(move->photo, from, to);
    for (auto& m : move->members) {
      move_path(m.source, from, to);
      move_path(m.target, from, to);
    }
  } else if (auto* trash = std::get_if<GroupTrash>(&entry)) {
    // The volume goes with the main path alone; a raw path or listed file inside `from` does not
    // clear it.
    if (path_lies_inside(trash->path, from)) trash->volume.reset();
    move_path(trash->path, from, to);
    move_path(trash->raw_path, from, to);
    for (TrashFile& file : trash->files) move_path(file.path, from, to);
  } else {
    for (RenameStep& step : std::get<RenamePlan>(entry).steps) {
      // Only `from` decides whether the folder's volume is dropped, and it must be asked before
      // the next line rewrites it.
      if (path_lies_inside(step.from, from)) step.volume.reset();
      move_path(step.from, from, to);
      move_path(step.via, from, to);
      move_path(step.to, from, to);
    }
  }
}

}  // namespace tarnfeld
