// Which account the session watch checks and when, on a real database with a checker that
// only records its calls: the six-hour limit, the check before a day rest ends, and the
// accounts it must leave alone. The browser side is in EvidenceBrowserTest.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "global/TempDir.h"
#include "global/TimeFormat.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "services/MediaReleaseTasksService.h"
#include "services/SessionHealthWatch.h"
#include "services/SettingsService.h"

namespace vorelink::services {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kUser = 1;

// Local time of a day in March 2026.
std::int64_t At(int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

class SessionHealthWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    ResetSessionHealthChecks();
    SetNow(At(10, 12, 0));
    ASSERT_TRUE(orm::SetSqliteDB(dir.path() / "t.db", orm::LogLevel::Silent));
    db = orm::GetDb();
    ASSERT_TRUE(migrates::RunMigrations(db));
  }
  void TearDown() override {
    global::ResetClockForTest();
    orm::ResetSqliteDB();
    ResetSessionHealthChecks();
  }
  void SetNow(std::int64_t t) {
    now = t;
    global::SetClockForTest([this] { return now.load(); });
  }

  // An account of the user, with a session whose profile folder exists when `session`.
  std::uint64_t Account(const std::string& name, bool session = true) {
    model::MediaAccount a;
    a.UserID = kUser;
    a.MediaType = "DouYin";
    a.MediaUniqueID = name;
    a.UniqueID = "cloud-" + name;
    a.MediaNickName = name;
    if (session) {
      model::ChromeData data;
      data.UserDirPath = (dir.path() / ("keep_" + name)).string();
      fs::create_directories(data.UserDirPath);
      EXPECT_TRUE(repositories::ChromeDataRepoGorm(db).Create(data));
      a.ChromeDataID = data.ID;
    }
    EXPECT_TRUE(repositories::MediaAccountRepoGorm(db).Create(a));
    return a.ID;
  }
  // A task of the account; a waiting one is due at `due`.
  void Task(std::uint64_t account, std::uint8_t status, std::int64_t due = 0, std::int64_t dayTime = 0,
            std::int64_t dayLastTime = 0) {
    model::MediaReleaseTasks t;
    t.UserID = kUser;
    t.MediaAccountID = account;
    t.MediaType = "DouYin";
    t.Title = "t";
    t.ExecPath = ".";
    t.Status = status;
    t.StartAt = due;
    t.NextExecAt = due;
    t.DayTime = dayTime;
    t.DayLastTime = dayLastTime;
    EXPECT_TRUE(repositories::MediaReleaseTasksRepoGorm(db).Create(t));
  }
  SessionHealthWatch Watch(bool loggedIn = true) {
    return SessionHealthWatch(db, [this, loggedIn](model::MediaAccount& a) {
      checked.push_back(a.ID);
      return loggedIn;
    });
  }

  testing::TempDir dir;
  std::atomic<std::int64_t> now{0};
  orm::Handle db;
  std::vector<std::uint64_t> checked;
};

TEST_F(SessionHealthWatchTest, ChecksEachWaitingAccountAtMostOnceInSixHours) {
  const auto later = now + 3600 * 24;
  auto a = Account("a");
  auto b = Account("b");
  Task(a, model::kTaskStatusWait, later);
  Task(a, model::kTaskStatusWait, later + 60);  // a second task does not make a second check
  Task(b, model::kTaskStatusWait, later);
  auto watch = Watch();

  // One account per pass, then nothing is due.
  EXPECT_NE(watch.RunOnce(kUser), 0u);
  EXPECT_NE(watch.RunOnce(kUser), 0u);
  EXPECT_EQ(watch.RunOnce(kUser), 0u);
  EXPECT_EQ(checked, (std::vector<std::uint64_t>{a, b}));

  SetNow(now + 6 * 3600 - 1);
  EXPECT_EQ(watch.RunOnce(kUser), 0u);
  SetNow(now + 1);
  EXPECT_EQ(watch.RunOnce(kUser), a);  // the one checked longest ago first
  EXPECT_EQ(SessionHealthLastCheck(a), now.load());
}

TEST_F(SessionHealthWatchTest, LeavesAloneWhatItMustNotOpenOrNeedNotCheck) {
  const auto later = now + 3600 * 24;
  auto publishing = Account("publishing");
  Task(publishing, model::kTaskStatusIng);
  Task(publishing, model::kTaskStatusWait, later);
  auto dueNow = Account("due");  // the runner checks it as it starts in a moment
  Task(dueNow, model::kTaskStatusWait, now + 30);
  auto noSession = Account("nosession", false);
  Task(noSession, model::kTaskStatusWait, later);
  auto done = Account("done");
  Task(done, model::kTaskStatusComplete);
  Task(done, model::kTaskStatusUserStop, later);
  auto open = Account("open");  // its profile is open in a browser window
  Task(open, model::kTaskStatusWait, later);
  fs::create_symlink("host-123", dir.path() / "keep_open" / "SingletonLock");
  auto held = Account("held");  // the runner just took it
  Task(held, model::kTaskStatusWait, later);

  auto watch = Watch();
  {
    auto hold = TryHoldAccount(held);
    ASSERT_TRUE(hold);
    EXPECT_EQ(watch.RunOnce(kUser), 0u);
  }
  EXPECT_TRUE(checked.empty());
  EXPECT_EQ(watch.RunOnce(kUser), held);  // once the hold is gone
  EXPECT_EQ(watch.RunOnce(kUser), 0u);
  EXPECT_EQ(checked, (std::vector<std::uint64_t>{held}));
  EXPECT_EQ(watch.RunOnce(0), 0u);  // nobody logged in
}

