// The media-account service against the DouYin simulator, the cloud emulator, a real
// SQLite file and real Chromium (the login window is visible, so an Xvfb display is
// started when none is set).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "CloudEmulator.h"
#include "browser_driver/ChromeOptions.h"
#include "config/Config.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "orm/Db.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "services/MediaAccountService.h"
#include "services/UserService.h"
#include "simulators/douyin/DouYinSimulator.h"
#include "support/CloudUser.h"
#include "support/Display.h"
#include "support/Processes.h"
#include "support/Storage.h"
#include "support/TempDir.h"


namespace vorelink::services {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using media_release_comm::LoginWaitSelectsCheckSuccess;
using model::MediaAccount;

// Everything the suite shares: working directory, display, simulator, cloud, database
// and the logged-in local user.
class Env {
 public:
  // The order matters: cloud and simulator must be running before their addresses go into the
  // config, and the login needs both that config and the database. Constructors cannot use the
  // ASSERT macros, so failures are recorded with EXPECT and the body runs on.
  Env() : cloud_(testing::StandardCloudUser()) {
    ::setenv("VORELINK_PAGE_SLEEP_SCALE", "0.02", 1);
    EXPECT_TRUE(display_.ok());
    EXPECT_TRUE(cloud_.Start().has_value());
    EXPECT_TRUE(sim_.Start());
    EXPECT_TRUE(testing::WriteConfig(Dir(), {{"cloud", cloud_.BaseUrl()},
                                             {"douyin.creator", sim_.Origin()},
                                             {"douyin.imageService", sim_.Origin()}}));
    EXPECT_TRUE(db_.status()) << db_.status().error().Error();
    auto user = NewUserServiceByOrm().Login(testing::kConsolePhone, testing::kConsolePassword);
    EXPECT_TRUE(user.has_value()) << (user ? "" : user.error().Error());
    // After a failed login user_ keeps its default id 0, which SetUp checks for before each test.
    if (user) user_ = *user;
  }
  // Background tasks may still be talking to the simulator or the cloud, so they are waited for
  // before either is stopped.
  ~Env() {
    WaitMediaAccountTasks();
    sim_.Stop();
    cloud_.Stop();
    config::ResetConfigFile();
  }

  // Built on first use and shared by all tests in the program; it is destroyed at program exit,
  // after the last test.
  static Env& Get() {
    static Env env;
    return env;
  }

  simulators::douyin::DouYinSimulator& Sim() { return sim_; }
  cloud_emulator::CloudEmulator& Cloud() { return cloud_; }
  const model::User& User() const { return user_; }
  const fs::path& Dir() const { return work_.path(); }

 private:
  // Members end in reverse: the database closes before the folder is removed.
  testing::WorkDir work_;
  testing::VirtualDisplay display_;
  cloud_emulator::CloudEmulator cloud_;
  simulators::douyin::DouYinSimulator sim_;
  // Takes its path from work_ while being constructed, so it has to be declared after it.
  testing::MigratedDb db_{work_.path()};
  model::User user_;
};

// Chromium processes whose profile lies in this suite's working directory.
int OurChromiumProcesses() { return testing::ChromiumProcessesBelow(Env::Get().Dir()); }

// With the error code overload a missing chrome-data folder gives an empty list instead of an
// exception.
std::vector<fs::path> KeepProfiles() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Env::Get().Dir() / "chrome-data", ec)) {
    if (e.path().filename().string().starts_with("keep_")) out.push_back(e.path());
  }
  return out;
}

// Adds up the list lengths of all cloud users. The value is kept in a local because items() only
// refers to it during the loop.
std::size_t CloudCopies() {
  auto terraces = Env::Get().Cloud().Pushed()["terraces"];
  std::size_t n = 0;
  for (const auto& [user, list] : terraces.items()) n += list.size();
  return n;
}

