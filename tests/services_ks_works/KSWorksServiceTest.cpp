// An open-platform account in the media-account service: the login through the
// authorisation page, and the works list and deletion, against both emulators, a real
// SQLite file and real Chromium (the login window is visible: run under xvfb-run).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "CloudEmulator.h"
#include "KuaiShouOpenEmulator.h"
#include "config/Config.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "services/MediaAccountService.h"
#include "services/UserService.h"

namespace vorelink::services {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using model::MediaAccount;

// The tests reach both outside services through addresses in a config file, so the real service
// code runs unchanged against local emulators. LogIn asks for a login code, polls until the wait
// for it ends and reads the stored account back; the list, delete and renewal tests all start from
// that record. Config, database handle, environment and working directory belong to the whole
// process, so the fixture sets them up anew for each test, in an order where later steps depend on
// earlier ones.
constexpr const char* kPhone = "13800000000";
constexpr const char* kPassword = "secret";

class KSWorksTest : public ::testing::Test {
 protected:
  // The emulators start before WriteConfig because it needs their addresses, and the user login
  // comes last, once the endpoints and the migrated tables are in place. EXPECT is used because
  // gtest's ASSERT macros cannot be used in a constructor, so a failed step is reported while the
  // later ones still run.
  KSWorksTest() {
    ::setenv("VORELINK_PAGE_SLEEP_SCALE", "0.02", 1);
    std::random_device rd;
    // Saved before the working directory changes, which happens for the whole process; the
    // destructor returns here.
    oldDir_ = fs::current_path();
    dir_ = fs::temp_directory_path() / fmt::format("vorelink-ksworks-{}-{:x}", ::getpid(), rd());
    fs::create_directories(dir_);
    fs::current_path(dir_);
    cloud_.AddUser(kPhone, kPassword);
    EXPECT_TRUE(cloud_.Start().has_value());
    // LogIn only polls and does nothing on the authorisation page, so the grant has to come from
    // the emulator.
    open_.SetAutoGrant(true);
    EXPECT_TRUE(open_.Start().has_value());
    WriteConfig(true);
    EXPECT_TRUE(orm::SetSqliteDB((dir_ / "vorelink.db").string(), orm::LogLevel::Silent));
    EXPECT_TRUE(migrates::RunMigrations(orm::GetDb()));
    auto user = NewUserServiceByOrm().Login(kPhone, kPassword);
    EXPECT_TRUE(user.has_value()) << (user ? "" : user.error().Error());
    if (user) user_ = *user;
  }
  ~KSWorksTest() override {
    // Comes first, so that account tasks still running can end while the emulators, the database
    // and the folder are there.
    WaitMediaAccountTasks();
    open_.Stop();
    cloud_.Stop();
    orm::ResetSqliteDB();
    config::ResetConfigFile();
    std::error_code ec;
    // The process leaves the folder before it is deleted. The error_code overloads keep a failed
    // clean-up from throwing out of the destructor.
    fs::current_path(oldDir_, ec);
    fs::remove_all(dir_, ec);
  }

  // Can be called again within a test: it overwrites the file and drops the loaded config before
  // reading the new one. Without keys the whole "keys" object is absent, not just empty.
  void WriteConfig(bool withKeys) {
    nlohmann::json cfg = {{"endpoints", {{"cloud", cloud_.BaseUrl()},
                                         {"kuaishou.open", open_.BaseUrl()},
                                         {"kuaishou.creator", open_.BaseUrl()}}}};
    if (withKeys) cfg["keys"] = {{"kuaishou.appId", "ks000000000000000001"}, {"kuaishou.appSecret", "emulatorSecret00000000"}};
    // The temporary stream closes at the end of this statement, so the file is complete when
    // LoadConfigFile reads it.
    std::ofstream(dir_ / "vorelink.json") << cfg.dump();
    config::ResetConfigFile();
    EXPECT_TRUE(config::LoadConfigFile((dir_ / "vorelink.json").string()).has_value());
  }

  // Logs an open-platform account in through the service and returns its record.
  MediaAccount LogIn() {
    auto svc = NewMediaAccountServiceByOrm();
    auto code = svc.LoginQrNew(user_.ID, "KuaiShou_OpenAPI", 0, 0);
    EXPECT_TRUE(code.has_value()) << (code ? "" : code.error().Error());
    if (!code) return {};
    // 600 rounds of 100 ms give the login about a minute. ErrLoginWait means it is still pending,
    // no error ends the loop, and another error fails at once. Running out of rounds reports
    // nothing here; the account lookup below catches it.
    for (int i = 0; i < 600; ++i) {
      auto check = media_release_comm::LoginWaitSelectsCheckSuccess(code->ID);
      if (!check.Err) break;
      if (!sErr::Is(*check.Err, media_release_comm::ErrLoginWait)) {
        ADD_FAILURE() << check.Err->Error();
        return {};
      }
      std::this_thread::sleep_for(100ms);
    }
    auto account = svc.GetByUserID_MediaType_MediaUniqueID(user_.ID, "KuaiShou_OpenAPI", "f1a2b3c4d5e6");
    EXPECT_TRUE(account.has_value() && account->ID != 0);
    // After a failure the caller gets an empty record, which is why the tests assert a nonzero ID
    // before going on.
    return account ? *account : MediaAccount{};
  }

