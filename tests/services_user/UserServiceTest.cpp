// The local user against the cloud emulator and a real SQLite file: login, the token file,
// the login gate, the periodic refresh with its failure rules, logout and the update check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloudApi/CloudTestEnv.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "services/UserService.h"
#include "services/VersionService.h"

namespace vorelink::services {
namespace {

using cloud_emulator::FailMode;
using testing_cloud::CloudTestEnv;
using testing_cloud::kPassword;
using testing_cloud::kPhone;

// A file that cannot be opened reads as an empty string, so a match with a non-empty token also
// proves that the file is there.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class UserServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = orm::Database::Open((env.Dir() / "vorelink.db").string(), orm::LogLevel::Silent);
    ASSERT_TRUE(database.has_value()) << database.error().Error();
    db = *database;
    ASSERT_TRUE(migrates::RunMigrations(db->Root()));
    // The failure count is reached through a free function and outlives a test, so failures left
    // by an earlier test would bring the logout at five forward.
    SyncUserFilaCount().store(0);
  }

  // Each call builds a new service, so whatever one call leaves for the next must live in the
  // database, the token file or the shared failure count.
  UserService Service() { return NewUserServiceByOrm(db->Root()); }
  // A missing row or a failed query gives a default user, so callers compare fields that a default
  // user would not match.
  model::User Row(std::uint64_t id) { return Service().Repo().GetByID(id).value_or(model::User{}); }
  // A failed query gives -1, which cannot be mistaken for an empty table.
  std::int64_t UserCount() { return Service().Repo().GetTotalCount({}).value_or(-1); }
  // Fatal gtest assertions need a void function, so a failed login is only noted here and a
  // default user returned. Tests that depend on the login have to check the ID themselves.
  model::User LoginOk() {
    auto user = Service().Login(kPhone, kPassword);
    EXPECT_TRUE(user.has_value()) << user.error().Error();
    return user.value_or(model::User{});
  }

  CloudTestEnv env{true};  // the working directory is the temporary one
  cloud_emulator::CloudEmulator& emu = env.Emulator();
  // Declared after env, so it is released before env is destroyed.
  std::shared_ptr<orm::Database> db;
};

TEST_F(UserServiceTest, LoginStoresTheUserAndAnOwnerOnlyTokenFile) {
  // The refusal runs first, while there is no token file and no row, so the checks below show that
  // a refused login creates neither.
  auto refused = Service().Login(kPhone, "wrong");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(sErr::Is(refused.error(), sErr::ErrRespBusinessFail));
  EXPECT_FALSE(std::filesystem::exists(kUserTokenFile));
  EXPECT_EQ(UserCount(), 0);

  model::User user = LoginOk();
  ASSERT_NE(user.ID, 0u);
  EXPECT_EQ(Row(user.ID).GetToken(), user.GetToken());
  EXPECT_EQ(ReadFile(kUserTokenFile), user.GetToken());
  struct stat st {};
  ASSERT_EQ(::stat(kUserTokenFile, &st), 0);
  // st_mode also carries the file type, so it is masked to the nine permission bits. 0600 means
  // read and write for the owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // A second login finds the same row and replaces the token in the file.
  model::User again = LoginOk();
  EXPECT_EQ(again.ID, user.ID);
  EXPECT_NE(again.GetToken(), user.GetToken());
  EXPECT_EQ(ReadFile(kUserTokenFile), again.GetToken());
  EXPECT_EQ(UserCount(), 1);

  // A login that fails on a bad answer leaves the file as it was, and nothing half-written.
  emu.FailNext(1, FailMode::Raw, 200, R"({"code":200,"data":"0011"})");
  EXPECT_FALSE(Service().Login(kPhone, kPassword).has_value());
  EXPECT_EQ(ReadFile(kUserTokenFile), again.GetToken());
  // The trailing dot in the prefix singles out leftovers with a further suffix; a file named just
  // "user.token" does not match.
  for (const auto& entry : std::filesystem::directory_iterator(env.Dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("user.token.")) << entry.path();
  }
}

