/*
 * Exercises the database layer on real SQLite files: opening, nested transactions and the
 * statement log. The tests that open a file put it in a temporary folder of their own, take a root
 * handle from the Database and run SQL through it. Transactions hand out a further handle, which
 * can itself begin a transaction. The process-wide handle is the one state that could leak between
 * tests, so the test that depends on it clears it first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "orm/TestDb.h"

namespace vorelink {
namespace {

using testing::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts at -1, so a query that fails or gives no row cannot pass for a count of 0.
std::int64_t Count(const orm::Handle& db, const std::string& sql) {
  std::int64_t n = -1;
  auto r = db.Query(sql, {}, [&](const orm::Statement& st) { n = st.ColumnInt(0); });
  EXPECT_TRUE(r) << r.error().Error();
  return n;
}

TEST(DatabaseOpen, NonDatabaseFilesFailAndStayUntouched) {
  TempDir dir;
  std::string garbage = "this is a plain text file, not a database\n";
  // The explicit length keeps the closing NUL, giving the full 16-byte SQLite signature followed
  // by 200 bytes that make no valid header.
  std::string header = std::string("SQLite format 3\0", 16) + std::string(200, '\x7f');
  for (const auto& content : {garbage, header}) {
    std::string path = dir.File("x.db");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // Open reads them.
    std::ofstream(path, std::ios::binary) << content;
    auto db = orm::Database::Open(path, orm::LogLevel::Silent);
    ASSERT_FALSE(db);
    EXPECT_NE(db.error().Error().find("打开数据库失败"), std::string::npos) << db.error().Error();
    EXPECT_EQ(ReadFile(path), content);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  }
}

TEST(DatabaseOpen, HandleBeforeOpenIsAFault) {
  orm::ResetSqliteDB();
  try {
    (void)orm::GetDb();
    FAIL() << "no fault";
  } catch (const sErr::Fault& f) {
    EXPECT_STREQ(f.what(), "invalid sqliteDB");
  }
}

TEST(DatabaseOpen, NewFileIsInWalMode) {
  TempDir dir;
  auto db = orm::Database::Open(dir.File("n.db"), orm::LogLevel::Silent);
  ASSERT_TRUE(db);
  std::string mode;
  ASSERT_TRUE(
      (*db)->Root().Query("PRAGMA journal_mode", {}, [&](const orm::Statement& st) { mode = st.ColumnText(0); }));
  EXPECT_EQ(mode, "wal");
}

TEST(Transactions, NestedSavepointAndDestructorRollback) {
  TempDir dir;
  auto db = orm::Database::Open(dir.File("t.db"), orm::LogLevel::Silent);
  ASSERT_TRUE(db);
  auto root = (*db)->Root();
  ASSERT_TRUE(root.Exec("CREATE TABLE t (v integer)"));
  {
    auto outer = orm::Transaction::Begin(root);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(outer->Tx().Exec("INSERT INTO t VALUES (1)"));
    {
      auto inner = orm::Transaction::Begin(outer->Tx());
      ASSERT_TRUE(inner);
      ASSERT_TRUE(inner->Tx().Exec("INSERT INTO t VALUES (2)"));
      ASSERT_TRUE(inner->Rollback());
    }
    {
      auto inner = orm::Transaction::Begin(outer->Tx());
      ASSERT_TRUE(inner->Tx().Exec("INSERT INTO t VALUES (3)"));
      ASSERT_TRUE(inner->Commit());
      EXPECT_FALSE(inner->Commit());  // a second commit is refused
    }
    ASSERT_TRUE(outer->Commit());
  }
  // The comparison yields 1 only for the exact list, so Count can check which rows survived: 2
  // went with the inner rollback.
  EXPECT_EQ(Count(root, "SELECT group_concat(v) = '1,3' FROM t"), 1);
  {
    auto tx = orm::Transaction::Begin(root);
    ASSERT_TRUE(tx->Tx().Exec("INSERT INTO t VALUES (9)"));
    // leaving the scope without Commit rolls back
  }
  // Still the two rows 1 and 3.
  EXPECT_EQ(Count(root, "SELECT count(*) FROM t"), 2);
}

TEST(SqlLog, DevLogsEveryStatementOtherwiseFailuresOnly) {
  TempDir dir;
  auto db = orm::Database::Open(dir.File("l.db"), orm::LogLevel::Info);
  ASSERT_TRUE(db);
  auto root = (*db)->Root();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(root.Exec("CREATE TABLE t (v text)"));
  ASSERT_TRUE(root.Exec("INSERT INTO t VALUES (?)", {std::string("secret-token")}));
  // Ends the capture, which must happen before the next one starts.
  std::string dev = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(dev.find("\r\n["), std::string::npos);
  EXPECT_NE(dev.find("ms] [rows:1] INSERT INTO t VALUES (?)"), std::string::npos) << dev;
  EXPECT_EQ(dev.find("secret-token"), std::string::npos) << "bound values never reach the log";

  (*db)->SetLevel(orm::LogLevel::Error);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(root.Exec("INSERT INTO t VALUES ('a')"));
  EXPECT_FALSE(root.Exec("INSERT INTO missing VALUES (1)"));
  std::string pro = ::testing::internal::GetCapturedStdout();
  // The failed statement names another table, so only the successful insert could match here.
  EXPECT_EQ(pro.find("INSERT INTO t"), std::string::npos);
  EXPECT_NE(pro.find("no such table: missing"), std::string::npos) << pro;
}

}  // namespace
}  // namespace vorelink
