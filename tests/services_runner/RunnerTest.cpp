// The task runner on a real SQLite file with a scripted platform adapter in place of the
// browser: the scheduler ticks, every outcome of an item, the daily limit on a clock the
// test sets, the task cap, pause and deletion during a run, and the start-up repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "global/TempDir.h"
#include "global/ShanghaiTime.h"
#include "global/TimeFormat.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "services/MediaReleaseTasksService.h"
#include "services/SettingsService.h"
#include "services/UserService.h"

namespace vorelink::services {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;

// What the scripted adapter does with the next publications, in order; an empty script
// publishes. A gate holds a publication until the test opens it.
struct Script {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<sErr::SErr>> outcomes;
  std::optional<sErr::SErr> loginErr;
  bool gated = false;
  int inside = 0;  // publications in progress
  int maxInside = 0;
  std::vector<std::string> published;
  int closed = 0;
  media_release_comm::UserFields fields;  // what the adapter read of the user
  bool fieldsFresh = true;

  void Open() {
    std::lock_guard lock(mu);
    gated = false;
    cv.notify_all();
  }
  void WaitInside(int n) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return inside >= n; }));
  }
};

class ScriptedPlatform : public media_release_comm::MediaReleasePlatform {
 public:
  explicit ScriptedPlatform(Script& s) : s_(s) {}
  sErr::Result<int> ClearVideo() override { return 0; }
  void Close() override {
    std::lock_guard lock(s_.mu);
    ++s_.closed;
  }
  sErr::Status DeleteVideo(std::string_view) override { return sErr::Ok(); }
  std::shared_ptr<browser_driver::ChromeDriver> GetChromeDpDriver() override { return nullptr; }
  std::string GetMediaType() const override { return "DouYin"; }
  media_release_comm::UserFields GetUserFields() const override {
    std::lock_guard lock(s_.mu);
    return s_.fields;
  }
  bool UserFieldsFresh() const override {
    std::lock_guard lock(s_.mu);
    return s_.fieldsFresh;
  }
  sErr::Status LoginOK() override {
    std::lock_guard lock(s_.mu);
    if (s_.loginErr) return sErr::Fail(*s_.loginErr);
    return sErr::Ok();
  }
  sErr::Result<media_release_comm::Qrcode> LoginQr() override { return media_release_comm::Qrcode{}; }
  void LoginSuccessAfter() override {}
  sErr::Status OpenVideoPage() override { return sErr::Ok(); }
  sErr::Status ReleaseContent(media_release_comm::ReleaseFile& file) override {
    std::unique_lock lock(s_.mu);
    ++s_.inside;
    s_.maxInside = std::max(s_.maxInside, s_.inside);
    s_.cv.notify_all();
    s_.cv.wait(lock, [&] { return !s_.gated; });
    --s_.inside;
    std::optional<sErr::SErr> outcome;
    if (!s_.outcomes.empty()) {
      outcome = s_.outcomes.front();
      s_.outcomes.erase(s_.outcomes.begin());
    }
    if (outcome) return sErr::Fail(*outcome);
    s_.published.push_back(file.Title);
    file.TagsTopicsReal = 2;
    file.PublishID = "pub-" + file.Title;
    return sErr::Ok();
  }
  sErr::Status WaitLogin(const global::Context&) override { return sErr::Ok(); }

 private:
  Script& s_;
};

