/*
 * Checks that RemovePath deletes files and whole trees, counts a path that is already gone as
 * success, and gives back an error naming the path once its retries are used up. The failing case
 * is made with directory permissions on a real file system.
 */
#include "global/AppEnd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "global/TempDir.h"

namespace vorelink::global {
namespace {

namespace fs = std::filesystem;

TEST(RemovePath, RemovesTreesAndToleratesNothingToDo) {
  vorelink::testing::TempDir dir;
  fs::create_directories(dir.path() / "profile/Default/Cache");
  std::ofstream(dir / "profile/Default/Cache/data") << "x";

  EXPECT_TRUE(RemovePath("", 3).has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "profile"));
  EXPECT_TRUE(RemovePath(dir / "profile", 0).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "profile"));
  EXPECT_TRUE(RemovePath(dir / "profile", 0).has_value());  // already gone
  std::ofstream(dir / "file") << "x";
  EXPECT_TRUE(RemovePath(dir / "file", 2).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "file"));
}

TEST(RemovePath, RetriesAnUndeletablePathThenGivesTheError) {
  // Root is not bound by the permission bits set below, so the removal would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root may delete anything";
  vorelink::testing::TempDir dir;
  fs::create_directories(dir.path() / "locked/inner");
  // Deleting an entry needs write permission on its parent directory, so taking it from locked
  // protects inner. Execute permission stays, so that the final exists check can still look
  // inside.
  fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_FALSE(RemovePath(dir / "locked/inner", 0).has_value());
  auto start = Clock::now();
  auto result = RemovePath(dir / "locked/inner", 3);
  auto took = Clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().Error().find("inner"), std::string::npos);
  // Three retries are expected to spend about three seconds waiting; the bound leaves 100 ms of
  // slack.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_TRUE(fs::exists(dir.path() / "locked/inner"));
}

}  // namespace
}  // namespace vorelink::global