// Tests share one Env, so each must leave it usable for the next. Rows are cleared after every
// test, but cloud copies are not, which is why tests compare CloudCopies with a count taken
// earlier.
class MediaAccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Env::Get();
    ASSERT_NE(Env::Get().User().ID, 0u);
    // Puts the simulator back to default options, so a setting made by one test does not reach the
    // next.
    Env::Get().Sim().SetOptions({});
  }
  void TearDown() override {
    // Must come first: a task still running could hold a browser open or write rows after the
    // deletes below.
    WaitMediaAccountTasks();
    EXPECT_EQ(OurChromiumProcesses(), 0) << "a browser was left open";
    // Only rows are removed here. A test that ends with profile folders on disk has to remove them
    // itself, or a later KeepProfiles would find them.
    auto db = orm::GetDb();
    (void)db.Exec("DELETE FROM media_account");
    (void)db.Exec("DELETE FROM chrome_data");
    (void)db.Exec("DELETE FROM media_release_tasks");
  }

  static MediaAccountService Svc() { return NewMediaAccountServiceByOrm(); }
  static std::uint64_t UserID() { return Env::Get().User().ID; }
  // Stays at -1 if the query fails, so a failed query cannot pass for an empty table. The table
  // name is joined into the text because SQL does not allow names as bound values.
  static std::int64_t Count(const char* table) {
    std::int64_t n = -1;
    (void)orm::GetDb().Query(std::string("SELECT count(*) FROM ") + table, {},
                             [&](const orm::Statement& st) { n = st.ColumnInt(0); });
    return n;
  }

  // Starts a login, scans, and returns what the registry finally says about it: no error
  // for a completed login (checked to answer success exactly once), else the error.
  static std::optional<sErr::SErr> LoginThroughSimulator(std::uint64_t id) {
    // An id of 0 asks for a new account, any other id logs in that stored account again. A refused
    // start ends here with its error, before any scan.
    auto qr = Svc().LoginQrNew(UserID(), "DouYin", id, 0);
    if (!qr) return qr.error();
    EXPECT_EQ(OurChromiumProcesses(), 1);
    Env::Get().Sim().SimulateScan();
    // Polls up to 300 times with 200 ms between, so it gives up after about a minute.
    for (int i = 0; i < 300; ++i) {
      auto check = LoginWaitSelectsCheckSuccess(qr->ID);
      if (!check.Err) {
        // Success is handed out once: asking again with the same id must answer that the login is
        // not known.
        auto again = LoginWaitSelectsCheckSuccess(qr->ID);
        EXPECT_TRUE(again.Err && sErr::Is(*again.Err, media_release_comm::ErrLoginNotFound));
        // The registry may answer before the login's task has finished, so the wait lets callers
        // check rows, profiles and processes afterwards.
        WaitMediaAccountTasks();
        return std::nullopt;
      }
      // Still waiting is the one error that continues the loop; any other error is the final
      // outcome.
      if (!sErr::Is(*check.Err, media_release_comm::ErrLoginWait)) {
        WaitMediaAccountTasks();
        return check.Err;
      }
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "login did not end";
    return sErr::New("no end");
  }

  // Builds an account without a browser. It is pushed to the cloud first, because the cloud
  // assigns the UniqueID that the local row stores. With a session it also gets a profile folder
  // and a chrome_data row; that folder is empty, which is enough for tests of removal but holds no
  // usable login.
  static MediaAccount StoredAccount(const std::string& uniqueID, const std::string& nick, bool withSession) {
    MediaAccount a;
    a.UserID = UserID();
    a.UserUniqueID = Env::Get().User().UniqueID;
    a.MediaType = "DouYin";
    a.MediaUniqueID = uniqueID;
    a.MediaNickName = nick;
    auto pushed = cloudApi::MediaAccountCloudApi().Push(Env::Get().User().GetToken(), a);
    EXPECT_TRUE(pushed.has_value());
    if (pushed) a.UniqueID = pushed->UniqueID;
    if (withSession) {
      model::ChromeData data;
      data.UserDirPath = (Env::Get().Dir() / "chrome-data" / ("keep_" + uniqueID)).string();
      fs::create_directories(data.UserDirPath);
      repositories::ChromeDataRepoGorm repo(orm::GetDb());
      EXPECT_TRUE(repo.Create(data));
      // The session row has to be created before this, since Create supplies the id the account
      // refers to.
      a.ChromeDataID = data.ID;
    }
    EXPECT_TRUE(Svc().Create(a));
    return a;
  }
};