// Shanghai time of a day in March 2026.
std::int64_t At(int day, int hour, int minute, int second) {
  return global::ToUnix({.year = 2026, .month = 3, .day = day, .hour = hour, .minute = minute, .second = second});
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir = fs::current_path();
    fs::current_path(dir.path());  // the token file of the logged-in user lives here
    SetNow(At(10, 12, 0, 0));
    ASSERT_TRUE(orm::SetSqliteDB(dir / "t.db", orm::LogLevel::Silent));
    db = orm::GetDb();
    ASSERT_TRUE(migrates::RunMigrations(db));
    ASSERT_TRUE(SettingsService(db).ReloadSettings());
    SetTaskMaxNum(0);

    model::User user;
    user.Phone = "13800000000";
    user.Token = "token-1";
    user.TokenStatus = 1;
    ASSERT_TRUE(UserService(db).Save(user));
    userID = user.ID;
    ASSERT_TRUE(WriteUserTokenFile("token-1"));

    model::ChromeData session;
    session.UserDirPath = dir / "profile";
    ASSERT_TRUE(repositories::ChromeDataRepoGorm(db).Create(session));
    account.UserID = userID;
    account.MediaType = "DouYin";
    account.MediaUniqueID = "u1";
    account.UniqueID = "cloud-1";
    account.ChromeDataID = session.ID;
    ASSERT_TRUE(repositories::MediaAccountRepoGorm(db).Create(account));
    other = account;
    other.ID = 0;
    other.MediaUniqueID = "u2";
    other.UniqueID = "cloud-2";
    ASSERT_TRUE(repositories::MediaAccountRepoGorm(db).Create(other));
  }
  void TearDown() override {
    global::ResetClockForTest();
    orm::ResetSqliteDB();
    fs::current_path(oldDir);
  }

  void SetNow(std::int64_t t) {
    now = t;
    global::SetClockForTest([this] { return now.load(); });
  }
  void SetTaskMaxNum(int n) { ASSERT_TRUE(SettingsService(db).SaveByValidator("taskMaxNum", std::to_string(n))); }

  MediaReleaseTasksService Service() {
    MediaReleaseTasksService svc(db);
    svc.SetPlatformFactory([this](model::MediaAccount& a)
                               -> sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> {
      EXPECT_TRUE(a.ID == account.ID || a.ID == other.ID);
      return std::make_unique<ScriptedPlatform>(script);
    });
    return svc;
  }

  // A due task with `n` items (files "<title>-<i>.mp4" in a folder of its own).
  MediaReleaseTasks AddTask(const std::string& title, int n, std::uint32_t interval = 60) {
    fs::path folder = dir.path() / title;
    fs::create_directories(folder);
    MediaReleaseTasks task;
    task.Title = title;
    task.UserID = userID;
    task.MediaAccountID = account.ID;
    task.MediaType = "DouYin";
    task.ExecPath = folder.string();
    task.StartAt = now - 10;
    task.Interval = interval;
    task.IntervalMax = interval;
    task.TotalCount = static_cast<std::uint32_t>(n);
    EXPECT_TRUE(repositories::MediaReleaseTasksRepoGorm(db).Create(task));
    std::vector<MediaReleaseTasksItems> items;
    for (int i = 1; i <= n; ++i) {
      auto path = folder / fmt::format("{}-{}.mp4", title, i);
      std::ofstream(path) << "video";
      MediaReleaseTasksItems item;
      item.UserID = userID;
      item.TasksID = task.ID;
      item.FilePath = path.string();
      item.Title = fmt::format("{}-{}", title, i);
      items.push_back(item);
    }
    EXPECT_TRUE(repositories::MediaReleaseTasksItemsRepoGorm(db).Create(items));
    return task;
  }
  void SetTask(std::uint64_t id, const std::string& assignments) {
    ASSERT_TRUE(db.Exec("UPDATE media_release_tasks SET " + assignments + " WHERE id = ?",
                        {static_cast<std::int64_t>(id)}));
  }
  MediaReleaseTasks Task(std::uint64_t id) { return *repositories::MediaReleaseTasksRepoGorm(db).GetByID(id); }
  std::vector<MediaReleaseTasksItems> Items(std::uint64_t id) {
    auto items = *repositories::MediaReleaseTasksItemsRepoGorm(db).GetByTasksID(id);
    std::ranges::sort(items, {}, &MediaReleaseTasksItems::ID);
    return items;
  }
  std::vector<int> ItemStatuses(std::uint64_t id) {
    std::vector<int> out;
    for (const auto& i : Items(id)) out.push_back(i.Status);
    return out;
  }

  testing::TempDir dir;
  fs::path oldDir;
  std::atomic<std::int64_t> now{0};
  orm::Handle db;
  std::uint64_t userID = 0;
  model::MediaAccount account, other;
  Script script;
};