  // The spaces around the cursor are deliberate: the paging test passes only if the service copes
  // with them.
  static RequestQuery Cursor(const std::string& cursor) { return {{"Cursor", {" " + cursor + " "}}}; }
  static global::RequestView Form(const std::string& ids) {
    return {"application/x-www-form-urlencoded", "ID=" + ids};
  }

  cloud_emulator::CloudEmulator cloud_{cloud_emulator::Options{}};
  ks_open_emulator::KuaiShouOpenEmulator open_;
  fs::path oldDir_, dir_;
  model::User user_;
};

TEST_F(KSWorksTest, TheTypeIsOfferedOnlyWithTheApplicationKeys) {
  // Replaces the config with keys that the constructor loaded.
  WriteConfig(false);
  auto code = NewMediaAccountServiceByOrm().LoginQrNew(user_.ID, "KuaiShou_OpenAPI", 0, 0);
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().Error(), "invalid mediaAccountType: KuaiShou_OpenAPI");
}

TEST_F(KSWorksTest, LoginThenListPageAndDeleteWorks) {
  MediaAccount account = LogIn();
  ASSERT_NE(account.ID, 0u);
  EXPECT_NE(account.ChromeDataID, 0u);
  EXPECT_EQ(account.MediaNickName, "快手开放平台用户");

  std::vector<std::string> ids;
  // 55 works are five more than one page holds. Newest first, page one runs from ids[54] down to
  // ids[5]; that last ID becomes the cursor and leaves ids[4] to ids[0] for page two.
  for (int i = 0; i < 55; ++i) ids.push_back(open_.AddVideo(fmt::format("work {}", i)));

  auto svc = NewMediaAccountServiceByOrm();
  auto page = svc.ListPage_KSVideoInfo_CtxByID(account.ID, user_.ID, {});
  ASSERT_TRUE(page.has_value()) << page.error().Error();
  ASSERT_EQ(page->size(), 50u);
  EXPECT_EQ((*page)[0]["photo_id"], ids.back());
  EXPECT_FALSE((*page)[0]["create_time_text"].get<std::string>().empty());
  auto next = svc.ListPage_KSVideoInfo_CtxByID(account.ID, user_.ID, Cursor(page->back()["photo_id"]));
  ASSERT_TRUE(next.has_value()) << next.error().Error();
  EXPECT_EQ(next->size(), 5u);

  // Deletion stops at the first failure and names it; the ones before stay deleted.
  auto st = svc.Delete_KSVideoInfoByID_Ctx(account.ID, user_.ID, Form(ids[0] + ",3xnone," + ids[1]));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Error().starts_with("删除第2个作品【ID:3xnone】错误：msg:photo not exist")) << st.error().Error();
  // 55 - 1: ids[0] is gone, the unknown ID failed as number two, and ids[1] was never tried. The
  // next call can therefore still delete ids[1] and ids[2], which leaves 52.
  EXPECT_EQ(open_.Videos().size(), 54u);
  ASSERT_TRUE(svc.Delete_KSVideoInfoByID_Ctx(account.ID, user_.ID, Form(ids[1] + "," + ids[2])).has_value());
  EXPECT_EQ(open_.Videos().size(), 52u);

  // Another user's account is no account at all.
  EXPECT_EQ(svc.ListPage_KSVideoInfo_CtxByID(account.ID, user_.ID + 1, {}).error().Error(), "无效的媒体账户");
  // ids[3] still exists, so the refusal comes from the owner and not from a missing work.
  EXPECT_EQ(svc.Delete_KSVideoInfoByID_Ctx(account.ID, user_.ID + 1, Form(ids[3])).error().Error(), "无效的媒体账户");
}

TEST_F(KSWorksTest, ARenewedTokenIsSavedWithTheSession) {
  // Tokens that count as expired three seconds after they were issued: each round below
  // renews, and the platform refuses the previous refresh token, so a round only works if
  // the last renewal was saved with the session.
  open_.SetAccessTtl(603);
  // The lifetime is set before the login so that the first token already has it.
  MediaAccount account = LogIn();
  ASSERT_NE(account.ID, 0u);
  open_.AddVideo("w");
  auto svc = NewMediaAccountServiceByOrm();
  // One round would not be enough: the first renews the token from the login, and the second needs
  // the refresh token which the first one received.
  for (int round = 0; round < 2; ++round) {
    // One second more than the three for which a token counts as good.
    std::this_thread::sleep_for(4s);
    auto page = svc.ListPage_KSVideoInfo_CtxByID(account.ID, user_.ID, {});
    ASSERT_TRUE(page.has_value()) << round << ": " << page.error().Error();
    EXPECT_EQ(page->size(), 1u);
  }
}

TEST_F(KSWorksTest, OtherTypesAreNotSupported) {
  MediaAccount douyin;
  // The owner is the logged-in user, so the calls below get past the ownership check and are
  // refused for the type.
  douyin.UserID = user_.ID;
  douyin.MediaType = "DouYin";
  douyin.MediaUniqueID = "dy-1";
  auto svc = NewMediaAccountServiceByOrm();
  ASSERT_TRUE(svc.Create(douyin).has_value());
  EXPECT_EQ(svc.ListPage_KSVideoInfo_CtxByID(douyin.ID, user_.ID, {}).error().Error(), "不支持该类型");
  EXPECT_EQ(svc.Delete_KSVideoInfoByID_Ctx(douyin.ID, user_.ID, Form("3x1")).error().Error(), "不支持该类型");
}

}  // namespace
}  // namespace vorelink::services
