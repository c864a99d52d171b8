// Failure evidence and the session watch end to end: a DouYin account logged in through
// the simulator (QR scan in a browser window on Xvfb), the cloud emulator for the local
// user, a real SQLite file, real headless Chromium and the console on a loopback port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <list>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "CloudEmulator.h"
#include "browser_driver/ChromeDriver.h"
#include "browser_driver/Page.h"
#include "config/Config.h"
#include "media_release/media_release_comm/FailureEvidence.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "orm/Db.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "repositories/MediaReleaseTasksItemsRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "services/EvidenceStore.h"
#include "services/MediaAccountService.h"
#include "services/MediaReleaseTasksService.h"
#include "services/SessionHealthWatch.h"
#include "services/SettingsService.h"
#include "services/UserService.h"
#include "simulators/douyin/DouYinSimulator.h"
#include "support/Console.h"
#include "support/ConsoleApp.h"
#include "support/Display.h"
#include "support/DouYinLogin.h"
#include "support/Storage.h"
#include "support/TempDir.h"


namespace vorelink::services {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;
using nlohmann::json;

constexpr std::uint64_t kOtherUser = 424242;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Working directory, display, simulator, cloud, database, the logged-in local user, one
// DouYin account logged in through the simulator and the console serving on a free port.
class Env {
 public:
  Env() : cloud_(testing::StandardCloudUser()) {
    if (!std::getenv("VORELINK_PAGE_SLEEP_SCALE")) ::setenv("VORELINK_PAGE_SLEEP_SCALE", "0.05", 1);
    EXPECT_TRUE(display_.ok());
    EXPECT_TRUE(cloud_.Start().has_value());
    EXPECT_TRUE(sim_.Start());
    EXPECT_TRUE(testing::WriteConfig(
        Dir(), {{"cloud", cloud_.BaseUrl()}, {"douyin.creator", sim_.Origin()}, {"douyin.imageService", sim_.Origin()}}));
    EXPECT_TRUE(db_.status()) << db_.status().error().Error();
    EXPECT_TRUE(NewSettingsServiceByOrm().ReloadSettings());
    EXPECT_TRUE(NewSettingsServiceByOrm().SaveByValidator("taskMaxNum", "0"));
    // The standard user, logged in here: the token file lets the console act as them.
    auto user = NewUserServiceByOrm().Login(testing::kConsolePhone, testing::kConsolePassword);
    EXPECT_TRUE(user.has_value()) << (user ? "" : user.error().Error());
    if (user) user_ = *user;
    InstallFailureEvidence();
    LogIn(0);
    StartConsole();
  }
  ~Env() {
    media_release_comm::SetFailureObserver(nullptr);
    console_.Stop();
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
  model::MediaAccount Account() const { return *NewMediaAccountServiceByOrm().GetByID(accountID_); }
  const fs::path& Dir() const { return work_.path(); }
  httplib::Client& Console() { return console_.Client(); }
  std::string ConsoleUrl() const { return console_.Url(); }

  // A QR login through the simulator: a new account (0) or again for an existing one.
  void LogIn(std::uint64_t id) {
    auto account = testing::LogInThroughDouYinSim(user_.ID, sim_, id);
    ASSERT_TRUE(account) << account.error().Error();
    accountID_ = account->ID;
    ASSERT_NE(account->ChromeDataID, 0u);
  }

 private:
  void StartConsole() {
    auto started = console_.Start();
    ASSERT_TRUE(started) << started.error().Error();
  }
  // Members end in reverse: the database closes before the folder is removed.
  testing::WorkDir work_;
  testing::VirtualDisplay display_{500};
  cloud_emulator::CloudEmulator cloud_;
  simulators::douyin::DouYinSimulator sim_;
  testing::MigratedDb db_{work_.path()};
  model::User user_;
  std::uint64_t accountID_ = 0;
  testing::ConsoleApp console_;
};

class EvidenceBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Env::Get();
    Env::Get().Sim().SetOptions({});
    Env::Get().Sim().ClearRecords();
  }
  void TearDown() override {
    auto db = orm::GetDb();
    (void)db.Exec("DELETE FROM media_release_tasks");
    (void)db.Exec("DELETE FROM media_release_tasks_items");
  }