TEST_F(RunnerTest, PublishesOneItemPerDueTickWithTheIntervalBetween) {
  auto task = AddTask("a", 3);
  const auto start = now.load();
  Service().RunCron();
  auto t = Task(task.ID);
  EXPECT_EQ(t.Status, 0);
  EXPECT_EQ(t.SuccessCount, 1u);
  EXPECT_EQ(t.StartExecAt, start);
  EXPECT_EQ(t.NextExecAt, start + 60);
  EXPECT_EQ(t.DayCount, 1u);
  EXPECT_EQ(t.TagsTopicsReal, 2u);
  EXPECT_EQ(ItemStatuses(task.ID), (std::vector<int>{2, 0, 0}));
  auto first = Items(task.ID)[0];
  EXPECT_EQ(first.PublishID, "pub-a-1");
  EXPECT_EQ(first.StartAt, start);
  EXPECT_EQ(first.EndAt, start);
  EXPECT_EQ(script.closed, 1);

  SetNow(start + 59);  // not yet due
  Service().RunCron();
  EXPECT_EQ(script.published.size(), 1u);
  for (int k = 1; k <= 2; ++k) {
    SetNow(start + 60 * k);
    Service().RunCron();
  }
  t = Task(task.ID);
  EXPECT_EQ(script.published, (std::vector<std::string>{"a-1", "a-2", "a-3"}));
  EXPECT_EQ(t.Status, 2);
  EXPECT_EQ(t.SuccessCount, 3u);
  EXPECT_EQ(t.FailCount, 0u);
  EXPECT_EQ(t.EndExecAt, start + 120);
  EXPECT_EQ(t.StartExecAt, start);  // the first run's start stays
  EXPECT_EQ(ItemStatuses(task.ID), (std::vector<int>{2, 2, 2}));

  // Another user's task and a task whose start lies ahead are not picked.
  auto later = AddTask("later", 1);
  SetTask(later.ID, fmt::format("start_at = {}", now.load() + 100));
  auto foreign = AddTask("foreign", 1);
  SetTask(foreign.ID, "user_id = 999");
  Service().RunCron();
  EXPECT_EQ(script.published.size(), 3u);
}

TEST_F(RunnerTest, ItemOutcomes) {
  struct Case {
    std::string name;
    std::optional<sErr::SErr> releaseErr;
    bool removeFile = false;
    bool retry = false;
    int taskStatus;
    std::uint32_t fail;
    int itemStatus;
    std::string itemErr;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, true, false, 0, 1, 3, "文件未找到."},
      {"platform error", sErr::New("上传失败"), false, false, 0, 1, 3, "上传失败"},
      {"network", sErr::ErrNetworkAbnormal, false, false, 0, 1, 3, sErr::ErrNetworkAbnormal.Error()},
      {"retry", sErr::New("上传失败"), false, true, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = AddTask("o" + std::to_string(&c - cases), 2);
    if (c.retry) SetTask(task.ID, "fail_item_reset = 1");
    auto items = Items(task.ID);
    if (c.removeFile) fs::remove(items[0].FilePath);
    if (c.releaseErr) script.outcomes = {c.releaseErr};
    Service().RunCron();
    auto t = Task(task.ID);
    EXPECT_EQ(t.Status, c.taskStatus);
    EXPECT_EQ(t.FailCount, c.fail);
    EXPECT_EQ(t.SuccessCount, 0u);
    EXPECT_EQ(t.Err, "");
    EXPECT_EQ(t.NextExecAt, now + 60);  // the task goes on after the interval
    auto item = Items(task.ID)[0];
    EXPECT_EQ(item.Status, c.itemStatus);
    EXPECT_EQ(item.Err, c.itemErr);
    // Out of the way of the next case.
    SetTask(task.ID, "status = 3");
  }

  // The next turn of a retried item is the same item; it then succeeds.
  auto retried = Task(AddTask("r", 2).ID);
  SetTask(retried.ID, "fail_item_reset = 1");
  script.outcomes = {sErr::New("x")};
  Service().RunCron();
  SetNow(now + 60);
  Service().RunCron();
  EXPECT_EQ(script.published.back(), "r-1");
  EXPECT_EQ(ItemStatuses(retried.ID), (std::vector<int>{2, 0}));
}

