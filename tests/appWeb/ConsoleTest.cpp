// The whole console over real HTTP: the application on a loopback port, a real database in
// a temporary working folder, and the cloud emulator for the login.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "appWeb/App.h"
#include "appWeb/routes/Routes.h"
#include "config/Config.h"
#include "orm/Db.h"
#include "services/SettingsService.h"
#include "support/Console.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace vorelink;
using nlohmann::json;

namespace {

constexpr const char* kPhone = vorelink::testing::kConsolePhone;
constexpr const char* kPassword = vorelink::testing::kConsolePassword;
// Marks a request as a script call: a refused one is then answered with JSON where a plain page
// request gets a redirect.
const httplib::Headers kAjax = {{"X-Requested-With", "XMLHttpRequest"}};

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback fills the permissions table from the registered routes, which
    // PermissionsFollowTheNamedRoutes later counts. If the start fails, the fatal assertion skips
    // the test body, but TearDown still runs.
    ASSERT_TRUE(console_.Start(json::object(), [](appWeb::App& app) {
      appWeb::routes::GenerateAdminPermissionsByRoutes(app.GetRouter());
    })) << "the console did not start";
    client_ = &console_.Client();
    app_ = &console_.App();
  }

  void TearDown() override { console_.Stop(); }

  // Gives JSON null when no response arrives. A body that isn't JSON yields a discarded value
  // instead of an exception, so the parse itself can't abort the test.
  json GetJson(const std::string& path, const httplib::Headers& headers = {}) {
    auto res = client_->Get(path, headers);
    EXPECT_TRUE(res) << path;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << path;
    return json::parse(res->body, nullptr, false);
  }
  // Sends `body` as it stands, so callers must form-encode it themselves, and always with the
  // script-call header, so refusals arrive as JSON.
  json PostForm(const std::string& path, const std::string& body) {
    auto res = client_->Post(path, kAjax, body, "application/x-www-form-urlencoded");
    EXPECT_TRUE(res) << path;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << path;
    return json::parse(res->body, nullptr, false);
  }
  // A failed ASSERT leaves only this helper; the calling test carries on and fails at its own
  // checks.
  void LogIn() {
    // Each "+" decodes to a space, so the name arrives with a blank on both sides and the login
    // must still accept it.
    auto answer = PostForm("/login", std::string("Username=+") + kPhone + "+&Password=" + kPassword);
    ASSERT_EQ(answer["Code"], 0) << answer.dump();
    ASSERT_EQ(answer["Data"]["_url"], "/");
    ASSERT_TRUE(fs::exists("user.token"));
  }

  // Declared before console_, so the folder is set up first and outlives the server.
  vorelink::testing::WorkDir work_;
  vorelink::testing::ConsoleServer console_;
  httplib::Client* client_ = nullptr;
  appWeb::App* app_ = nullptr;
};

TEST_F(Console, GateWithoutAUser) {
  // The refusal is the same whether JSON is asked for by API=1 or by the header, and for a GET as
  // for a POST.
  const json notLogin = {{"Code", -1}, {"Msg", "账户未登录"}, {"Data", {{"_url", "/login"}}}};
  EXPECT_EQ(GetJson("/mediaAccount/list?API=1"), notLogin);
  EXPECT_EQ(GetJson("/settings/list", kAjax), notLogin);
  EXPECT_EQ(PostForm("/close-app", ""), notLogin);
  // Without either JSON marker the same gate redirects. The client doesn't follow redirects by
  // default, so the 302 itself can be checked.
  for (const char* page : {"/mediaAccount/list", "/", "/settings/list", "/user/item"}) {
    auto res = client_->Get(page);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302) << page;
    EXPECT_EQ(res->get_header_value("Location"), "/login") << page;
  }
  auto login = client_->Get("/login");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_NE(login->body.find("placeholder=\"手机号\""), std::string::npos);
  EXPECT_NE(login->body.find("/static/style/login.css"), std::string::npos);
  EXPECT_NE(login->body.find("/static/views/js/formComponents/form.common.js"), std::string::npos);

  // A wrong password must give a message and leave no token file behind, since that file is what
  // names the current user.
  auto wrong = PostForm("/login", std::string("Username=") + kPhone + "&Password=nope");
  EXPECT_EQ(wrong["Code"], 1);
  EXPECT_FALSE(wrong["Msg"].get<std::string>().empty());
  EXPECT_FALSE(fs::exists("user.token"));
}

TEST_F(Console, PermissionsFollowTheNamedRoutes) {
  std::set<std::string> idents;
  std::size_t named = 0, rows = 0;
  for (const auto& r : app_->GetRouter().Routes()) named += !r.name.empty();
  auto all = orm::GetDb().Query("SELECT ident, name, level, pid FROM permissions", {}, [&](const orm::Statement& s) {
    ++rows;
    idents.insert(s.ColumnText(0));
  });
  ASSERT_TRUE(all);
  // One row per named route plus the platform folder checked below: 40 named routes would make 41
  // rows.
  EXPECT_EQ(rows, named + 1);
  // The set drops repeats, so equal sizes mean that no ident occurs twice.
  EXPECT_EQ(idents.size(), rows);
  std::int64_t folders = 0;
  ASSERT_TRUE(orm::GetDb().Query("SELECT COUNT(*) FROM permissions WHERE name = '发布平台' AND pid = 0 AND level = 0", {},
                                 [&](const orm::Statement& s) { folders = s.ColumnInt(0); }));
  EXPECT_EQ(folders, 1);
}

