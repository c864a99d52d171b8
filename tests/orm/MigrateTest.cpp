/*
 * Runs the schema migrations against real SQLite files in a temporary folder and inspects the
 * result with plain SQL. The fixture opens an empty database, and each test first brings it into a
 * starting state: untouched, holding an older table, or holding rows that break an index. The
 * tests then check which migrations ran, what the tables contain and what was recorded in the
 * migrations table. That record decides what the next run does, so repeated runs are checked too.
 */
#include <gtest/gtest.h>

#include <set>

#include "migrates/Migrates.h"
#include "model/Settings.h"
#include "orm/Db.h"
#include "orm/TestDb.h"

namespace vorelink {
namespace {

using testing::TempDir;

// Returns the first column of each row as text. A query error is recorded as a test failure, so an
// empty result without one means there were no rows.
std::vector<std::string> Column(const orm::Handle& db, const std::string& sql) {
  std::vector<std::string> out;
  auto r = db.Query(sql, {}, [&](const orm::Statement& st) { out.push_back(st.ColumnText(0)); });
  EXPECT_TRUE(r) << r.error().Error();
  return out;
}

class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = orm::Database::Open(dir.File("vorelink.db"), orm::LogLevel::Silent);
    ASSERT_TRUE(d);
    db = (*d)->Root();
  }
  // Returns the ids in the order they ran, and nothing when the database is up to date.
  std::vector<std::string> Run() {
    std::vector<std::string> ran;
    auto st = migrates::RunMigrations(db, [&](const std::string& id) { ran.push_back(id); });
    EXPECT_TRUE(st) << st.error().Error();
    return ran;
  }
  // Declared before db so that it is destroyed after it: the handle goes first, then the folder
  // with the file.
  TempDir dir;
  orm::Handle db;
};

TEST_F(MigrateTest, FreshThenUnchangedThenOnlyInitRecorded) {
  auto ran = Run();
  ASSERT_EQ(ran.size(), 19u);
  EXPECT_EQ(ran.front(), "init");
  EXPECT_EQ(ran.back(), "Migrate_20241104161616_MediaAccount");
  // The names starting with sqlite_ are left out because SQLite adds its own table for
  // AUTOINCREMENT ids.
  auto tables =
      Column(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_EQ(tables, (std::vector<std::string>{"chrome_data", "media_account", "media_release_tasks",
                                              "media_release_tasks_items", "migrations", "permissions", "proxy",
                                              "settings", "user"}));
  EXPECT_EQ(Column(db, "SELECT count(*) FROM migrations"), std::vector<std::string>{"19"});

  EXPECT_TRUE(Run().empty());

  // The other 18 now run again on tables that already have their changes, so each migration must
  // be able to repeat without failing. In the list, i + 1 skips "init" at index 0.
  ASSERT_TRUE(db.Exec("DELETE FROM migrations WHERE id <> 'init'"));
  auto again = Run();
  ASSERT_EQ(again.size(), 18u);
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i], migrates::MigrationList()[i + 1].GetId());
}

TEST_F(MigrateTest, OlderTableKeepsRowsUnknownColumnsAndIndexes) {
  // A settings table as an older definition made it: a different default on "desc",
  // "name" nullable, no "value" column, and a column and index the records no longer know.
  ASSERT_TRUE(db.ExecScript(
      "CREATE TABLE settings (id integer PRIMARY KEY AUTOINCREMENT, key varchar(200), name varchar(30),"
      " desc varchar(100) DEFAULT 'x', legacy text DEFAULT 'keep', created_at integer, updated_at integer);"
      "CREATE INDEX idx_settings_legacy ON settings (legacy);"
      "INSERT INTO settings (key, name, desc, legacy) VALUES ('a', NULL, 'd1', 'L1'), ('b', 'n2', 'd2', 'L2');"));
  ASSERT_TRUE(migrates::MigrateTable(db, model::Settings::Schema().info));

  // Joining with || gives NULL if any part is NULL, hence the ifnull on value. The first row's
  // name was NULL and comes back as empty text, because the column no longer allows NULL.
  auto rows = Column(db,
                     "SELECT key || '|' || name || '|' || desc || '|' || legacy || '|' || ifnull(value,'null')"
                     " FROM settings ORDER BY id");
  EXPECT_EQ(rows, (std::vector<std::string>{"a||d1|L1|null", "b|n2|d2|L2|null"}));
  // The word notnull is quoted because SQLite also reads it as an operator. "name:1:-" means NULL
  // is refused and there is no default.
  auto defaults = Column(db,
                         "SELECT name || ':' || \"notnull\" || ':' || ifnull(dflt_value,'-') FROM "
                         "pragma_table_info('settings') WHERE name IN ('name','desc')");
  EXPECT_EQ(defaults, (std::vector<std::string>{"name:1:-", "desc:0:''"}));
  auto indexes = Column(db, "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='settings' ORDER BY name");
  EXPECT_EQ(indexes, (std::vector<std::string>{"idx_settings_key", "idx_settings_legacy"}));
  // The rebuilt table still hands out new ids after the old ones.
  ASSERT_TRUE(db.Exec("INSERT INTO settings (key, name) VALUES ('c', 'n3')"));
  // Ids 1 and 2 were taken before the rebuild, so the next one is 3.
  EXPECT_EQ(Column(db, "SELECT id FROM settings WHERE key='c'"), std::vector<std::string>{"3"});
}

TEST_F(MigrateTest, FailingMigrationIsNotRecordedAndNamed) {
  // A row that breaks the unique index the "init" migration creates on user.unique_id.
  ASSERT_TRUE(
      db.ExecScript("CREATE TABLE user (id integer PRIMARY KEY AUTOINCREMENT, unique_id varchar(100) NOT NULL);"
                    "INSERT INTO user (unique_id) VALUES ('same'), ('same');"));
  // Called directly because the Run helper treats a failed migration as a test failure.
  auto st = migrates::RunMigrations(db);
  ASSERT_FALSE(st);
  // A match at position 0 makes this a prefix test; the database's own message after the line
  // break is not compared.
  EXPECT_EQ(st.error().Error().rfind("迁移init执行失败\n", 0), 0u) << st.error().Error();
  // The migrations table must exist and be empty, so the next run tries "init" again.
  EXPECT_TRUE(Column(db, "SELECT id FROM migrations").empty());
}

}  // namespace
}  // namespace vorelink