  // A due task of `userID` for the account with one video item; `addr` asks for a location.
  static std::pair<MediaReleaseTasks, MediaReleaseTasksItems> AddTask(const std::string& title, std::uint64_t userID,
                                                                      const std::string& addr = "") {
    auto folder = Env::Get().Dir() / ("media-" + title);
    fs::create_directories(folder);
    MediaReleaseTasks task;
    task.Title = title;
    task.UserID = userID;
    task.MediaAccountID = Env::Get().Account().ID;
    task.MediaType = "DouYin";
    task.ExecPath = folder.string();
    task.StartAt = global::NowUnix() - 10;
    task.Interval = 1;
    task.IntervalMax = 1;
    task.TotalCount = 1;
    EXPECT_TRUE(repositories::MediaReleaseTasksRepoGorm(orm::GetDb()).Create(task));
    MediaReleaseTasksItems item;
    item.UserID = userID;
    item.TasksID = task.ID;
    item.FilePath = (folder / (title + ".mp4")).string();
    std::ofstream(item.FilePath, std::ios::binary) << std::string(4096, 'x');
    item.FileSize = 4096;
    item.Title = title + "第1条";
    item.Desc = "模拟发布";
    if (!addr.empty()) item.SetAddr(addr);
    std::vector<MediaReleaseTasksItems> items{item};
    EXPECT_TRUE(repositories::MediaReleaseTasksItemsRepoGorm(orm::GetDb()).Create(items));
    return {task, items.front()};
  }
  static MediaReleaseTasks Task(std::uint64_t id) {
    return *repositories::MediaReleaseTasksRepoGorm(orm::GetDb()).GetByID(id);
  }
  static MediaReleaseTasksItems Item(std::uint64_t id) {
    return *repositories::MediaReleaseTasksItemsRepoGorm(orm::GetDb()).GetByID(id);
  }
  static void Exec(const std::string& sql, std::vector<orm::Value> args = {}) {
    ASSERT_TRUE(orm::GetDb().Exec(sql, args));
  }
  static httplib::Result Get(const std::string& path, httplib::Headers headers = {}) {
    return Env::Get().Console().Get(path, headers);
  }
};

