// An open-platform account's stored session when its token is renewed through the account
// service and the session watch: the platform's answers to the renewal decide whether the
// session (the only copy of the refresh token) goes or stays. Both emulators, a real SQLite
// file and real headless Chromium.
#include <ctime>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "KsOpenTestEnv.h"
#include "global/TimeFormat.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "media_release/media_release_open_api/KSOpenAPI.h"
#include "migrates/Migrates.h"
#include "model/MediaReleaseTasks.h"
#include "orm/Db.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "services/ChromeDataService.h"
#include "services/MediaAccountService.h"
#include "services/SessionHealthWatch.h"

namespace vorelink::services {
namespace {

namespace fs = std::filesystem;
namespace mrc = media_release_comm;
namespace oa = media_release_open_api;
using ks_open_emulator::Fault;
using namespace std::chrono_literals;

constexpr std::uint64_t kUser = 1;

class KsOpenSessionTest : public ::testing::Test {
 protected:
  KsOpenSessionTest() {
    // Every token the platform issues is within the renewal margin: each check renews.
    env_.Open().SetAccessTtl(300);
    EXPECT_TRUE(orm::SetSqliteDB(env_.Dir() / "t.db", orm::LogLevel::Silent));
    db_ = orm::GetDb();
    EXPECT_TRUE(migrates::RunMigrations(db_));
    ResetSessionHealthChecks();
  }
  ~KsOpenSessionTest() override {
    global::ResetClockForTest();
    ResetSessionHealthChecks();
    orm::ResetSqliteDB();
  }

  // An account logged in with a token the platform just issued, its session saved as the
  // account service saves one.
  model::MediaAccount Account() {
    auto token = oa::AccessToken_KS::FromResponse(env_.Open().IssueToken().dump(), std::time(nullptr));
    EXPECT_TRUE(token.has_value());
    auto options = std::make_shared<browser_driver::ChromeOptions>();
    options->Headless = true;
    options->ExecPath = "/usr/bin/chromium";
    options->UserDataDir = (env_.Dir() / "keep_account").string();
    options->KeepUserDataDir = true;
    options->Timeout = 30s;
    auto driver = browser_driver::ChromeDriver::NewChromeDriver(options);
    EXPECT_TRUE(driver.has_value()) << (driver ? "" : driver.error().Error());
    model::ChromeData data;
    if (driver) {
      EXPECT_TRUE((*driver)->Navigate(env_.Open().BaseUrl() + "/").has_value());
      EXPECT_TRUE((*driver)->SetLocalStorages({{"aToken_ks", token->ToJson()}}).has_value());
      EXPECT_TRUE(NewChromeDataServiceByOrm(db_).SaveByChromeDpDriver(**driver, data).has_value());
      (*driver)->Close();
    }
    model::MediaAccount a;
    a.UserID = kUser;
    a.MediaType = std::string(mrc::MediaTypeKuaiShouOpenAPI);
    a.MediaUniqueID = token->OpenID;
    a.UniqueID = "cloud-ks";
    a.MediaNickName = "快手开放平台用户";
    a.ChromeDataID = data.ID;
    EXPECT_TRUE(repositories::MediaAccountRepoGorm(db_).Create(a).has_value());
    return a;
  }

  model::MediaAccount Stored(std::uint64_t id) { return repositories::MediaAccountRepoGorm(db_).GetByID(id).value(); }

  // The refresh token the account's saved session holds; empty without a session.
  std::string StoredRefreshToken(std::uint64_t id) {
    auto account = Stored(id);
    if (account.ChromeDataID == 0) return {};
    auto data = repositories::ChromeDataRepoGorm(db_).GetByID(account.ChromeDataID);
    if (!data || data->ID == 0) return {};
    auto items = GetChromeDpLocalStorage(*data);
    auto token = oa::AccessToken_KS::FromJson(items["aToken_ks"]);
    return token ? token->RefreshToken : std::string();
  }

  // A check as the console and the runner make one, the session cleared when invalid.
  sErr::Status Check(std::uint64_t id) {
    auto account = Stored(id);
    return MediaAccountService(db_).CheckLogin(account, true);
  }

