// Verified copies of the library database in the folder `backups`, made
// before every risky step (a schema upgrade, installing an update).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/oserror.h"
#include "db/db.h"
#include "db/db_internal.h"

namespace tarnfeld {

namespace fs = std::filesystem;
using db_detail::cause_of;

namespace {

constexpr size_t kKeptBackups = 6;

std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string(buf, n);
}

bool is_backup_file_name(const std::string& name) {
  return is_valid_utf8(name) && name.size() >= 11 && name.starts_with("library-") && name.ends_with(".db");
}

// Creates the backup file under the first free name. The file is created
// here, exclusively, so that a failure later removes only a file that this
// call made and never one that appeared at the name meanwhile.
Result<fs::path> create_candidate(const fs::path& folder, const std::string& time, std::string_view tag) {
  std::string base = "library-" + time + "-" + std::string(tag);
  for (int n = 1;; ++n) {
    fs::path candidate = folder / (n == 1 ? base + ".db" : base + "-" + std::to_string(n) + ".db");
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST)
      return fail("备份数据库失败：" + last_os_error());
  }
}

// Opens the copy on a connection of its own and asks for SQLite's quick check.
Status verify_copy(const fs::path& copy) {
  auto conn = Conn::open(copy.native(), SQLITE_OPEN_READONLY);
  if (!conn) return fail("备份数据库失败：" + cause_of(conn.error()));
  auto stmt = conn->prepare("PRAGMA quick_check");
  if (!stmt) return fail("备份数据库失败：" + cause_of(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail("备份数据库失败：" + cause_of(row.error()));
  std::string answer;
  if (*row) {
    auto text = stmt->text(0);
    if (!text) return fail("备份数据库失败：" + cause_of(text.error()));
    answer = std::string(*text);
  }
  if (answer != "ok") return fail("备份出来的数据库校验没通过：" + answer);
  return {};
}

// Keeps the six newest backups by name; never deletes `keep`. Problems are
// passed over: the backup itself has succeeded.
void prune_backups(const fs::path& folder, const fs::path& keep) {
  std::vector<fs::path> backups;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_backup_file_name(it->path().filename().native())) backups.push_back(it->path());
  }
  if (backups.size() <= kKeptBackups) return;
  std::sort(backups.begin(), backups.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (size_t i = 0; i < backups.size() - kKeptBackups; ++i)
    if (backups[i] != keep) ::unlink(backups[i].c_str());
}

}  // namespace

Result<fs::path> backup_database(Conn& conn, const fs::path& data_dir, std::string_view tag) {
  fs::path folder = data_dir / "backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("建不了备份文件夹：" + os_error_text(ec));

  TF_TRY_ASSIGN(fs::path candidate, create_candidate(folder, local_time_text(), tag));
  auto remove_candidate = [&] { ::unlink(candidate.c_str()); };

  // The path is bound as the exact bytes of the file just created, so that
  // SQLite writes into that file and no other.
  auto copied = [&]() -> Status {
    TF_TRY_ASSIGN(auto stmt, conn.prepare("VACUUM INTO ?1"));
    TF_TRY(stmt.bind(1, candidate.native()));
    return stmt.run();
  }();
  if (!copied) {
    remove_candidate();
    return fail("备份数据库失败：" + cause_of(copied.error()));
  }
  if (auto verified = verify_copy(candidate); !verified) {
    remove_candidate();
    return std::move(verified).take_error();
  }
  prune_backups(folder, candidate);
  return candidate;
}

}  // namespace tarnfeld