// A publication that fails at the location step keeps the page; the console gives it to
// the item's owner only, from its own pages only, and never renders the kept HTML.
TEST_F(EvidenceBrowserTest, FailedPublishLeavesEvidenceThatOnlyItsOwnerGets) {
  simulators::douyin::DouYinSimOptions noPlace;
  noPlace.LocationResults = {};
  Env::Get().Sim().SetOptions(noPlace);
  auto [task, item] = AddTask("证据", Env::Get().User().ID, "无人知晓的地方");
  NewMediaReleaseTasksServiceByOrm().RunCron();
  auto failed = Item(item.ID);
  ASSERT_EQ(failed.Status, 3) << failed.Err;
  EXPECT_NE(failed.Err.find("输入位置错误"), std::string::npos) << failed.Err;

  EvidenceStore store;
  auto record = store.Load(item.ID);
  ASSERT_TRUE(record) << "no evidence for the failed item";
  EXPECT_EQ(record->Message, failed.Err);
  EXPECT_EQ(record->Operation, "release");
  EXPECT_TRUE(record->URL.starts_with(Env::Get().Sim().Origin())) << record->URL;
  const auto png = ReadFile(store.FilePath(item.ID, EvidenceStore::kScreenshotFile));
  const auto html = ReadFile(store.FilePath(item.ID, EvidenceStore::kHtmlFile));
  ASSERT_TRUE(png.starts_with("\x89PNG")) << png.size();
  EXPECT_NE(html.find("<html"), std::string::npos);
  // The session itself never goes into the evidence, and the logged-in page that does is
  // no other local user's to read.
  for (const auto& folder : {store.Root(), store.Root() / std::to_string(item.ID)}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all) << folder;
  }
  for (const auto& f : fs::directory_iterator(store.Root() / std::to_string(item.ID))) {
    EXPECT_EQ(ReadFile(f.path()).find(simulators::douyin::DouYinSimulator::SessionCookieValue()), std::string::npos)
        << f.path();
    EXPECT_EQ(fs::status(f.path()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write)
        << f.path();
  }

  // The owner: the queue links it, and the files come back as they are, never as a page.
  auto queue = Get(fmt::format("/mediaReleaseTasksItems/list?TaskID={}", task.ID));
  ASSERT_TRUE(queue);
  EXPECT_NE(queue->body.find(fmt::format("/evidence/view?ID={}", item.ID)), std::string::npos);
  EXPECT_NE(queue->body.find("查看截图"), std::string::npos);
  auto view = Get(fmt::format("/evidence/view?ID={}", item.ID));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->status, 200);
  EXPECT_NE(view->body.find(fmt::format("/evidence/screenshot?ID={}", item.ID)), std::string::npos);
  EXPECT_NE(view->body.find("输入位置错误"), std::string::npos);
  auto shot = Get(fmt::format("/evidence/screenshot?ID={}", item.ID));
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->status, 200);
  EXPECT_EQ(shot->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(shot->body, png);
  auto page = Get(fmt::format("/evidence/html?ID={}", item.ID));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, html);
  EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/plain"));
  EXPECT_TRUE(page->get_header_value("Content-Disposition").starts_with("attachment"));
  EXPECT_TRUE(page->get_header_value("Content-Security-Policy").starts_with("sandbox"));
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");

  // In a browser: the queue's link opens the evidence in the console's dialog. With
  // VORELINK_DOCS_DIR set, the dialog is photographed for the documentation.
  {
    auto options = std::make_shared<browser_driver::ChromeOptions>();
    options->Headless = true;
    options->WindowSize = {1366, 900};
    options->Timeout = 20s;
    auto browser = browser_driver::NewChromeDriver(options);
    ASSERT_TRUE(browser) << browser.error().Error();
    auto& d = **browser;
    ASSERT_TRUE(d.Navigate(fmt::format("{}/mediaReleaseTasksItems/list?TaskID={}", Env::Get().ConsoleUrl(), task.ID)));
    ASSERT_TRUE(d.Click(".vl-evidence-link"));
    ASSERT_TRUE(d.WaitVisible(".layui-layer-iframe"));
    bool shown = false;
    for (int i = 0; i < 50 && !shown; ++i) {
      std::this_thread::sleep_for(100ms);
      (void)d.Evaluate(
          "(() => { const f = document.querySelector('.layui-layer-iframe iframe');"
          " const img = f && f.contentDocument && f.contentDocument.querySelector('.vl-evidence-shot');"
          " return !!(img && img.complete && img.naturalWidth > 0); })()",
          &shown);
    }
    EXPECT_TRUE(shown) << "the dialog shows no screenshot";
    if (const char* docs = std::getenv("VORELINK_DOCS_DIR"); docs && *docs && shown) {
      auto photo = CapturePage(d);
      std::ofstream(fs::path(docs) / "evidence-dialog.png", std::ios::binary) << photo.Png;
    }
    d.Close_IF_RemoveUserDdata();
  }

  // Another user's item, and requests made by another site, get nothing.
  auto [otherTask, otherItem] = AddTask("他人", kOtherUser);
  auto foreign = *record;
  foreign.Key = std::to_string(otherItem.ID);
  foreign.ItemID = otherItem.ID;
  ASSERT_TRUE(store.Save(foreign, png, html));
  for (const char* route : {"view", "screenshot", "html"}) {
    SCOPED_TRACE(route);
    auto other = Get(fmt::format("/evidence/{}?ID={}", route, otherItem.ID));
    ASSERT_TRUE(other);
    // Neither the files nor the page that shows them (an error page is fine).
    EXPECT_NE(other->body, png);
    EXPECT_NE(other->body, html);
    EXPECT_EQ(other->body.find(record->URL), std::string::npos);
    const std::vector<httplib::Headers> crossSite = {
        {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}},
        {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}},
        {{"Origin", "http://evil.example"}},
    };
    for (const auto& headers : crossSite) {
      auto refused = Get(fmt::format("/evidence/{}?ID={}", route, item.ID), headers);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 403);
    }
  }
  auto missing = Get(fmt::format("/evidence/screenshot?ID={}", otherItem.ID));
  EXPECT_EQ(missing->status, 404);
}