// A second program on a port in use must fail instead of sharing it (SO_REUSEPORT).
TEST_F(Console, PortInUseIsAnError) {
  appWeb::AppOptions options;
  options.port = app_->Port();
  options.openBrowser = false;
  appWeb::App second(options);
  auto port = second.Listen();
  // Fatal, because the next line reads an error that exists only when Listen failed.
  ASSERT_FALSE(port);
  EXPECT_NE(port.error().Error().find("address already in use"), std::string::npos);
}

TEST_F(Console, LoggedInConsoleSettingsAndLogout) {
  LogIn();
  // With a user logged in, the login page sends the browser on to the console.
  auto toRoot = client_->Get("/login");
  EXPECT_EQ(toRoot->status, 302);
  EXPECT_EQ(toRoot->get_header_value("Location"), "/");

  auto frame = client_->Get("/");
  ASSERT_EQ(frame->status, 200);
  // The menu in sort order, the site link opening outside the frame.
  auto settings = frame->body.find(">系统设置<"), accounts = frame->body.find(">账号管理<"),
       tasks = frame->body.find(">发布任务<"), user = frame->body.find(">基本信息<"),
       website = frame->body.find(">官网地址<"), proxy = frame->body.find(">代理设置<");
  // Checking the last position is enough: npos is the largest value, so an earlier label that is
  // missing would break the chain of comparisons below.
  ASSERT_NE(proxy, std::string::npos);
  EXPECT_TRUE(settings < accounts && accounts < tasks && tasks < user && user < website && website < proxy);
  EXPECT_NE(frame->body.find(kPhone), std::string::npos);

  auto list = GetJson("/settings/list?API=1");
  ASSERT_EQ(list["Code"], 0);
  std::set<std::string> keys;
  for (const auto& s : list["Data"]["List"]) {
    keys.insert(s["Key"].get<std::string>());
    for (const char* k : {"Name", "Desc", "Value"}) EXPECT_TRUE(s.contains(k)) << s.dump();
  }
  // Compares whole sets, so an extra setting in the list fails the test just as a missing one
  // does.
  EXPECT_EQ(keys, (std::set<std::string>{"chromeExecPath", "taskMaxNum"}));

  auto bad = PostForm("/settings/edit", "taskMaxNum=abc");
  EXPECT_EQ(bad["Code"], 1);
  EXPECT_EQ(bad["Msg"], "最大任务数必须是整数");
  // An empty chromeExecPath is accepted, unlike a taskMaxNum that is no number.
  auto good = PostForm("/settings/edit", "taskMaxNum=3&chromeExecPath=");
  EXPECT_EQ(good, (json{{"Code", 0}, {"Msg", "操作成功"}, {"Data", nullptr}}));
  // Reads the value back through the service, so the success answer alone doesn't pass for a saved
  // setting.
  EXPECT_EQ(services::NewSettingsServiceByOrm().GetTaskMaxNum(), 3);
  auto unknown = PostForm("/settings/edit", "nosuch=1");
  EXPECT_EQ(unknown["Msg"], "无效的配置项");

  EXPECT_EQ(PostForm("/user/item", "Username=x"), (json{{"Code", 1}, {"Msg", "无法修改"}, {"Data", nullptr}}));
  auto item = client_->Get("/user/item");
  EXPECT_NE(item->body.find(kPhone), std::string::npos);
  auto check = GetJson("/settings/check-update");
  EXPECT_EQ(check["Data"]["NeedUpdate"], false);
  // NeedUpdate is false after a failed check too, but then the Version is a zero one; the title
  // tells the two apart.
  EXPECT_EQ(check["Data"]["Version"]["Title"], "2.6.2");

  // Page texts of the error and information pages.
  EXPECT_NE(client_->Get("/err")->body.find("好像出错了呢"), std::string::npos);
  // The message decodes to <b> between blanks and must reach the page escaped, not as a tag.
  EXPECT_NE(client_->Get("/err?Msg=+%3Cb%3E+")->body.find("&lt;b&gt;"), std::string::npos);
  auto info = client_->Get("/info?Msg=%20%20");
  // Two encoded spaces count as no message, for which the page shows a dash.
  EXPECT_NE(info->body.find("<p class=\"vl-message-text\">-</p>"), std::string::npos);
  auto site = client_->Get("/settings/website");
  EXPECT_EQ(site->status, 302);
  EXPECT_EQ(site->get_header_value("Location"), config::Endpoint("website"));

  EXPECT_EQ(GetJson("/user/logout", kAjax)["Code"], 0);
  // Logging out removes the token file, so the same client is refused again and gets the login
  // page instead of a redirect.
  EXPECT_FALSE(fs::exists("user.token"));
  EXPECT_EQ(GetJson("/settings/list?API=1")["Code"], -1);
  EXPECT_EQ(client_->Get("/login")->status, 200);
}

}  // namespace
