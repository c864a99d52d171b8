// The browser session store on a real SQLite file and real headless Chromium.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "browser_driver/ChromeOptions.h"
#include "config/Config.h"
#include "orm/Db.h"
#include "services/ChromeDataService.h"

namespace vorelink::services {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Checks how browser sessions are encrypted, saved, restored and deleted, using a SQLite file, a
// small HTTP site inside the test process and headless browsers. Suite setup enters a temporary
// directory, opens the database and starts the site on its own thread, and the tests share all of
// these through static members. After each test the settings rows and the loaded configuration are
// reset, but chrome_data rows are not, so tests look records up by ID instead of counting them.
constexpr const char* kTables = R"SQL(
CREATE TABLE chrome_data (id INTEGER PRIMARY KEY AUTOINCREMENT, cookies TEXT, local_storages TEXT, url TEXT,
  user_agent TEXT, user_dir_path TEXT, extra_data TEXT, created_at INTEGER, updated_at INTEGER);
CREATE TABLE settings (id INTEGER PRIMARY KEY AUTOINCREMENT, key VARCHAR(200), name VARCHAR(30) NOT NULL DEFAULT '',
  desc VARCHAR(100) DEFAULT '', value TEXT, extra_data TEXT, created_at INTEGER, updated_at INTEGER);
)SQL";

// Runs the whole suite in a temporary working directory, so that "chrome-data" and the
// database land there, with a database holding the two tables the store touches.
class SessionStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    oldCwd_ = fs::current_path();
    // The process ID keeps two test processes running at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("vorelink-session-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    ASSERT_TRUE(orm::SetSqliteDB((dir_ / "vorelink.db").string(), orm::LogLevel::Error));
    ASSERT_TRUE(orm::GetDb().ExecScript(kTables));

    site_ = std::make_unique<httplib::Server>();
    site_->Get("/home", [](const httplib::Request&, httplib::Response& res) {
      // Max-Age makes this a persistent cookie, not one that ends with the browser session.
      // Without HttpOnly, page script can read it, which the later document.cookie check relies
      // on.
      res.set_header("Set-Cookie", "sid=s3cr3t; Max-Age=3600; Path=/");
      res.set_content("<p id='home'>home</p>", "text/html");
    });
    // Binding comes before the thread starts, so port_ is known before any test builds a URL.
    // listen_after_bind then blocks until stop(), which is why it needs a thread of its own.
    port_ = site_->bind_to_any_port("127.0.0.1");
    server_ = std::thread([] { site_->listen_after_bind(); });
    while (!site_->is_running()) std::this_thread::sleep_for(5ms);
  }
  static void TearDownTestSuite() {
    // stop() makes the listening call return so that join() can finish, and the server object may
    // be destroyed only after that, because the thread uses it. The working directory is left
    // before it is deleted.
    site_->stop();
    server_.join();
    site_.reset();
    orm::ResetSqliteDB();
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
  }
  void TearDown() override {
    (void)orm::GetDb().Exec("DELETE FROM settings");
    // Drops a file loaded by a test, such as other.json with its different key, so that the next
    // test does not inherit it.
    config::ResetConfigFile();
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  static inline fs::path oldCwd_, dir_;
  static inline std::unique_ptr<httplib::Server> site_;
  static inline std::thread server_;
  static inline int port_ = 0;
};