TEST_F(MediaAccountServiceTest, RefusesBadStartsBeforeAnyBrowser) {
  auto foreign = StoredAccount("foreign", "别人的", false);
  // The account is created for the local user and then moved to the next user id, so it exists but
  // belongs to someone else.
  ASSERT_TRUE(orm::GetDb().Exec("UPDATE media_account SET user_id = ? WHERE id = ?",
                                {static_cast<std::int64_t>(UserID() + 1), static_cast<std::int64_t>(foreign.ID)}));
  // The first three rows fail on the type, which is case-sensitive: douyin is refused. The last
  // two have a valid type and get as far as the account check and the proxy check, where 999
  // matches no stored proxy.
  struct Case {
    std::string type;
    std::uint64_t id, proxyID;
    std::string err;
  } cases[] = {
      {"KuaiShou_OpenAPI", 0, 0, "invalid mediaAccountType: KuaiShou_OpenAPI"},
      {"TikTok", 0, 0, "invalid mediaAccountType: TikTok"},
      {"douyin", 0, 0, "invalid mediaAccountType: douyin"},
      {"DouYin", foreign.ID, 0, "无效的媒体账户"},
      {"DouYin", 0, 999, "不是有效的代理"},
  };
  // The registry is shared by the whole process, so its size is compared with a value taken
  // beforehand and not with zero. A refused start must not leave an entry in it.
  const auto pending = media_release_comm::LoginWaitSelectsSize();
  for (const auto& c : cases) {
    auto qr = Svc().LoginQrNew(UserID(), c.type, c.id, c.proxyID);
    ASSERT_FALSE(qr.has_value()) << c.type;
    EXPECT_EQ(qr.error().Error(), c.err);
    EXPECT_EQ(OurChromiumProcesses(), 0) << c.type;
  }
  EXPECT_EQ(media_release_comm::LoginWaitSelectsSize(), pending);

  // The open-platform works are refused for any account, also before a browser starts.
  auto own = StoredAccount("own", "自己的", false);
  auto listed = Svc().ListPage_KSVideoInfo_CtxByID(own.ID, UserID(), {{"Cursor", {" 1 "}}});
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().Error(), "不支持该类型");
  // The foreign account gets the invalid account message and not the unsupported type one, so
  // ownership is checked before the type.
  auto other = Svc().ListPage_KSVideoInfo_CtxByID(foreign.ID, UserID(), {});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().Error(), "无效的媒体账户");
}