TEST_F(UserServiceTest, LoginUpdatesALocalUserFoundByUsernameOrPhone) {
  struct Case {
    const char* name;
    std::string username;
    std::optional<std::string> phone;
  };
  const Case cases[] = {
      {"by username", kPhone, std::nullopt},
      {"by phone", "old-name", kPhone},
  };
  for (const auto& c : cases) {
    model::User local;
    local.UniqueID = std::string("local-") + c.name;
    local.Username = c.username;
    local.Phone = c.phone;
    ASSERT_TRUE(Service().Save(local)) << c.name;
    // Counted after the local row is saved, so an equal count after the login proves that the row
    // was updated and no second one inserted.
    auto before = UserCount();

    model::User user = LoginOk();
    EXPECT_EQ(user.ID, local.ID) << c.name;
    EXPECT_EQ(UserCount(), before) << c.name;
    EXPECT_EQ(Row(local.ID).Username, kPhone) << c.name;
    // The login has set this row's username to kPhone. Left in place, it would also match in the
    // "by phone" round, which would then no longer prove the lookup by phone.
    ASSERT_TRUE(Service().Repo().DeleteByID({local.ID}).has_value());
  }
}

TEST_F(UserServiceTest, TokenFileGateRefusesExpiredOrDisabledTokens) {
  auto noFile = Service().GetUserByTokenFile();
  ASSERT_FALSE(noFile.has_value());
  EXPECT_EQ(Service().GetCurrentUser().ID, 0u);

  model::User user = LoginOk();
  // The gate must pass once with the untouched row, or the refusals below would prove nothing
  // about the changed fields.
  auto gate = Service().GetUserByTokenFile();
  ASSERT_TRUE(gate.has_value()) << gate.error().Error();
  EXPECT_EQ(gate->ID, user.ID);

  struct Case {
    const char* name;
    std::uint8_t status;
    std::int64_t expired;
  };
  const Case cases[] = {
      {"expired", 1, 1'000'000'000},
      {"disabled", 0, 0},
  };
  for (const auto& c : cases) {
    // Both fields are overwritten in each round, so "disabled" does not inherit the expiry of
    // "expired". The token file stays as it is, which leaves the row as the only reason for a
    // refusal.
    model::User changed = Row(user.ID);
    changed.TokenStatus = c.status;
    changed.TokenExpired = c.expired;
    ASSERT_TRUE(Service().Save(changed));
    auto refused = Service().GetUserByTokenFile();
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().Error(), "用户身份已过期") << c.name;
    // Background jobs still see who the file names.
    EXPECT_EQ(Service().GetCurrentUser().ID, user.ID) << c.name;
  }

  // A token that no row holds gets the same message from the gate, but here GetCurrentUser finds
  // nobody either, unlike in the two cases above.
  ASSERT_TRUE(WriteUserTokenFile("unknown-token"));
  EXPECT_EQ(Service().GetUserByTokenFile().error().Error(), "用户身份已过期");
  EXPECT_EQ(Service().GetCurrentUser().ID, 0u);
}

TEST_F(UserServiceTest, LoginRefreshLogoutCycle) {
  model::User user = LoginOk();
  model::User current = Service().GetCurrentUser();
  ASSERT_EQ(current.ID, user.ID);

  auto synced = Service().SyncUser(current);
  ASSERT_TRUE(synced.has_value()) << synced.error().Error();
  EXPECT_EQ(current.ID, user.ID);
  // A refresh keeps the token, whereas a second login replaces it.
  EXPECT_EQ(current.GetToken(), user.GetToken());
  // The last request the emulator saw shows that the refresh really went to the cloud.
  EXPECT_EQ(emu.Requests().back().path, "user-info");

  ASSERT_TRUE(Service().Logout(current));
  EXPECT_FALSE(std::filesystem::exists(kUserTokenFile));
  EXPECT_EQ(Row(user.ID).TokenStatus, 0);
  EXPECT_FALSE(Service().GetUserByTokenFile().has_value());
  EXPECT_TRUE(Service().Logout(current).has_value());  // a missing file is no error

  model::User nobody;
  auto invalid = Service().SyncUser(nobody);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().Error(), "无效的本地用户...");
}

TEST_F(UserServiceTest, RefreshRefusedByTheCloudLogsOutAtOnce) {
  for (const char* how : {"expire", "disable"}) {
    // Each round needs a new login, because the refused refresh of the round before removed the
    // token file and set TokenStatus to 0.
    model::User user = LoginOk();
    if (std::string(how) == "expire") {
      ASSERT_TRUE(emu.ExpireToken(user.GetToken()));
    } else {
      ASSERT_TRUE(emu.DisableToken(user.GetToken()));
    }
    auto refused = Service().SyncUser(user);
    ASSERT_FALSE(refused.has_value()) << how;
    EXPECT_TRUE(sErr::Is(refused.error(), sErr::ErrRespBusinessFail)) << how;
    EXPECT_FALSE(std::filesystem::exists(kUserTokenFile)) << how;
    EXPECT_EQ(Row(user.ID).TokenStatus, 0) << how;
    EXPECT_EQ(ReadFile(kSyncUserLastErrFile), refused.error().Error()) << how;
    // A refusal by the cloud logs out without waiting for five failures, and leaves the count at
    // 0.
    EXPECT_EQ(SyncUserFilaCount().load(), 0) << how;
  }
}

