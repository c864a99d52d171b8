// The start-up tasks and the periodic release-task jobs on the process-wide database: a
// task left running by a killed process is continued, and the 3 s and 7 s jobs reach
// the task service. The tasks here fail their release check at once, so no browser runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/Config.h"
#include "cron/Cron.h"
#include "global/Context.h"
#include "global/TempDir.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "repositories/MediaReleaseTasksItemsRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "services/UserService.h"

namespace vorelink::cron {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CronStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir = fs::current_path();
    fs::current_path(dir.path());
    // The user sync of the start-up tasks must not leave the machine.
    std::ofstream(dir / "vorelink.json") << R"({"endpoints":{"cloud":"http://127.0.0.1:9"}})";
    ASSERT_TRUE(config::LoadConfigFile(dir / "vorelink.json"));
  }
  void TearDown() override {
    StopCron();
    orm::ResetSqliteDB();
    config::ResetConfigFile();
    fs::current_path(oldDir);
  }

  std::uint64_t AddTask(const orm::Handle& db, std::uint64_t userID, int status, const std::string& extra) {
    model::MediaReleaseTasks task;
    task.Title = "t" + std::to_string(status);
    task.UserID = userID;
    task.MediaAccountID = 1;
    task.MediaType = "DouYin";
    task.ExecPath = dir / "missing-folder";
    task.Status = static_cast<std::uint8_t>(status);
    task.TotalCount = 2;
    EXPECT_TRUE(repositories::MediaReleaseTasksRepoGorm(db).Create(task));
    std::vector<model::MediaReleaseTasksItems> items(2);
    for (auto& i : items) {
      i.TasksID = task.ID;
      i.UserID = userID;
      i.FilePath = "x.mp4";
      i.Title = "x";
      i.Status = static_cast<std::uint8_t>(status == 1 ? 1 : 0);
    }
    EXPECT_TRUE(repositories::MediaReleaseTasksItemsRepoGorm(db).Create(items));
    if (!extra.empty()) {
      EXPECT_TRUE(db.Exec("UPDATE media_release_tasks SET " + extra + " WHERE id = ?",
                          {static_cast<std::int64_t>(task.ID)}));
    }
    return task.ID;
  }
  model::MediaReleaseTasks Task(std::uint64_t id) {
    return *repositories::MediaReleaseTasksRepoGorm(orm::GetDb()).GetByID(id);
  }

  testing::TempDir dir;
  fs::path oldDir;
};

TEST_F(CronStartTest, StartUpRepairsAndTheJobsReachTheTasks) {
  // Without a database every job run fails on its own and nothing stops.
  RunStartupTasks();

  ASSERT_TRUE(orm::SetSqliteDB(dir / "t.db", orm::LogLevel::Silent));
  auto db = orm::GetDb();
  ASSERT_TRUE(migrates::RunMigrations(db));
  model::User user;
  user.Token = "tok";
  user.TokenStatus = 1;
  ASSERT_TRUE(services::UserService(db).Save(user));
  auto running = AddTask(db, user.ID, 1, "");
  auto resting = AddTask(db, user.ID, 4, "start_at = 4000000000");  // revived, but not due

  // No token file yet: the start-up tasks still complete.
  RunStartupTasks();
  EXPECT_EQ(Task(running).Status, 0);
  auto items = *repositories::MediaReleaseTasksItemsRepoGorm(db).GetByTasksID(running);
  for (const auto& i : items) EXPECT_EQ(i.Status, 0);
  EXPECT_EQ(Task(resting).Status, 4);  // another user's job, until someone is logged in

  ASSERT_TRUE(services::WriteUserTokenFile("tok"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(InitCron());
  // The 3 s job takes the waiting task, whose check fails at once: it pauses with the
  // reason. It does not run at start.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Task(running).Status, 0);
  while (Task(running).Status != 3 && std::chrono::steady_clock::now() - start < 6s) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Task(running).Status, 3);
  EXPECT_EQ(Task(running).Err, (dir / "missing-folder") + "不是一个有效的目录或者xlsx文件");
  // The 7 s job revives the resting task.
  while (Task(resting).Status != 0 && std::chrono::steady_clock::now() - start < 10s) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(Task(resting).Status, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 6s);
}

}  // namespace
}  // namespace vorelink::cron