TEST_F(RunnerTest, InvalidLoginPausesTheTaskAndForgetsTheSession) {
  auto task = AddTask("login", 2);
  script.loginErr = media_release_comm::ErrLoginInvalid;
  Service().RunCron();
  auto t = Task(task.ID);
  EXPECT_EQ(t.Status, 3);
  EXPECT_EQ(t.Err, media_release_comm::ErrLoginInvalid.Error());
  EXPECT_EQ(t.FailCount, 1u);
  EXPECT_EQ(ItemStatuses(task.ID), (std::vector<int>{3, 0}));
  auto stored = *repositories::MediaAccountRepoGorm(db).GetByID(account.ID);
  EXPECT_EQ(stored.ChromeDataID, 0u);
  EXPECT_EQ(repositories::ChromeDataRepoGorm(db).GetByID(account.ChromeDataID)->ID, 0u);

  // A paused task is not picked; resumed without a session its run pauses it again.
  SetNow(now + 600);
  Service().RunCron();
  EXPECT_EQ(Task(task.ID).Status, 3);
  script.loginErr.reset();

  // Without a session a task is not started into a certain failure: it waits for a new
  // login, saying so, and its item is untouched.
  auto retry = AddTask("login-retry", 1);
  SetTask(retry.ID, "fail_item_reset = 1");
  script.loginErr = media_release_comm::ErrLoginInvalid;
  Service().RunCron();
  EXPECT_EQ(Task(retry.ID).Status, 0);
  EXPECT_EQ(Task(retry.ID).Err, kErrWaitAccountLogin);
  EXPECT_EQ(ItemStatuses(retry.ID), (std::vector<int>{0}));

  // With a session again and retry on, the item waits for the next turn and is not
  // counted as done.
  model::ChromeData again;
  again.UserDirPath = dir.path() / "profile-again";
  ASSERT_TRUE(repositories::ChromeDataRepoGorm(db).Create(again));
  ASSERT_TRUE(db.Exec("UPDATE media_account SET chrome_data_id = ? WHERE id = ?",
                      {static_cast<std::int64_t>(again.ID), static_cast<std::int64_t>(account.ID)}));
  SetNow(now + kWaitAccountLoginRetrySeconds);
  Service().RunCron();
  t = Task(retry.ID);
  EXPECT_EQ(t.Status, 3);
  EXPECT_EQ(t.FailCount, 0u);
  EXPECT_EQ(ItemStatuses(retry.ID), (std::vector<int>{0}));
}

TEST_F(RunnerTest, ChecksThatFailPauseTheTaskWithTheReason) {
  auto noFolder = AddTask("nofolder", 1);
  fs::remove_all(dir.path() / "nofolder");
  Service().RunCron();
  auto t = Task(noFolder.ID);
  EXPECT_EQ(t.Status, 3);
  EXPECT_EQ(t.Err, (dir.path() / "nofolder").string() + "不是一个有效的目录或者xlsx文件");

  auto factoryFails = AddTask("factory", 1);
  auto svc = Service();
  svc.SetPlatformFactory([](model::MediaAccount&) -> sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> {
    return sErr::Fail("浏览器启动失败");
  });
  svc.RunCron();
  t = Task(factoryFails.ID);
  EXPECT_EQ(t.Status, 3);
  EXPECT_EQ(t.Err, "浏览器启动失败");
  EXPECT_EQ(ItemStatuses(factoryFails.ID), (std::vector<int>{0}));

  // Counters that say items remain while none waits: complete, not an endless loop.
  auto odd = AddTask("odd", 1);
  ASSERT_TRUE(db.Exec("UPDATE media_release_tasks_items SET status = 2 WHERE tasks_id = ?",
                      {static_cast<std::int64_t>(odd.ID)}));
  Service().RunCron();
  EXPECT_EQ(Task(odd.ID).Status, 2);
}