TEST_F(SessionStore, RecordConversionsAreEncryptedAndForgiving) {
  model::ChromeData data;
  std::vector<browser_driver::Cookie> cookies = {{{"name", "sid"}, {"value", "token-value"}, {"domain", "x.test"}}};
  // Both quote styles and a newline show that the value survives serialization as well as
  // encryption.
  const std::map<std::string, std::string> items = {{"k", "v 'quoted' \"dq\"\nline"}};
  ASSERT_TRUE(SetChromeDpCookies(data, cookies));
  ASSERT_TRUE(SetChromeDpLocalStorage(data, items));
  EXPECT_EQ(data.Cookies.find("token-value"), std::string::npos);
  // The stored form is lowercase hex text, so it fits a TEXT column.
  EXPECT_EQ(data.Cookies.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(GetChromeDpCookies(data), cookies);
  EXPECT_EQ(GetChromeDpLocalStorage(data), items);

  auto show = ChromeDataShowMap(data);
  std::vector<std::string> keys;
  for (auto& [k, v] : show.items()) keys.push_back(k);
  // This order is not alphabetical, so the map must preserve insertion order; a plain
  // nlohmann::json object would sort its keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"ID", "UserAgent", "UserDirPath", "Cookies", "LocalStorage", "CreatedAt",
                                            "UpdatedAt"}));
  EXPECT_EQ(show["Cookies"][0]["value"], "token-value");

  // Empty text, text that is not hex, and 34 valid hex digits that no setter produced: each reads
  // back as an empty result, not as an error or exception.
  for (std::string bad : {"", "zz", "00112233445566778899aabbccddeeff00"}) {
    model::ChromeData broken;
    broken.Cookies = bad;
    broken.LocalStorages = bad;
    EXPECT_TRUE(GetChromeDpCookies(broken).empty()) << bad;
    EXPECT_TRUE(GetChromeDpLocalStorage(broken).empty()) << bad;
  }

  // The key comes from the configuration file: another key cannot read the data.
  std::ofstream("other.json") << R"({"keys": {"chromeData.key": "0123456789abcdef0123456789abcdef"}})";
  ASSERT_TRUE(config::LoadConfigFile("other.json"));
  EXPECT_TRUE(GetChromeDpCookies(data).empty());
}

TEST_F(SessionStore, LoginSavedThenRestoredIntoATemporaryBrowser) {
  auto svc = NewChromeDataServiceByOrm();
  model::ChromeData fresh;
  auto driver = svc.NewChromeDpDriver_Headless("", true, fresh);
  ASSERT_TRUE(driver) << driver.error().Error();
  auto profile = fs::path((*driver)->GetDataDir());
  EXPECT_EQ(profile.parent_path(), fs::path(browser_driver::DefaultUserDataDir()));
  EXPECT_EQ(profile.parent_path(), dir_ / "chrome-data");
  EXPECT_TRUE(profile.filename().string().starts_with("keep_"));
  // Five characters for "keep_" plus 36 generated ones, 41 in total.
  EXPECT_EQ(profile.filename().string().size(), 5u + 36u);
  EXPECT_TRUE(fresh.UserDirPath.empty());  // the caller's record is not touched

  // Quotes, control characters and a literal &quot; would come back changed if the value were
  // pasted unescaped into a script or decoded as HTML.
  const std::map<std::string, std::string> items = {{"token", "it's \"x\"\n\t&quot;end"}, {"plain", "1"}};
  (*driver)->SetTimeout(30s);
  // Local storage belongs to an origin, so the page must be open before items can be set.
  ASSERT_TRUE((*driver)->Navigate(Url("/home")));
  ASSERT_TRUE((*driver)->SetLocalStorages(items));
  model::ChromeData saved;
  ASSERT_TRUE(svc.SaveByChromeDpDriver(**driver, saved));
  EXPECT_NE(saved.ID, 0u);
  EXPECT_EQ(saved.UserDirPath, profile.string());
  EXPECT_EQ(saved.Url, Url("/home"));
  (*driver)->Close_IF_RemoveUserDdata();
  EXPECT_TRUE(fs::exists(profile));  // an account's profile is kept

  auto stored = svc.GetByID(saved.ID).value();
  ASSERT_EQ(GetChromeDpCookies(stored).size(), 1u);
  EXPECT_EQ(GetChromeDpLocalStorage(stored), items);

  // A temporary session gets a profile of its own and the stored state loaded into it.
  stored.TempDir = true;
  // With the old path cleared, the launch has to pick a new profile directory. The ID stays set,
  // since restoring depends on it.
  stored.UserDirPath.clear();
  auto temp = svc.NewChromeDpDriver_Headless("", true, stored);
  ASSERT_TRUE(temp) << temp.error().Error();
  auto tempDir = fs::path((*temp)->GetDataDir());
  EXPECT_NE(tempDir, profile);
  EXPECT_EQ((*temp)->GetLocation().value(), Url("/home"));
  EXPECT_EQ((*temp)->GetLocalStorages().value(), items);
  json jar;
  ASSERT_TRUE((*temp)->Evaluate("document.cookie", &jar));
  EXPECT_EQ(jar, "sid=s3cr3t");
  (*temp)->Close_IF_RemoveUserDdata();
  EXPECT_FALSE(fs::exists(tempDir));

  ASSERT_TRUE(svc.DeleteByID({saved.ID}));
  // Looking up a deleted row still succeeds and yields a record whose ID is 0, so callers must
  // test the ID, not only the result.
  EXPECT_EQ(svc.GetByID(saved.ID).value().ID, 0u);
  EXPECT_FALSE(fs::exists(profile));
}