// The adapter and the runner may both report one failed run: the page is taken once. A
// later run of the same item gets evidence of its own.
TEST_F(EvidenceBrowserTest, OneRunOfAnItemIsCapturedOnce) {
  auto options = std::make_shared<browser_driver::ChromeOptions>();
  options->Headless = true;
  options->WindowSize = {1280, 800};
  auto driver = browser_driver::NewChromeDriver(options);
  ASSERT_TRUE(driver) << driver.error().Error();
  ASSERT_TRUE((*driver)->Navigate(Env::Get().Sim().Origin() + "/"));
  auto report = [&](std::int64_t run, const std::string& message) {
    media_release_comm::ReleaseFile file;
    file.SetExtData(kEvidenceItemKey, std::uint64_t{987001});
    file.SetExtData(kEvidenceRunKey, run);
    media_release_comm::NotifyFailure(
        {.driver = **driver, .mediaType = "DouYin", .operation = "release", .file = &file, .message = message});
  };
  EvidenceStore store;
  report(100, "第一次");
  report(100, "同一次的第二个报告");
  ASSERT_TRUE(store.Load(987001));
  EXPECT_EQ(store.Load(987001)->Message, "第一次");
  EXPECT_TRUE(store.Load(987001)->HasScreenshot);
  report(200, "重试又失败");
  EXPECT_EQ(store.Load(987001)->Message, "重试又失败");
  // The driver's own time-out is back as it was for the adapter's next steps.
  EXPECT_EQ((*driver)->Options()->Timeout.Get(), std::chrono::milliseconds{0});
  (*driver)->Close_IF_RemoveUserDdata();
}

// Last: it ends the account's session and logs it in again. The watch finds the expired
// login while the task is not due yet; the task then waits with the reason instead of
// failing its item, and publishes once the account is logged in again.
TEST_F(EvidenceBrowserTest, ExpiredSessionIsCaughtBeforeTheTaskRunsAndTheTaskGoesOnAfterALogin) {
  auto account = Env::Get().Account();
  auto empty = Env::Get().Dir() / "stale-profile";
  fs::create_directories(empty);
  Exec("UPDATE chrome_data SET user_dir_path = ? WHERE id = ?",
       {empty.string(), static_cast<std::int64_t>(account.ChromeDataID)});
  auto [task, item] = AddTask("守望", Env::Get().User().ID);
  Exec("UPDATE media_release_tasks SET start_at = ? WHERE id = ?",
       {global::NowUnix() + 3600, static_cast<std::int64_t>(task.ID)});

  ResetSessionHealthChecks();
  auto watch = NewSessionHealthWatchByOrm();
  EXPECT_EQ(watch.RunCron(), account.ID);
  EXPECT_EQ(Env::Get().Account().ChromeDataID, 0u) << "the expired login keeps its session";
  auto banner = Get("/sessionHealth/accounts?API=1");
  ASSERT_TRUE(banner);
  auto names = json::parse(banner->body)["Data"]["List"];
  ASSERT_EQ(names.size(), 1u) << banner->body;
  EXPECT_EQ(names[0]["ID"], account.ID);
  EXPECT_EQ(names[0]["MediaNickName"], account.MediaNickName);
  {
    // The account list's banner names it (as text).
    auto options = std::make_shared<browser_driver::ChromeOptions>();
    options->Headless = true;
    options->Timeout = 20s;
    auto browser = browser_driver::NewChromeDriver(options);
    ASSERT_TRUE(browser) << browser.error().Error();
    ASSERT_TRUE((*browser)->Navigate(Env::Get().ConsoleUrl() + "/mediaAccount/list"));
    ASSERT_TRUE((*browser)->WaitVisible(".vl-relogin-banner .vl-relogin-names"));
    auto text = (*browser)->GetText(".vl-relogin-names");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(account.MediaNickName), std::string::npos) << *text;
    (*browser)->Close_IF_RemoveUserDdata();
  }

  // Due now: it waits, says why, and its item is untouched.
  Exec("UPDATE media_release_tasks SET start_at = ? WHERE id = ?",
       {global::NowUnix() - 10, static_cast<std::int64_t>(task.ID)});
  NewMediaReleaseTasksServiceByOrm().RunCron();
  auto waiting = Task(task.ID);
  EXPECT_EQ(waiting.Status, 0);
  EXPECT_EQ(waiting.Err, kErrWaitAccountLogin);
  EXPECT_GT(waiting.NextExecAt, global::NowUnix());
  EXPECT_EQ(Item(item.ID).Status, 0);
  EXPECT_EQ(Env::Get().Sim().Count("publish"), 0u);

  Env::Get().LogIn(account.ID);
  ASSERT_NE(Env::Get().Account().ChromeDataID, 0u);
  Exec("UPDATE media_release_tasks SET next_exec_at = ? WHERE id = ?",
       {global::NowUnix(), static_cast<std::int64_t>(task.ID)});
  NewMediaReleaseTasksServiceByOrm().RunCron();
  auto done = Task(task.ID);
  EXPECT_EQ(done.Status, 2) << done.Err;
  EXPECT_EQ(done.Err, "");
  EXPECT_EQ(Item(item.ID).Status, 2) << Item(item.ID).Err;
  EXPECT_EQ(Env::Get().Sim().Count("publish"), 1u);
  banner = Get("/sessionHealth/accounts?API=1");
  ASSERT_TRUE(banner);
  EXPECT_TRUE(json::parse(banner->body)["Data"]["List"].empty()) << banner->body;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// A page far larger than evidence keeps is cut in the page: what crosses the DevTools
