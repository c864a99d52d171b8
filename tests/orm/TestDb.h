#pragma once
// A migrated database in a fresh temporary folder, installed as the process-wide handle
// for the life of the fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "support/TempDir.h"

namespace vorelink::testing {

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