TEST_F(SessionStore, RestoreRulesAndLaunchFailures) {
  auto svc = NewChromeDataServiceByOrm();
  // A temporary session without an address cannot be restored; its browser is closed.
  model::ChromeData noUrl;
  // A nonzero ID is what requests a restore; the empty Url then makes the launch fail.
  noUrl.ID = 7;
  noUrl.TempDir = true;
  auto failed = svc.NewChromeDpDriver_Headless("", true, noUrl);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Error(), "url is required");

  // Without an ID nothing is restored, whatever TempDir says.
  model::ChromeData noId;
  noId.TempDir = true;
  noId.Url = Url("/home");
  auto plain = svc.NewChromeDpDriver_Headless("", true, noId);
  ASSERT_TRUE(plain) << plain.error().Error();
  // The record has a Url, yet the browser stays on its blank start page because the ID is 0.
  EXPECT_EQ((*plain)->GetLocation().value(), "about:blank");
  // The path is read while the driver is still open, to check after closing that the temporary
  // profile is gone.
  auto plainDir = (*plain)->GetDataDir();
  (*plain)->Close_IF_RemoveUserDdata();
  EXPECT_FALSE(fs::exists(plainDir));

  // The launch picks this row up without any reload call in the test. The path does not exist, so
  // starting the browser fails and the caller gets a message asking for a correct browser path in
  // the settings.
  ASSERT_TRUE(orm::GetDb().Exec("INSERT INTO settings (key, name, value) VALUES ('chromeExecPath', 'p', '/no/chrome')"));
  auto missing = svc.NewChromeDpDriver_Headless("", true, model::ChromeData{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Error(), "请到基础设置->系统设置中配置正确的浏览器执行路径");
}

TEST_F(SessionStore, DeleteByID) {
  auto svc = NewChromeDataServiceByOrm();
  // An empty ID list counts as success.
  EXPECT_TRUE(svc.DeleteByID({}));

  std::vector<model::ChromeData> rows(2);
  for (int i = 0; i < 2; ++i) {
    auto p = dir_ / "chrome-data" / ("keep_del" + std::to_string(i));
    // The subdirectory makes each profile non-empty, so deletion has to be recursive.
    fs::create_directories(p / "Default");
    rows[i].UserDirPath = p.string();
    ASSERT_TRUE(svc.Create(rows[i]));
  }
  // A record with no profile path must not stop the batch: its row is deleted along with the other
  // two.
  model::ChromeData noDir;
  ASSERT_TRUE(svc.Create(noDir));
  ASSERT_TRUE(svc.DeleteByID({rows[0].ID, rows[1].ID, noDir.ID}));
  for (auto& r : rows) {
    EXPECT_FALSE(fs::exists(r.UserDirPath));
    EXPECT_EQ(svc.GetByID(r.ID).value().ID, 0u);
  }
  EXPECT_EQ(svc.GetByID(noDir.ID).value().ID, 0u);
}

}  // namespace
}  // namespace vorelink::services