TEST_F(MediaAccountServiceTest, QrLoginStoresAccountSessionProfileAndCloudCopyOnce) {
  // Earlier tests may have left cloud copies, so only the difference counts.
  const auto copiesBefore = CloudCopies();
  ASSERT_EQ(LoginThroughSimulator(0), std::nullopt);

  auto accounts = Svc().GetByUserID(UserID());
  ASSERT_TRUE(accounts.has_value());
  ASSERT_EQ(accounts->size(), 1u);
  auto first = accounts->front();
  EXPECT_EQ(first.MediaUniqueID, "sim_creator_1024");
  EXPECT_EQ(first.MediaType, "DouYin");
  EXPECT_EQ(first.SyncStatus, 1);
  EXPECT_FALSE(first.UniqueID.empty());
  EXPECT_GT(first.LastLoginAt, 0);
  // The avatar host cannot be reached, so the address stays.
  EXPECT_EQ(first.MediaAvatar, "https://p3.example/avatar/sim.jpeg");
  // The session record is loaded into the account separately; the checks on its id and profile
  // path depend on this call.
  ASSERT_TRUE(Svc().ReloadChromeData(first));
  ASSERT_NE(first.ChromeData.ID, 0u);
  EXPECT_TRUE(fs::path(first.ChromeData.UserDirPath).filename().string().starts_with("keep_"));
  EXPECT_TRUE(fs::is_directory(first.ChromeData.UserDirPath));
  EXPECT_EQ(CloudCopies(), copiesBefore + 1);

  // A second new login of the same platform user updates the same account and session.
  ASSERT_EQ(LoginThroughSimulator(0), std::nullopt);
  auto again = Svc().GetByUserID(UserID());
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again->front().ID, first.ID);
  // One row and one profile folder after two logins: the second session replaced the first instead
  // of joining it.
  EXPECT_EQ(Count("chrome_data"), 1);
  EXPECT_EQ(KeepProfiles().size(), 1u) << "the replaced profile stays on disk";
  EXPECT_EQ(CloudCopies(), copiesBefore + 1);

  // The stored login works: clearing starts, and DouYin answers that it cannot clear.
  auto account = again->front();
  // Returning success only means the clear was started. Its outcome is written to the account by a
  // background task, so it is read back after the wait.
  ASSERT_TRUE(Svc().ClearMediaVideo(account));
  WaitMediaAccountTasks();
  auto cleared = Svc().GetByID(account.ID);
  ASSERT_TRUE(cleared.has_value());
  auto info = cleared->GetMediaPhotoClearInfo();
  EXPECT_EQ(info.Status, 0);
  EXPECT_EQ(info.Err, "暂不支持");

  // A clear that is marked running refuses a second start.
  info.Status = 1;
  // The mark is stored by hand while no clear is running, so the mark alone causes the refusal.
  ASSERT_TRUE(Svc().SaveMediaPhotoClearInfo(*cleared, info));
  auto second = Svc().ClearMediaVideo(*cleared);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Error(), "该账户正在执行清理计划");

  // Once the process is ending its task group refuses work: neither a clear nor a login
  // may be left half-started (an account marked as being cleared for good, a pending
  // login nobody waits for, a browser nobody closes).
  info.Status = 0;
  ASSERT_TRUE(Svc().SaveMediaPhotoClearInfo(*cleared, info));
  {
    // Imitates the end of the process: for this block the service uses a separate task group that
    // has already been stopped.
    MediaAccountTasks ending;
    InstallMediaAccountTasks(&ending);
    ending.Stop();
    auto refused = Svc().ClearMediaVideo(*cleared);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Error(), "程序正在退出");
    EXPECT_EQ(Svc().GetByID(account.ID)->GetMediaPhotoClearInfo().Status, 0);
    const auto pending = media_release_comm::LoginWaitSelectsSize();
    // Counts everything in the folder, not just names starting with keep_, so a temporary profile
    // from the refused login would be noticed too.
    auto profileDirs = [] {
      std::error_code ec;
      fs::directory_iterator it(Env::Get().Dir() / "chrome-data", ec);
      return ec ? 0 : std::distance(it, fs::directory_iterator());
    };
    const auto profiles = profileDirs();
    auto qr = Svc().LoginQrNew(UserID(), "DouYin", 0, 0);
    ASSERT_FALSE(qr.has_value());
    EXPECT_EQ(qr.error().Error(), "程序正在退出");
    EXPECT_EQ(media_release_comm::LoginWaitSelectsSize(), pending);
    EXPECT_EQ(OurChromiumProcesses(), 0);
    EXPECT_EQ(profileDirs(), profiles);
  }
  for (auto& p : KeepProfiles()) fs::remove_all(p);
}

