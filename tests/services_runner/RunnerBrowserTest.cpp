// The task runner end to end: an account logged in through the DouYin simulator (QR scan
// in a browser window on Xvfb), the cloud emulator for the local user, a real SQLite file
// and real headless Chromium publishing the items. Scheduler ticks come from a ticker that,
// like the scheduler, starts every run on a thread of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <list>
#include <thread>

#include <fmt/format.h>

#include "CloudEmulator.h"
#include "config/Config.h"
#include "global/ShanghaiTime.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "orm/Db.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "services/MediaAccountService.h"
#include "services/MediaReleaseTasksService.h"
#include "services/SettingsService.h"
#include "services/UserService.h"
#include "simulators/douyin/DouYinSimulator.h"
#include "support/CloudUser.h"
#include "support/Display.h"
#include "support/DouYinLogin.h"
#include "support/Processes.h"
#include "support/Storage.h"
#include "support/TempDir.h"


namespace vorelink::services {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;


// Working directory, display, simulator, cloud, database, the logged-in local user and
// one DouYin account logged in through the simulator.
class Env {
 public:
  Env() : cloud_(testing::StandardCloudUser()) {
    if (!std::getenv("VORELINK_PAGE_SLEEP_SCALE")) ::setenv("VORELINK_PAGE_SLEEP_SCALE", "0.05", 1);
    EXPECT_TRUE(display_.ok());
    EXPECT_TRUE(cloud_.Start().has_value());
    EXPECT_TRUE(sim_.Start());
    EXPECT_TRUE(testing::WriteConfig(Dir(), {{"cloud", cloud_.BaseUrl()},
                                             {"douyin.creator", sim_.Origin()},
                                             {"douyin.imageService", sim_.Origin()}}));
    EXPECT_TRUE(db_.status()) << db_.status().error().Error();
    EXPECT_TRUE(NewSettingsServiceByOrm().ReloadSettings());
    auto user = NewUserServiceByOrm().Login(testing::kConsolePhone, testing::kConsolePassword);  // writes the token file
    EXPECT_TRUE(user.has_value()) << (user ? "" : user.error().Error());
    if (user) user_ = *user;
    LogIn();
  }
  ~Env() {
    WaitMediaAccountTasks();
    sim_.Stop();
    cloud_.Stop();
    config::ResetConfigFile();
  }
  static Env& Get() {
    static Env env;
    return env;
  }

  simulators::douyin::DouYinSimulator& Sim() { return sim_; }
  const model::User& User() const { return user_; }
  const model::MediaAccount& Account() const { return account_; }
  const fs::path& Dir() const { return work_.path(); }

 private:
  void LogIn() {
    auto account = testing::LogInThroughDouYinSim(user_.ID, sim_);
    ASSERT_TRUE(account) << account.error().Error();
    account_ = *account;
    ASSERT_NE(account_.ChromeDataID, 0u);
  }
  // Members end in reverse: the database closes before the folder is removed.
  testing::WorkDir work_;
  testing::VirtualDisplay display_;
  cloud_emulator::CloudEmulator cloud_;
  simulators::douyin::DouYinSimulator sim_;
  testing::MigratedDb db_{work_.path()};
  model::User user_;
  model::MediaAccount account_;
};

// Chromium processes whose profile lies in this suite's working directory.
int OurChromiumProcesses() { return testing::ChromiumProcessesBelow(Env::Get().Dir()); }

// Starts RunCron every `period` on a thread of its own, as the scheduler does; joins all.
class Ticker {
 public:
  explicit Ticker(std::chrono::milliseconds period) {
    loop_ = std::thread([this, period] {
      while (!stop_) {
        std::this_thread::sleep_for(period);
        if (stop_) break;
        runs_.emplace_back([] { NewMediaReleaseTasksServiceByOrm().RunCron(); });
      }
    });
  }
  ~Ticker() {
    stop_ = true;
    loop_.join();
    for (auto& r : runs_) r.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread loop_;
  std::list<std::thread> runs_;
};

class RunnerBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Env::Get();
    ASSERT_NE(Env::Get().Account().ChromeDataID, 0u);
    Env::Get().Sim().SetOptions({});
    Env::Get().Sim().ClearRecords();
    SetTaskMaxNum(2);
  }
  void TearDown() override {
    global::ResetClockForTest();
    EXPECT_EQ(OurChromiumProcesses(), 0) << "a browser was left open";
    EXPECT_EQ(TaskNumCurrentRun(), 0);
    auto db = orm::GetDb();
    (void)db.Exec("DELETE FROM media_release_tasks");
    (void)db.Exec("DELETE FROM media_release_tasks_items");
  }

