// The database holds the cloud token and proxy passwords, the profiles the platforms'
// logins: other users of the machine must not read them, whatever the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "global/Permissions.h"
#include "orm/TestDb.h"

namespace vorelink::orm {
namespace {

// A missing file gives 01000, a value no masked mode can equal, so it fails every comparison below
// instead of passing unnoticed.
unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 01000;  // not there
  return st.st_mode & 0777;
}

class FileModesTest : public ::testing::Test {
 protected:
  // Under this mask a plain new file would end up readable by others, so 0600 has to come from the
  // code under test. The mask belongs to the whole process, hence the restore in TearDown.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override {
    // The database is closed before dir_ is destroyed, which happens after TearDown.
    ResetSqliteDB();
    ::umask(oldMask_);
  }
  testing::TempDir dir_;
  mode_t oldMask_ = 0;
};

TEST_F(FileModesTest, NewDatabaseAndItsLogFilesAreOwnerOnly) {
  std::string path = dir_.File("vorelink.db");
  ASSERT_TRUE(SetSqliteDB(path, LogLevel::Silent));
  // The write makes SQLite create the -wal and -shm files that are checked next.
  ASSERT_TRUE(GetDb().ExecScript("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('token')"));
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(path + "-wal"), 0600u);
  EXPECT_EQ(Mode(path + "-shm"), 0600u);
}

TEST_F(FileModesTest, ExistingWorldReadableFilesAreTightenedAtOpen) {
  std::string path = dir_.File("vorelink.db");
  ASSERT_TRUE(SetSqliteDB(path, LogLevel::Silent));
  ASSERT_TRUE(GetDb().ExecScript("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('token')"));
  for (auto* suffix : {"", "-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0644);
  ResetSqliteDB();

  ASSERT_TRUE(SetSqliteDB(path, LogLevel::Silent));
  for (auto* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(Mode(path + suffix), 0600u) << suffix;
  // Still the same database.
  int rows = 0;
  ASSERT_TRUE(GetDb().Query("SELECT v FROM t", {}, [&](const Statement&) { ++rows; }));
  EXPECT_EQ(rows, 1);
}

TEST_F(FileModesTest, ProfileFolderIsCreatedOrTightenedOwnerOnly) {
  std::string fresh = dir_.File("chrome-data");
  ASSERT_TRUE(global::MakeOwnerOnlyDir(fresh));
  // A folder needs the execute bit for its owner to enter it, hence 0700 and not 0600.
  EXPECT_EQ(Mode(fresh), 0700u);

  std::string old = dir_.File("old-chrome-data");
  ASSERT_EQ(::mkdir(old.c_str(), 0777), 0);
  ::chmod(old.c_str(), 0755);
  std::ofstream(old + "/Cookies") << "session";
  ASSERT_TRUE(global::MakeOwnerOnlyDir(old));
  EXPECT_EQ(Mode(old), 0700u);
  // Tightening an existing folder must leave its contents in place, or the saved logins would be
  // lost.
  EXPECT_TRUE(std::ifstream(old + "/Cookies").good());

  // The parent does not exist and is not created along the way, so the call fails.
  EXPECT_FALSE(global::MakeOwnerOnlyDir(dir_.File("missing/parent")));
}

}  // namespace
}  // namespace vorelink::orm