// The health watch looks at sessions on the headless shell installed beside the browser
// (scripts/setup installs it): it must see the login the browser stored, and leave the
// profile such that the publishing browser is still logged in after it.
TEST_F(MediaAccountServiceTest, SessionCheckRunsOnTheHeadlessShellAndLeavesTheProfileUsable) {
  auto browser = browser_driver::FindChromeExecutable("");
  ASSERT_TRUE(browser) << browser.error().Error();
  // Stops here if no shell is installed, before the time for a login is spent.
  ASSERT_FALSE(browser_driver::FindHeadlessShellBeside(*browser).empty())
      << "no headless shell beside " << *browser;
  // A real login is needed because the profile has to contain a session the browsers can find; the
  // empty folder from StoredAccount would not do.
  ASSERT_EQ(LoginThroughSimulator(0), std::nullopt);
  auto accounts = Svc().GetByUserID(UserID());
  ASSERT_TRUE(accounts && accounts->size() == 1u);
  auto account = accounts->front();

  // The programs the check starts, seen while it runs.
  auto checkOn = [&](SessionBrowser kind) {
    std::set<std::string> programs;
    // Atomic because the sampler thread reads it while this thread clears it.
    std::atomic<bool> running{true};
    // The browser programs can be seen only while the check runs, so a second thread lists them
    // every 10 ms and collects the distinct ones.
    std::thread sampler([&] {
      while (running) {
        for (auto& p : testing::ChromiumProgramsBelow(Env::Get().Dir())) programs.insert(p);
        std::this_thread::sleep_for(10ms);
      }
    });
    const bool ok = Svc().LoginOK(account, false, kind);
    running = false;
    // After the join nobody else touches programs, so the set can be read without a lock.
    sampler.join();
    // Accepts both spellings of the shell's name. A false result means that no sampled program was
    // the shell.
    const bool onShell = std::any_of(programs.begin(), programs.end(), [](const std::string& p) {
      return p.find("headless-shell") != std::string::npos || p.find("headless_shell") != std::string::npos;
    });
    return std::pair{ok, onShell};
  };
  // The order is the test: each run opens the profile the previous one left behind, so shell,
  // browser, shell covers both directions.
  EXPECT_EQ(checkOn(SessionBrowser::Check), std::pair(true, true));
  EXPECT_EQ(checkOn(SessionBrowser::Usual), std::pair(true, false)) << "the profile after the shell";
  EXPECT_EQ(checkOn(SessionBrowser::Check), std::pair(true, true)) << "the profile after the browser";
  for (auto& p : KeepProfiles()) fs::remove_all(p);
}

TEST_F(MediaAccountServiceTest, LoginAgainAsAnotherPlatformUserFailsAndLeavesNoSession) {
  // The stored platform id is other_user while the simulator logs in as sim_creator_1024, so the
  // two cannot match.
  auto account = StoredAccount("other_user", "别人", true);
  const auto oldProfile = fs::path(Env::Get().Dir() / "chrome-data" / "keep_other_user");

  auto err = LoginThroughSimulator(account.ID);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->Error().find("登录账户必须是：other_user - 别人"), std::string::npos) << err->Error();
  auto stored = Svc().GetByID(account.ID);
  ASSERT_TRUE(stored.has_value());
  // The old session is dropped along with the failed one: the account remains, but its reference,
  // the session row and the old folder are gone.
  EXPECT_EQ(stored->ChromeDataID, 0u);
  EXPECT_EQ(Count("chrome_data"), 0);
  EXPECT_EQ(Count("media_account"), 1);
  EXPECT_FALSE(fs::exists(oldProfile));
  EXPECT_TRUE(KeepProfiles().empty()) << "the failed login's profile stays on disk";

  // Without a session the account cannot start a clear.
  auto clear = Svc().ClearMediaVideo(*stored);
  ASSERT_FALSE(clear.has_value());
  EXPECT_TRUE(sErr::Is(clear.error(), sErr::ErrMediaAccountNotLogin));
}