TEST_F(RunnerTest, DailyLimitRestsTheTaskUntilTheNextDaysTime) {
  SetNow(At(10, 7, 0, 0));  // before the day time: the first day is not held back
  auto task = AddTask("day", 4);
  SetTask(task.ID, "day_max = 2, day_time = 28800");  // 08:00:00
  for (int k = 0; k < 3; ++k) {
    Service().RunCron();
    SetNow(now + 60);
  }
  auto t = Task(task.ID);
  EXPECT_EQ(t.SuccessCount, 2u);
  EXPECT_EQ(t.Status, 4);
  EXPECT_EQ(t.DayCount, 2u);
  EXPECT_EQ(ItemStatuses(task.ID), (std::vector<int>{2, 2, 0, 0}));

  Service().RunCronDayRest();  // same day: stays
  EXPECT_EQ(Task(task.ID).Status, 4);
  SetNow(At(11, 7, 59, 0));  // next day, before the day time
  Service().RunCronDayRest();
  EXPECT_EQ(Task(task.ID).Status, 4);
  SetNow(At(11, 8, 0, 1));
  Service().RunCronDayRest();
  EXPECT_EQ(Task(task.ID).Status, 0);
  Service().RunCron();
  t = Task(task.ID);
  EXPECT_EQ(t.SuccessCount, 3u);
  EXPECT_EQ(t.DayCount, 1u);  // counting starts again
  EXPECT_EQ(t.Status, 0);

  // A task resumed by hand on a new day before its day time rests again.
  SetNow(At(12, 6, 0, 0));
  Service().RunCron();
  t = Task(task.ID);
  EXPECT_EQ(t.Status, 4);
  EXPECT_EQ(t.SuccessCount, 3u);
}

TEST_F(RunnerTest, TaskCapHoldsTheSecondTaskUntilTheFirstEnds) {
  for (int cap : {1, 0}) {
    SCOPED_TRACE(cap);
    SetTaskMaxNum(cap);
    auto a = AddTask(fmt::format("cap{}a", cap), 1);
    auto b = AddTask(fmt::format("cap{}b", cap), 1);
    // a first, b second, on another account
    SetTask(b.ID, fmt::format("next_exec_at = {}, media_account_id = {}", now.load(), other.ID));
    script.gated = true;
    std::thread first([&] { Service().RunCron(); });
    script.WaitInside(1);
    EXPECT_EQ(Task(a.ID).Status, 1);
    if (cap == 1) {
      EXPECT_EQ(TaskNumCurrentRun(), 1);
      Service().RunCron();  // over the cap: b stays waiting
      EXPECT_EQ(Task(b.ID).Status, 0);
      EXPECT_EQ(TaskNumCurrentRun(), 1);
      script.Open();
      first.join();
      Service().RunCron();
    } else {
      std::thread second([&] { Service().RunCron(); });
      script.WaitInside(2);  // both publish at once
      EXPECT_EQ(Task(b.ID).Status, 1);
      script.Open();
      second.join();
      first.join();
    }
    EXPECT_EQ(Task(a.ID).Status, 2);
    EXPECT_EQ(Task(b.ID).Status, 2);
    EXPECT_EQ(TaskNumCurrentRun(), 0);
  }
  EXPECT_EQ(script.maxInside, 2);

  // Without a cap, two tasks of one account still take turns: its browser profile can be
  // open only once. The other account's task is not held up meanwhile.
  auto c = AddTask("same-c", 1);
  auto d = AddTask("same-d", 1);
  auto e = AddTask("other-e", 1);
  SetTask(d.ID, fmt::format("next_exec_at = {}", now.load() - 1));
  SetTask(e.ID, fmt::format("next_exec_at = {}, media_account_id = {}", now.load(), other.ID));
  script.gated = true;
  std::thread first([&] { Service().RunCron(); });
  script.WaitInside(1);
  std::thread second([&] { Service().RunCron(); });  // d's account is busy: e goes
  script.WaitInside(2);
  EXPECT_EQ(Task(c.ID).Status, 1);
  EXPECT_EQ(Task(d.ID).Status, 0);
  EXPECT_EQ(Task(e.ID).Status, 1);
  script.Open();
  first.join();
  second.join();
  Service().RunCron();
  EXPECT_EQ(Task(c.ID).Status, 2);
  EXPECT_EQ(Task(d.ID).Status, 2);
  EXPECT_EQ(Task(e.ID).Status, 2);
}