  testing_ks::KsOpenTestEnv env_;
  orm::Handle db_;
};

TEST_F(KsOpenSessionTest, OnlyARefusedRenewalDeletesTheSession) {
  const auto id = Account().ID;
  ASSERT_NE(Stored(id).ChromeDataID, 0u);
  ASSERT_TRUE(Check(id).has_value());  // renews and saves
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // none: the platform cannot be reached
  };
  const Case passing[] = {
      {"503 系统繁忙", Fault::SystemBusy("/oauth2/refresh_token")},
      {"429 rate limit", Fault::RateLimited("/oauth2/refresh_token")},
      {"500", Fault::ServerError("/oauth2/refresh_token")},
      {"network failure", std::nullopt},
      {"unreadable answer", Fault::Garbage("/oauth2/refresh_token")},
  };
  for (const auto& c : passing) {
    SCOPED_TRACE(c.name);
    const auto refresh = StoredRefreshToken(id);
    ASSERT_FALSE(refresh.empty());
    if (c.fault) {
      env_.Open().AddFault(*c.fault);
    } else {
      env_.WriteConfig("http://127.0.0.1:1");
    }
    auto st = Check(id);
    ASSERT_FALSE(st.has_value());
    EXPECT_FALSE(sErr::Is(st.error(), mrc::ErrLoginInvalid)) << st.error().Error();
    EXPECT_NE(Stored(id).ChromeDataID, 0u) << "the session went with a passing error";
    EXPECT_EQ(StoredRefreshToken(id), refresh);

    // Once the trouble has passed the kept refresh token renews, and the session keeps the
    // new one.
    env_.Open().ClearFaults();
    env_.WriteConfig(env_.Open().BaseUrl());
    ASSERT_TRUE(Check(id).has_value());
    EXPECT_NE(StoredRefreshToken(id), refresh);
  }

  // The platform refuses the refresh token: the login is over and the session goes.
  const auto dir = repositories::ChromeDataRepoGorm(db_).GetByID(Stored(id).ChromeDataID)->UserDirPath;
  env_.Open().AddFault(Fault::InvalidGrant());
  auto st = Check(id);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(sErr::Is(st.error(), mrc::ErrLoginInvalid)) << st.error().Error();
  EXPECT_EQ(Stored(id).ChromeDataID, 0u);
  EXPECT_FALSE(fs::exists(dir));
}

// The watch in the background: a busy platform is a check that could not be made, not a
// logout; it is tried again sooner than the regular six hours.
TEST_F(KsOpenSessionTest, TheSessionWatchKeepsTheSessionWhenThePlatformIsBusy) {
  const auto account = Account();
  model::MediaReleaseTasks task;
  task.UserID = kUser;
  task.MediaAccountID = account.ID;
  task.MediaType = account.MediaType;
  task.Title = "t";
  task.ExecPath = ".";
  task.Status = model::kTaskStatusWait;
  task.StartAt = task.NextExecAt = global::NowUnix() + 86400;
  ASSERT_TRUE(repositories::MediaReleaseTasksRepoGorm(db_).Create(task).has_value());
  const auto refresh = StoredRefreshToken(account.ID);

  SessionHealthWatch watch(db_);
  env_.Open().AddFault(Fault::SystemBusy("/oauth2/refresh_token"));
  EXPECT_EQ(watch.RunOnce(kUser), account.ID);
  EXPECT_NE(Stored(account.ID).ChromeDataID, 0u) << "the watch dropped the session of a busy platform";
  EXPECT_EQ(StoredRefreshToken(account.ID), refresh);

  SessionHealthOptions defaults;
  global::SetClockOffsetForTest(defaults.RetryAfter.count() - 60);
  EXPECT_EQ(watch.RunOnce(kUser), 0u);
  global::SetClockOffsetForTest(defaults.RetryAfter.count() + 1);
  EXPECT_EQ(watch.RunOnce(kUser), account.ID);
  EXPECT_NE(StoredRefreshToken(account.ID), refresh);  // checked and renewed this time
  EXPECT_EQ(watch.RunOnce(kUser), 0u);                 // and now not before six hours
}

}  // namespace
}  // namespace vorelink::services
