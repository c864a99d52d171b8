#pragma once
// A migrated database in a fresh temporary folder, installed as the process-wide handle
// for the life of the fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "migrates/Migrates.h"
#include "orm/Db.h"

namespace vorelink::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ =
        std::filesystem::temp_directory_path() / ("vorelink-storage-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class MigratedDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = orm::SetSqliteDB(dir.File("vorelink.db"), orm::LogLevel::Silent);
    ASSERT_TRUE(st) << st.error().Error();
    auto m = migrates::RunMigrations(orm::GetDb());
    ASSERT_TRUE(m) << m.error().Error();
  }
  void TearDown() override { orm::ResetSqliteDB(); }

  TempDir dir;
};

}  // namespace vorelink::testing