// pipe is about what is kept, never the whole page, and the kept HTML is at most 8 MiB of
// valid UTF-8 whatever the page holds (characters of 3 and 4 bytes, a lone surrogate).
TEST(EvidenceCapture, AHugePageIsCutInThePageToValidUtf8) {
  constexpr std::size_t kKept = 8u << 20;
  struct Case {
    const char* name;
    const char* text;            // script giving the text of the page's inline data
    std::size_t maxTransfer;     // bytes received while reading the HTML
    const char* mustHave;        // in the kept HTML
  };
  // The DevTools reply writes a character above ASCII as a 6-byte escape: a page of
  // Chinese text costs twice its UTF-8 size to carry.
  const Case cases[] = {
      {"ASCII", "'a'.repeat(40 << 20)", kKept + (1u << 20), "aaaa"},
      {"wide characters", "'\\uD800' + '证'.repeat(6 << 20) + '\\u{1F600}'.repeat(1 << 20)", 2 * kKept + (1u << 20),
       "\xEF\xBF\xBD证证"},
  };
  auto options = std::make_shared<browser_driver::ChromeOptions>();
  options->Headless = true;
  options->WindowSize = {800, 600};
  // Generous: what is measured is what crosses the pipe, not how fast a busy machine is.
  options->Timeout = 60s;
  auto driver = browser_driver::NewChromeDriver(options);
  ASSERT_TRUE(driver) << driver.error().Error();
  auto& d = **driver;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(d.Navigate("about:blank"));
    // Inline data, as large pages carry it: nothing to lay out, so only the HTML is big.
    ASSERT_TRUE(d.Evaluate(fmt::format("(() => {{ const data = document.createElement('script');"
                                       " data.type = 'application/json'; data.textContent = {};"
                                       " document.body.appendChild(data); return true; }})()",
                                       c.text),
                           static_cast<json*>(nullptr)));
    const auto before = d.GetPage().Conn().ReceivedBytes();
    auto html = ReadPageHtml(d);
    const auto carried = d.GetPage().Conn().ReceivedBytes() - before;
    ASSERT_TRUE(html) << html.error().Error();
    EXPECT_LE(html->size(), kKept);
    EXPECT_GE(html->size(), kKept - 4);
    EXPECT_TRUE(html->starts_with("<html>")) << html->substr(0, 64);
    EXPECT_NE(html->find(c.mustHave), std::string::npos);
    EXPECT_TRUE(IsUtf8(*html));
    EXPECT_LE(carried, c.maxTransfer);
  }
  d.Close_IF_RemoveUserDdata();
}

}  // namespace
}  // namespace vorelink::services