TEST_F(RunnerTest, PauseOrDeletionDuringARun) {
  auto task = AddTask("p", 2);
  script.gated = true;
  std::thread run([&] { Service().RunCron(); });
  script.WaitInside(1);
  std::int64_t changed = 0;
  auto form = [&](std::uint64_t id) {
    return global::RequestView{"application/x-www-form-urlencoded", "ID=" + std::to_string(id)};
  };
  ASSERT_TRUE(Service().StopStartByCtx_UserID(form(task.ID), userID, changed));
  ASSERT_EQ(changed, 1);
  // Resumed while the item still runs: no second run may start on the task meanwhile.
  ASSERT_TRUE(Service().StopStartByCtx_UserID(form(task.ID), userID, changed));
  EXPECT_EQ(Task(task.ID).Status, 0);
  Service().RunCron();
  ASSERT_TRUE(Service().StopStartByCtx_UserID(form(task.ID), userID, changed));  // paused again
  script.Open();
  run.join();
  auto t = Task(task.ID);
  EXPECT_EQ(t.Status, 3);  // the pause stays
  EXPECT_EQ(t.SuccessCount, 1u);
  EXPECT_EQ(script.published, (std::vector<std::string>{"p-1"}));
  EXPECT_EQ(ItemStatuses(task.ID), (std::vector<int>{2, 0}));

  // Deleted while running (allowed once paused): nothing comes back.
  ASSERT_TRUE(Service().StopStartByCtx_UserID(form(task.ID), userID, changed));  // resume
  script.gated = true;
  std::thread second([&] { Service().RunCron(); });
  script.WaitInside(1);
  ASSERT_TRUE(Service().StopStartByCtx_UserID(form(task.ID), userID, changed));  // pause
  ASSERT_TRUE(Service().DeleteByID_UserID(task.ID, userID));
  script.Open();
  second.join();
  EXPECT_EQ(Task(task.ID).ID, 0u);
  EXPECT_TRUE(Items(task.ID).empty());
}