TEST_F(UserServiceTest, FifthUnreachableRefreshInARowLogsOut) {
  // The hanging request below ends only by time-out, so the test would otherwise wait for the
  // normal limit.
  CloudTestEnv::ShortTimeouts();
  model::User user = LoginOk();
  // Kept before the emulator stops, so that it can come back on the port the service already talks
  // to.
  int port = emu.Port();
  auto refresh = [&] { return Service().SyncUser(user); };

  // One hang (ends by time-out) and three refused connections: still logged in.
  emu.FailNext(1, FailMode::Hang);
  EXPECT_FALSE(refresh().has_value());
  emu.Stop();
  for (int i = 0; i < 3; ++i) {
    auto err = refresh();
    ASSERT_FALSE(err.has_value());
    // An unreachable cloud must not look like a business failure, since that kind of error logs
    // the user out at once.
    EXPECT_FALSE(sErr::Is(err.error(), sErr::ErrRespBusinessFail));
  }
  // One hang and three refused connections make 4, one short of the logout.
  EXPECT_EQ(SyncUserFilaCount().load(), 4);
  EXPECT_TRUE(std::filesystem::exists(kUserTokenFile));
  EXPECT_EQ(Row(user.ID).TokenStatus, 1);

  // The cloud comes back: a success resets the count.
  ASSERT_TRUE(emu.Start("127.0.0.1", port).has_value());
  ASSERT_TRUE(refresh().has_value());
  EXPECT_EQ(SyncUserFilaCount().load(), 0);

  emu.Stop();
  // Four more failures keep the login only because the success reset the count: 4 carried over
  // plus 1 would have reached five on the first of them.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(refresh().has_value());
  EXPECT_TRUE(std::filesystem::exists(kUserTokenFile));
  EXPECT_FALSE(refresh().has_value());
  EXPECT_FALSE(std::filesystem::exists(kUserTokenFile));
  EXPECT_EQ(Row(user.ID).TokenStatus, 0);
  // The forced logout also clears the count, so a later login starts again from 0.
  EXPECT_EQ(SyncUserFilaCount().load(), 0);
  EXPECT_FALSE(ReadFile(kSyncUserLastErrFile).empty());
}

TEST_F(UserServiceTest, UpdateCheckOffersOnlyANewerRelease) {
  LoginOk();
  struct Case {
    std::int64_t cloudNum;
    bool needUpdate;
    std::string wantTitle;
  };
  const Case cases[] = {
      {132, false, "2.6.2"},   // equal: the running build's own version
      {131, false, "2.6.2"},
      {133, true, "2.6.3-cloud"},
  };
  // The running build counts as 132. Cloud number 133 is therefore offered under the cloud's
  // title, while 132 and 131 return the build's own entry, "2.6.2".
  for (const auto& c : cases) {
    emu.SetVersion(c.cloudNum, "2.6.3-cloud", "http://dl/new", "notes");
    auto [version, needUpdate] = NewVersionServiceByOrm(db->Root()).GetLastVersion();
    EXPECT_EQ(needUpdate, c.needUpdate) << c.cloudNum;
    EXPECT_EQ(version.Title, c.wantTitle) << c.cloudNum;
    if (!needUpdate) {
      EXPECT_EQ(version.DownloadUrl, "http://127.0.0.1/dl");
    }
  }
  // Wait before reading what was pushed; a push still under way could be missed. The three checks
  // above account for the three entries.
  WaitVersionPushes();
  EXPECT_EQ(emu.Pushed()["versions"].size(), 3u);
  EXPECT_EQ(emu.Pushed()["versions"][0]["version"], "2.6.2");

  emu.Stop();
  auto [failed, needUpdate] = NewVersionServiceByOrm(db->Root()).GetLastVersion();
  WaitVersionPushes();
  // With the cloud gone the answer is an empty version, not the build's own entry that a release
  // that is not newer yields.
  EXPECT_FALSE(needUpdate);
  EXPECT_EQ(failed.VersionNum, 0);
  EXPECT_EQ(failed.Title, "");
}

}  // namespace
}  // namespace vorelink::services
