#include "db/db_sqlite.h"

#include <gtest/gtest.h>

#include "fixtures/support.h"

namespace tarnfeld {
namespace {

// A library that another program holds is told in the user's words, which
// the page shows while it saves the marks again, without the database
// library's English.
TEST(DbErrors, ALibraryHeldByAnotherProgramIsToldInTheUsersWords) {
  testing::TempDir dir;
  std::string path = (dir / "library.db").string();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  Result<Conn> other = Conn::open(path, flags);
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_TRUE(other->exec("CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)").ok());

  Result<Conn> ours = Conn::open(path, flags);
  ASSERT_TRUE(ours.ok()) << ours.error();
  sqlite3_busy_timeout(ours->handle(), 0);  // the failure at once, not after the wait
  EXPECT_EQ(ours->exec("INSERT INTO t VALUES (2)").error(), "数据库出错：图库正被另一个程序占用");
  // A reader too, whether the schema read or the step meets the lock.
  Result<Stmt> read = ours->prepare("SELECT x FROM t");
  Status stepped = read.ok() ? read->run() : Status(fail(read.error()));
  ASSERT_FALSE(stepped.ok());
  EXPECT_EQ(stepped.error(), "数据库出错：图库正被另一个程序占用");
}

}  // namespace
}  // namespace tarnfeld