TEST_F(RunnerTest, StartUpRepairAfterAKilledProcess) {
  auto midway = AddTask("midway", 3);  // killed while its second item ran
  SetTask(midway.ID, "status = 1, success_count = 1");
  auto items = Items(midway.ID);
  ASSERT_TRUE(db.Exec("UPDATE media_release_tasks_items SET status = 2 WHERE id = ?",
                      {static_cast<std::int64_t>(items[0].ID)}));
  ASSERT_TRUE(db.Exec("UPDATE media_release_tasks_items SET status = 1 WHERE id = ?",
                      {static_cast<std::int64_t>(items[1].ID)}));
  auto counted = AddTask("counted", 1);  // its item was published, the counters say so
  SetTask(counted.ID, "status = 1, success_count = 1");
  ASSERT_TRUE(db.Exec("UPDATE media_release_tasks_items SET status = 1 WHERE tasks_id = ?",
                      {static_cast<std::int64_t>(counted.ID)}));
  auto uncounted = AddTask("uncounted", 2);  // one item published, the counters missed it
  ASSERT_TRUE(db.Exec("UPDATE media_release_tasks_items SET status = 2 WHERE id = ?",
                      {static_cast<std::int64_t>(Items(uncounted.ID)[0].ID)}));
  SetTask(uncounted.ID, "status = 3");
  auto stray = AddTask("stray", 1);  // a running item under a paused task
  SetTask(stray.ID, "status = 3");
  ASSERT_TRUE(db.Exec("UPDATE media_release_tasks_items SET status = 1 WHERE tasks_id = ?",
                      {static_cast<std::int64_t>(stray.ID)}));

  auto svc = Service();
  svc.ResetStatus();
  svc.ResetExecCountAll();
  EXPECT_EQ(Task(midway.ID).Status, 0);
  EXPECT_EQ(ItemStatuses(midway.ID), (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(Task(counted.ID).Status, 2);
  EXPECT_GT(Task(counted.ID).EndExecAt, 0);
  EXPECT_EQ(ItemStatuses(counted.ID), (std::vector<int>{2}));
  EXPECT_EQ(ItemStatuses(stray.ID), (std::vector<int>{0}));
  EXPECT_EQ(Task(uncounted.ID).SuccessCount, 1u);
  EXPECT_EQ(Task(uncounted.ID).Status, 3);

  // The next run publishes the interrupted item.
  Service().RunCron();
  EXPECT_EQ(script.published, (std::vector<std::string>{"midway-2"}));
  EXPECT_EQ(Task(midway.ID).SuccessCount, 2u);
}

TEST_F(RunnerTest, RunOnceOutsideTheSchedulerTakesTheTaskAndTheNamedItem) {
  auto task = AddTask("once", 3);
  auto items = Items(task.ID);
  auto t = Task(task.ID);
  ASSERT_TRUE(Service().RunTask_OnceItem(t, false, items[2].ID));
  EXPECT_EQ(script.published, (std::vector<std::string>{"once-3"}));
  EXPECT_EQ(ItemStatuses(task.ID), (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(Task(task.ID).Status, 0);
  // A task that is not waiting is refused, and nothing is published.
  SetTask(task.ID, "status = 1");
  t = Task(task.ID);
  auto refused = Service().RunTask_OnceItem(t, false, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Error(), "任务抖音(视频+图文)-once正在执行中...");
  EXPECT_EQ(script.published.size(), 1u);
  EXPECT_EQ(Task(task.ID).Status, 1);
}

// Another connection (a console save, a slow request) holds the write lock past the busy
// timeout just as a publication ends: its outcome and the end of the run wait for the
// lock instead of being lost, which would leave the task running and publish the item
// again after a restart.
TEST_F(RunnerTest, OutcomeAndRunEndWaitForABusyDatabase) {
  auto task = AddTask("busy", 2);
  script.gated = true;
  std::thread run([&] { Service().RunCron(); });
  script.WaitInside(1);

  auto second = orm::Database::Open(dir / "t.db", orm::LogLevel::Silent);
  ASSERT_TRUE(second);
  auto lock = (*second)->Root().Begin();
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock->Exec("UPDATE settings SET name = name"));
  script.Open();
  std::this_thread::sleep_for(6500ms);  // longer than the 5 s busy timeout
  ASSERT_TRUE(lock->Commit());
  run.join();

  auto t = Task(task.ID);
  EXPECT_EQ(t.Status, 0);
  EXPECT_EQ(t.SuccessCount, 1u);
  EXPECT_EQ(ItemStatuses(task.ID), (std::vector<int>{2, 0}));
  EXPECT_EQ(Items(task.ID)[0].PublishID, "pub-busy-1");
}

}  // namespace
// A platform that refreshes the user after publishing: a complete read replaces the
// stored fields, a failed one leaves them as they were.
TEST_F(RunnerTest, RefreshedUserIsStoredOnlyWhenTheReadSucceeded) {
  struct Case {
    bool fresh;
    const char* nick;
    int fans;
  };
  for (const auto& c : {Case{true, "新昵称", 42}, Case{false, "旧昵称", 7}}) {
    SCOPED_TRACE(c.fresh);
    account.MediaType = "XiGua";
    account.MediaNickName = "旧昵称";
    account.MediaAvatar = "https://old/avatar.png";
    account.FansCount = 7;
    ASSERT_TRUE(repositories::MediaAccountRepoGorm(db).Save(
        account, {"media_type", "media_nick_name", "media_avatar", "fans_count"}));
    {
      std::lock_guard lock(script.mu);
      script.fields = {};
      script.fields.UniqueID = "u1";
      if (c.fresh) {
        script.fields.NickName = "新昵称";
        script.fields.Avatar = "https://new/avatar.png";
        script.fields.FansCount = 42;
      }
      script.fieldsFresh = c.fresh;
    }
    auto task = AddTask(c.fresh ? "fresh" : "stale", 1);
    SetTask(task.ID, "media_type = 'XiGua'");
    Service().RunCron();
    ASSERT_EQ(ItemStatuses(task.ID), (std::vector<int>{2}));
    auto stored = *repositories::MediaAccountRepoGorm(db).GetByID(account.ID);
    EXPECT_EQ(stored.MediaNickName, c.nick);
    EXPECT_EQ(stored.FansCount, c.fans);
    EXPECT_EQ(stored.MediaAvatar, c.fresh ? "https://new/avatar.png" : "https://old/avatar.png");
  }
}

}  // namespace vorelink::services