TEST_F(MediaAccountServiceTest, FailedCloudPushStoresNothing) {
  // Only one request is made to fail, so no other cloud call may come between this line and the
  // push made by the login.
  Env::Get().Cloud().FailNext(1, cloud_emulator::FailMode::Refuse, 500, "云端故障");
  auto err = LoginThroughSimulator(0);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->Error().find("云端故障"), std::string::npos) << err->Error();
  EXPECT_EQ(Count("media_account"), 0);
  EXPECT_EQ(Count("chrome_data"), 0);
  auto left = KeepProfiles();
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(MediaAccountServiceTest, DeleteRemovesExactlyItsSessionsProfilesTasksAndCloudCopies) {
  // Three accounts, two of them with sessions, are the basis for the counts 3 and 2 below; each
  // has its own cloud copy.
  auto bare = StoredAccount("bare", "无会话", false);
  auto withSession = StoredAccount("with_session", "有会话", true);
  auto kept = StoredAccount("kept", "保留", true);
  const auto copies = CloudCopies();

  model::MediaReleaseTasks task;
  task.Title = "发布中";
  task.UserID = UserID();
  task.MediaAccountID = withSession.ID;
  // Status 1 counts as in progress and blocks the delete; the same task with status 2 no longer
  // does.
  task.Status = 1;
  repositories::MediaReleaseTasksRepoGorm tasks(orm::GetDb());
  ASSERT_TRUE(tasks.Create(task));

  // The account named bare has no task, yet it is kept as well: one blocked account stops the
  // whole request.
  auto refused = Svc().DeleteByUserID_ID(UserID(), {bare.ID, withSession.ID});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Error(), "账户抖音(视频+图文)-有会话 任务：发布中 还在进行中");
  EXPECT_EQ(Count("media_account"), 3);
  EXPECT_EQ(Count("chrome_data"), 2);
  EXPECT_EQ(CloudCopies(), copies);

  task.Status = 2;
  // The task received its id from Create, so this updates the existing row instead of adding one.
  ASSERT_TRUE(tasks.Save(task));
  // The first two bodies contain no id at all, 12abc is not a number, and 123456 is a number
  // without a matching account.
  struct Case {
    std::string body, err;
  } bad[] = {{"ID=", "无选中数据"}, {"ID=,,", "无选中数据"}, {"ID=12abc", "无效的ID: 12abc"}, {"ID=123456", "无效的数据"}};
  for (const auto& c : bad) {
    auto st = Svc().DeleteByCtx({"application/x-www-form-urlencoded", c.body}, UserID());
    ASSERT_FALSE(st.has_value()) << c.body;
    EXPECT_EQ(st.error().Error(), c.err);
  }

  // The comma is percent-encoded and one follows the last id: ids 4 and 5 would arrive as 4,5, and
  // the empty last piece must be ignored.
  auto body = fmt::format("ID={}%2C{}%2C", bare.ID, withSession.ID);
  ASSERT_TRUE(Svc().DeleteByCtx({"application/x-www-form-urlencoded", body}, UserID()));
  EXPECT_EQ(Count("media_account"), 1);
  EXPECT_EQ(Count("media_release_tasks"), 0);
  repositories::ChromeDataRepoGorm sessions(orm::GetDb());
  // A missing row reads as a record with id 0, so this shows the session is gone, while the next
  // line shows the one of kept is still there.
  EXPECT_EQ(sessions.GetByID(withSession.ChromeDataID)->ID, 0u);
  EXPECT_EQ(sessions.GetByID(kept.ChromeDataID)->ID, kept.ChromeDataID);
  EXPECT_FALSE(fs::exists(Env::Get().Dir() / "chrome-data" / "keep_with_session"));
  EXPECT_TRUE(fs::exists(Env::Get().Dir() / "chrome-data" / "keep_kept"));
  // Two of the three copies disappear; bare had one too, although it had no session.
  EXPECT_EQ(CloudCopies(), copies - 2);
  fs::remove_all(Env::Get().Dir() / "chrome-data" / "keep_kept");
}