  static void SetTaskMaxNum(int n) {
    ASSERT_TRUE(NewSettingsServiceByOrm().SaveByValidator("taskMaxNum", std::to_string(n)));
  }

  // A due task of the account with `n` video items in a folder of its own.
  static MediaReleaseTasks AddTask(const std::string& title, int n, std::uint32_t interval,
                                   std::uint32_t intervalMax) {
    auto folder = Env::Get().Dir() / ("media-" + title);
    fs::create_directories(folder);
    MediaReleaseTasks task;
    task.Title = title;
    task.UserID = Env::Get().User().ID;
    task.MediaAccountID = Env::Get().Account().ID;
    task.MediaType = "DouYin";
    task.ExecPath = folder.string();
    task.StartAt = global::NowUnix() - 10;
    task.Interval = interval;
    task.IntervalMax = intervalMax;
    task.TotalCount = static_cast<std::uint32_t>(n);
    EXPECT_TRUE(repositories::MediaReleaseTasksRepoGorm(orm::GetDb()).Create(task));
    std::vector<MediaReleaseTasksItems> items;
    for (int i = 1; i <= n; ++i) {
      auto path = folder / fmt::format("{}{}.mp4", title, i);
      std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
      MediaReleaseTasksItems item;
      item.UserID = task.UserID;
      item.TasksID = task.ID;
      item.FilePath = path.string();
      item.FileSize = 4096;
      item.Title = fmt::format("{}第{}条", title, i);
      item.Desc = "模拟发布";
      items.push_back(item);
    }
    EXPECT_TRUE(repositories::MediaReleaseTasksItemsRepoGorm(orm::GetDb()).Create(items));
    return task;
  }
  static MediaReleaseTasks Task(std::uint64_t id) {
    return *repositories::MediaReleaseTasksRepoGorm(orm::GetDb()).GetByID(id);
  }
  static std::vector<MediaReleaseTasksItems> Items(std::uint64_t id) {
    auto items = *repositories::MediaReleaseTasksItemsRepoGorm(orm::GetDb()).GetByTasksID(id);
    std::ranges::sort(items, {}, &MediaReleaseTasksItems::ID);
    return items;
  }
  static void Exec(const std::string& sql, std::vector<orm::Value> args = {}) {
    ASSERT_TRUE(orm::GetDb().Exec(sql, args));
  }
  // Waits up to `limit` for `done`; false when it did not come.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return done();
  }
  static global::RequestView IDForm(std::uint64_t id) {
    return {"application/x-www-form-urlencoded", "ID=" + std::to_string(id)};
  }
};

// Shanghai time of today at hh:mm:ss (the test moves the process clock there).
std::int64_t TodayAt(int h, int m, int s, int addDays = 0) {
  return global::ShanghaiDayStart(static_cast<std::int64_t>(std::time(nullptr))) +
         std::int64_t{addDays} * global::kSecondsPerDay + std::int64_t{h} * 3600 + m * 60 + s;
}

// Moves the process clock so that it reads `at` now and runs on from there.
void ClockFrom(std::int64_t at) {
  const auto real = static_cast<std::int64_t>(std::time(nullptr));
  global::SetClockOffsetForTest(at - real);
}