TEST_F(SessionHealthWatchTest, ChecksOnceMoreInTheHalfHourBeforeADayRestEnds) {
  // Rested since its publication yesterday; it resumes today at 08:00.
  SetNow(At(10, 6, 0));
  auto resting = Account("resting");
  Task(resting, model::kTaskStatusSysStop, 0, 8 * 3600, At(9, 20, 0));
  auto other = Account("other");
  Task(other, model::kTaskStatusWait, At(11, 0, 0));
  auto watch = Watch();
  EXPECT_NE(watch.RunOnce(kUser), 0u);
  EXPECT_NE(watch.RunOnce(kUser), 0u);  // both checked at 06:00
  checked.clear();

  struct Step {
    int hour, minute;
    std::uint64_t expect;
  };
  const std::vector<Step> steps = {
      {7, 29, 0},        // not yet within the half hour
      {7, 31, resting},  // within it, ahead of nothing else due
      {7, 45, 0},        // once only
      {8, 5, 0},         // resumed: back to the six-hour limit
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.hour << ":" << s.minute);
    SetNow(At(10, s.hour, s.minute));
    EXPECT_EQ(watch.RunOnce(kUser), s.expect);
  }
  // The extra check counts for the six-hour limit too.
  SetNow(At(10, 12, 1));
  EXPECT_EQ(watch.RunOnce(kUser), other);
  EXPECT_EQ(watch.RunOnce(kUser), 0u);
  SetNow(At(10, 13, 32));
  EXPECT_EQ(watch.RunOnce(kUser), resting);
}

// An open-platform account whose renewal met a busy platform: the check found nothing out.
// That is no logout, and the account is looked at again sooner than the regular limit.
TEST_F(SessionHealthWatchTest, ACheckThatCouldNotBeMadeIsTriedAgainSooner) {
  const auto later = now + 3600 * 24;
  auto busy = Account("busy");
  Task(busy, model::kTaskStatusWait, later);
  auto other = Account("other");
  Task(other, model::kTaskStatusWait, later);
  std::map<std::uint64_t, std::vector<SessionVerdict>> script = {
      {busy, {SessionVerdict::Unchecked, SessionVerdict::LoggedIn}}, {other, {SessionVerdict::LoggedIn}}};
  SessionHealthOptions options;
  SessionHealthWatch watch(
      db,
      [&](model::MediaAccount& a) {
        checked.push_back(a.ID);
        auto& left = script[a.ID];
        if (left.empty()) return SessionVerdict::LoggedIn;
        auto verdict = left.front();
        left.erase(left.begin());
        return verdict;
      },
      options);
  const auto start = now.load();
  EXPECT_EQ(watch.RunOnce(kUser), busy);
  EXPECT_EQ(watch.RunOnce(kUser), other);  // the failed check does not hold the others up
  SetNow(start + options.RetryAfter.count() - 1);
  EXPECT_EQ(watch.RunOnce(kUser), 0u);
  SetNow(start + options.RetryAfter.count());
  EXPECT_EQ(watch.RunOnce(kUser), busy);
  // Checked for real now: back to the regular limit.
  SetNow(start + options.RetryAfter.count() * 2);
  EXPECT_EQ(watch.RunOnce(kUser), 0u);
  EXPECT_EQ(checked, (std::vector<std::uint64_t>{busy, other, busy}));
}

TEST_F(SessionHealthWatchTest, NamesTheAccountsWhoseTasksWaitForALogin) {
  auto lost = Account("lost", false);
  Task(lost, model::kTaskStatusWait, now);
  auto fine = Account("fine");
  Task(fine, model::kTaskStatusWait, now);
  auto finished = Account("finished", false);
  Task(finished, model::kTaskStatusComplete);
  auto paused = Account("paused", false);
  Task(paused, model::kTaskStatusUserStop);
  auto accounts = AccountsToLogInAgain(db, kUser);
  ASSERT_TRUE(accounts);
  std::vector<std::string> names;
  for (const auto& a : *accounts) names.push_back(a.MediaNickName);
  EXPECT_EQ(names, (std::vector<std::string>{"lost", "paused"}));
  EXPECT_TRUE(AccountsToLogInAgain(db, kUser + 1)->empty());
}

}  // namespace
}  // namespace vorelink::services