// The cloud is asked before anything local changes and without the write lock held:
// other writers go on while it answers slowly, and when it refuses, the records and the
// profile stay as they were (the profile used to be removed before the rollback).
TEST_F(MediaAccountServiceTest, DeleteAsksTheCloudOutsideTheLockAndKeepsEverythingWhenItRefuses) {
  auto account = StoredAccount("cloud_refuses", "云端拒绝", true);
  const auto profile = Env::Get().Dir() / "chrome-data" / "keep_cloud_refuses";

  Env::Get().Cloud().FailNext(1, cloud_emulator::FailMode::Refuse, 500, "云端故障");
  auto refused = Svc().DeleteByUserID_ID(UserID(), {account.ID});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Count("media_account"), 1);
  EXPECT_EQ(Count("chrome_data"), 1);
  EXPECT_TRUE(fs::exists(profile));

  // Empties the request log, so the first entry seen below belongs to the delete that is about to
  // start.
  Env::Get().Cloud().ClearRequests();
  Env::Get().Cloud().FailNext(1, cloud_emulator::FailMode::Hang);
  // Written by the deleting thread and read only after the join.
  std::optional<sErr::Status> hung;
  std::thread deleting([&] { hung = Svc().DeleteByUserID_ID(UserID(), {account.ID}); });
  // Waits up to 100 times 50 ms, about 5 seconds, until the cloud has received the request. Only
  // then does the write below fall within the hanging call.
  for (int i = 0; i < 100 && Env::Get().Cloud().Requests().empty(); ++i) std::this_thread::sleep_for(50ms);
  auto started = std::chrono::steady_clock::now();
  // Changes no values but still needs SQLite's write lock, so it would be held up if the delete
  // were holding it.
  EXPECT_TRUE(orm::GetDb().Exec("UPDATE settings SET name = name").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a write waited for the cloud call";
  // Has to come before the join, which would otherwise wait on a call that is still hanging.
  Env::Get().Cloud().ReleaseHangs();
  deleting.join();
  ASSERT_TRUE(hung.has_value());
  // The released call counts as a failure, so the delete reports an error and the profile stays.
  EXPECT_FALSE(hung->has_value());
  EXPECT_TRUE(fs::exists(profile));

  // No failure is set up any more, so the same request now removes the account, its session row
  // and its profile.
  ASSERT_TRUE(Svc().DeleteByUserID_ID(UserID(), {account.ID}));
  EXPECT_EQ(Count("media_account"), 0);
  EXPECT_EQ(Count("chrome_data"), 0);
  EXPECT_FALSE(fs::exists(profile));
}

TEST_F(MediaAccountServiceTest, SyncBringsCloudAccountsWithoutSession) {
  auto local = StoredAccount("synced", "旧名", false);
  // DeleteByID takes away the local row but leaves the cloud copy, which the sync then brings back
  // with the same UniqueID.
  ASSERT_TRUE(Svc().DeleteByID({local.ID}));
  ASSERT_TRUE(Svc().SyncMediaAccount(Env::Get().User()));
  auto found = Svc().GetByUserID_MediaType_MediaUniqueID(UserID(), "DouYin", "synced");
  ASSERT_TRUE(found.has_value());
  // The lookup can succeed without finding anything, so the id is checked as well.
  EXPECT_NE(found->ID, 0u);
  EXPECT_EQ(found->UniqueID, local.UniqueID);
  EXPECT_EQ(found->ChromeDataID, 0u);
  // A second sync updates instead of adding.
  ASSERT_TRUE(Svc().SyncMediaAccount(Env::Get().User()));
  // Copies left in the cloud by earlier tests are synced too, so the total is compared with the
  // cloud's own count and not with 1.
  EXPECT_EQ(*Svc().TotalCountByUserID(UserID()), static_cast<std::int64_t>(CloudCopies()));
  // Remark and proxy binding check ownership.
  EXPECT_EQ(Svc().SetRemarkByID(found->ID, "r", UserID() + 1).error().Error(), "无效的账户");
  ASSERT_TRUE(Svc().SetRemarkByID(found->ID, "备注", UserID()));
  EXPECT_EQ(Svc().GetByID(found->ID)->Remark, "备注");
  EXPECT_EQ(Svc().ChangeProxy_ProxyID(*found, 4242).error().Error(), "无效的代理");
  // Held in a local: a range over a member of a temporary would outlive it.
  auto listed = Svc().GetByUserID(UserID());
  ASSERT_TRUE(listed.has_value());
  // Unlike DeleteByID above, this call also removes the cloud copies, so the synced accounts do
  // not stay behind for other tests.
  for (const auto& a : *listed) {
    (void)Svc().DeleteByUserID_ID(UserID(), {a.ID});
  }
}

}  // namespace
}  // namespace vorelink::services