// After a crash in the middle of its first item, a task of three items with a daily limit
// of two is repaired, publishes two items with the interval between them, rests, and after
// the next day's day time publishes the last one.
TEST_F(RunnerBrowserTest, RepairedTaskPublishesWithIntervalsAndRestsAtItsDailyLimit) {
  ClockFrom(TodayAt(7, 0, 0));  // before the day time, which does not hold a first day back
  auto task = AddTask("日限", 3, 2, 3);
  Exec("UPDATE media_release_tasks SET day_max = 2, day_time = 28800, status = 1, start_exec_at = ? WHERE id = ?",
       {global::NowUnix() - 60, static_cast<std::int64_t>(task.ID)});
  Exec("UPDATE media_release_tasks_items SET status = 1 WHERE id = ?",
       {static_cast<std::int64_t>(Items(task.ID)[0].ID)});
  auto svc = NewMediaReleaseTasksServiceByOrm();
  svc.ResetStatus();
  svc.ResetExecCountAll();
  ASSERT_EQ(Task(task.ID).Status, 0);
  ASSERT_EQ(Items(task.ID)[0].Status, 0);

  {
    Ticker ticker(500ms);
    ASSERT_TRUE(WaitFor([&] { return Task(task.ID).Status == 4; }, 180s)) << "status " << int(Task(task.ID).Status);
  }
  auto t = Task(task.ID);
  auto items = Items(task.ID);
  EXPECT_EQ(t.SuccessCount, 2u);
  EXPECT_EQ(t.FailCount, 0u);
  EXPECT_EQ(t.DayCount, 2u);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Status, 2) << items[0].Err;
  EXPECT_EQ(items[1].Status, 2) << items[1].Err;
  EXPECT_EQ(items[2].Status, 0);
  EXPECT_GE(items[1].StartAt, items[0].EndAt + 2);  // the interval lies between the items
  EXPECT_EQ(Env::Get().Sim().Count("publish"), 2u);
  EXPECT_EQ((*Env::Get().Sim().Last("publish"))["title"], "日限第2条");

  // Same day: the rest holds. Next day after 08:00:00 the day-rest tick revives it.
  svc.RunCronDayRest();
  EXPECT_EQ(Task(task.ID).Status, 4);
  ClockFrom(TodayAt(8, 0, 5, 1));
  svc.RunCronDayRest();
  ASSERT_EQ(Task(task.ID).Status, 0);
  {
    Ticker ticker(500ms);
    ASSERT_TRUE(WaitFor([&] { return Task(task.ID).Status == 2; }, 120s));
  }
  t = Task(task.ID);
  EXPECT_EQ(t.SuccessCount, 3u);
  EXPECT_EQ(t.DayCount, 1u);
  EXPECT_GT(t.EndExecAt, 0);
  EXPECT_EQ(Env::Get().Sim().Count("publish"), 3u);
  EXPECT_EQ(Items(task.ID)[2].Status, 2);
}

// A second account of the user with a copy of the first account's logged-in profile.
model::MediaAccount SecondAccount() {
  auto first = Env::Get().Account();
  auto session = *repositories::ChromeDataRepoGorm(orm::GetDb()).GetByID(first.ChromeDataID);
  fs::path copy = Env::Get().Dir() / "chrome-data" / "keep_second";
  fs::create_directories(copy);
  for (const auto& e : fs::recursive_directory_iterator(session.UserDirPath)) {
    auto rel = fs::relative(e.path(), session.UserDirPath);
    if (rel.string().starts_with("Singleton")) continue;  // the lock of a browser long gone
    if (e.is_directory()) fs::create_directories(copy / rel);
    else if (e.is_regular_file()) fs::copy_file(e.path(), copy / rel, fs::copy_options::overwrite_existing);
  }
  session.ID = 0;
  session.UserDirPath = copy.string();
  EXPECT_TRUE(repositories::ChromeDataRepoGorm(orm::GetDb()).Create(session));
  auto second = first;
  second.ID = 0;
  second.UniqueID = first.UniqueID + "-2";
  second.MediaUniqueID = first.MediaUniqueID + "-2";
  second.ChromeDataID = session.ID;
  EXPECT_TRUE(NewMediaAccountServiceByOrm().Create(second));
  return second;
}

// With "taskMaxNum" 1 two due tasks (of two accounts) publish one after the other; with 0
// at the same time.
TEST_F(RunnerBrowserTest, TaskCapDecidesWhetherTwoTasksOverlap) {
  auto second = SecondAccount();
  for (int cap : {1, 0}) {
    SCOPED_TRACE(cap);
    SetTaskMaxNum(cap);
    // A slower upload keeps each publication long enough to tell overlap apart.
    simulators::douyin::DouYinSimOptions slow;
    slow.UploadDelayMs = 2500;
    Env::Get().Sim().SetOptions(slow);
    auto a = AddTask(fmt::format("并发{}甲", cap), 1, 1, 1);
    auto b = AddTask(fmt::format("并发{}乙", cap), 1, 1, 1);
    Exec("UPDATE media_release_tasks SET media_account_id = ? WHERE id = ?",
         {static_cast<std::int64_t>(second.ID), static_cast<std::int64_t>(b.ID)});
    {
      Ticker ticker(300ms);
      ASSERT_TRUE(WaitFor([&] { return Task(a.ID).Status == 2 && Task(b.ID).Status == 2; }, 180s));
    }
    auto ia = Items(a.ID)[0];
    auto ib = Items(b.ID)[0];
    ASSERT_EQ(ia.Status, 2) << ia.Err;
    ASSERT_EQ(ib.Status, 2) << ib.Err;
    auto [early, late] = ia.StartAt <= ib.StartAt ? std::pair(ia, ib) : std::pair(ib, ia);
    if (cap == 1) {
      EXPECT_GE(late.StartAt, early.EndAt);
    } else {
      EXPECT_LT(late.StartAt, early.EndAt);
    }
  }
  (void)NewMediaAccountServiceByOrm().DeleteByID({second.ID});
}

// A missing file fails its item and the task goes on; a pause during the next item lets
// it finish and keeps the task paused; a task deleted while running is not saved again.
TEST_F(RunnerBrowserTest, MissingFilePauseAndDeletionWhileRunning) {
  auto task = AddTask("中断", 3, 1, 1);
  auto items = Items(task.ID);
  fs::remove(items[0].FilePath);
  auto svc = NewMediaReleaseTasksServiceByOrm();
  std::int64_t changed = 0;
  {
    Ticker ticker(300ms);
    ASSERT_TRUE(WaitFor([&] { return Items(task.ID)[1].Status == 1; }));
    ASSERT_TRUE(svc.StopStartByCtx_UserID(IDForm(task.ID), Env::Get().User().ID, changed));
    ASSERT_EQ(changed, 1);
    ASSERT_TRUE(WaitFor([&] { return Items(task.ID)[1].Status == 2; }));
    std::this_thread::sleep_for(2s);  // ticks go on; the paused task is not taken
  }
  auto t = Task(task.ID);
  items = Items(task.ID);
  EXPECT_EQ(items[0].Status, 3);
  EXPECT_EQ(items[0].Err, "文件未找到.");
  EXPECT_EQ(items[1].Status, 2) << items[1].Err;
  EXPECT_EQ(items[2].Status, 0);
  EXPECT_EQ(t.Status, 3);
  EXPECT_EQ(t.FailCount, 1u);
  EXPECT_EQ(t.SuccessCount, 1u);
  EXPECT_EQ(Env::Get().Sim().Count("publish"), 1u);

  ASSERT_TRUE(svc.StopStartByCtx_UserID(IDForm(task.ID), Env::Get().User().ID, changed));  // resume
  {
    Ticker ticker(300ms);
    ASSERT_TRUE(WaitFor([&] { return Items(task.ID)[2].Status == 1; }));
    ASSERT_TRUE(svc.StopStartByCtx_UserID(IDForm(task.ID), Env::Get().User().ID, changed));  // pause
    ASSERT_TRUE(svc.DeleteByID_UserID(task.ID, Env::Get().User().ID));
    ASSERT_TRUE(WaitFor([&] { return Env::Get().Sim().Count("publish") == 2u && TaskNumCurrentRun() == 0; }));
  }
  EXPECT_EQ(Task(task.ID).ID, 0u);
  EXPECT_TRUE(Items(task.ID).empty());
}

// Last: it ends the account's session. An invalid login pauses the task with the error
// and forgets the account's session.
TEST_F(RunnerBrowserTest, InvalidLoginPausesTheTaskAndClearsTheSession) {
  auto account = Env::Get().Account();
  // The stored session goes stale: its profile no longer holds the platform's cookie.
  auto empty = Env::Get().Dir() / "stale-profile";
  fs::create_directories(empty);
  Exec("UPDATE chrome_data SET user_dir_path = ? WHERE id = ?",
       {empty.string(), static_cast<std::int64_t>(account.ChromeDataID)});
  auto task = AddTask("失效", 2, 1, 1);
  {
    Ticker ticker(300ms);
    ASSERT_TRUE(WaitFor([&] { return Task(task.ID).Status == 3; }));
  }
  auto t = Task(task.ID);
  EXPECT_EQ(t.Err, media_release_comm::ErrLoginInvalid.Error());
  EXPECT_EQ(t.FailCount, 1u);
  auto items = Items(task.ID);
  EXPECT_EQ(items[0].Status, 3);
  EXPECT_EQ(items[0].Err, media_release_comm::ErrLoginInvalid.Error());
  EXPECT_EQ(items[1].Status, 0);
  auto stored = NewMediaAccountServiceByOrm().GetByID(account.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ChromeDataID, 0u);
  EXPECT_EQ(repositories::ChromeDataRepoGorm(orm::GetDb()).GetByID(account.ChromeDataID)->ID, 0u);
  EXPECT_EQ(Env::Get().Sim().Count("publish"), 0u);
}

}  // namespace
}  // namespace vorelink::services
