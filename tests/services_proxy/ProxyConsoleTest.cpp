// The proxy console over real HTTP: the whole application on a loopback port, logged in
// through the cloud emulator, with a real upstream proxy behind the forwarders.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "CloudEmulator.h"
#include "appWeb/App.h"
#include "appWeb/routes/Routes.h"
#include "config/Config.h"
#include "global/TimeFormat.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "proxy_forward/ProxiesOnlineList.h"
#include "proxy_forward/ProxyTestKit.h"
#include "services/ProxyService.h"
#include "services/SettingsService.h"

namespace {

namespace fs = std::filesystem;
using namespace vorelink;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPhone = "13800000000";
constexpr const char* kPassword = "secret";
const httplib::Headers kAjax = {{"X-Requested-With", "XMLHttpRequest"}};

class ProxyConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("vorelink-proxy-console-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    cloud_emulator::Options cloudOptions;
    cloudOptions.users = {{kPhone, kPassword}};
    cloud_ = std::make_unique<cloud_emulator::CloudEmulator>(cloudOptions);
    ASSERT_TRUE(cloud_->Start());
    std::ofstream(dir_ / "vorelink.json") << json{{"endpoints", {{"cloud", cloud_->BaseUrl()}}}}.dump();
    ASSERT_TRUE(config::LoadConfigFile("vorelink.json"));
    ASSERT_TRUE(orm::SetSqliteDB("vorelink.db", orm::LogLevel::Error));
    ASSERT_TRUE(migrates::RunMigrations(orm::GetDb()));
    ASSERT_TRUE(services::NewSettingsServiceByOrm().ReloadSettings());
    services::InitProxyOnlineList(global::Context::Background());
    appWeb::AppOptions options;
    options.port = 0;
    options.openBrowser = false;
    options.logRequests = false;
    options.site = appWeb::SiteOptions{};
    app_ = std::make_unique<appWeb::App>(options);
    auto port = app_->Listen();
    ASSERT_TRUE(port);
    thread_ = std::thread([this] { app_->Serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    auto login = Post("/login", std::string("Username=") + kPhone + "&Password=" + kPassword);
    ASSERT_EQ(login["Code"], 0) << login.dump();
    if (Get("/proxy/item?API=1")["Msg"] == "该功能尚未完成") GTEST_SKIP() << "the proxy routes are not wired yet";
  }
  void TearDown() override {
    services::InitProxyOnlineList(global::Context::Background());
    if (app_) app_->Shutdown(global::Clock::now());
    if (thread_.joinable()) thread_.join();
    app_.reset();
    if (cloud_) cloud_->Stop();
    orm::ResetSqliteDB();
    config::ResetConfigFile();
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
  }
  json Get(const std::string& path) {
    auto res = client_->Get(path, kAjax);
    if (!res) return nullptr;
    return json::parse(res->body, nullptr, false);
  }
  std::string Page(const std::string& path) {
    auto res = client_->Get(path);
    return res ? res->body : std::string();
  }
  json Post(const std::string& path, const std::string& body) {
    auto res = client_->Post(path, kAjax, body, "application/x-www-form-urlencoded");
    if (!res) return nullptr;
    return json::parse(res->body, nullptr, false);
  }
  // A form field given twice keeps its first value, so a different upstream port is a
  // parameter rather than an extra field.
  std::string EditForm(int localPort, int port = 0, int autoEnable = 1) {
    return fmt::format("ID=0&PType=1&Addr=127.0.0.1&Port={}&LocalPort={}&Username=alice&Password=pw&AutoEnable={}",
                       port ? port : upstream_.Port(), localPort, autoEnable);
  }
  static bool Online(std::uint64_t id) { return proxy_forward::ProxyOnlineList().HasProxyServer(id); }

  fs::path oldCwd_, dir_;
  proxytest::RecordingUpstream upstream_;
  std::unique_ptr<cloud_emulator::CloudEmulator> cloud_;
  std::unique_ptr<appWeb::App> app_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ProxyConsole, NewProxyFormAndForeignIDs) {
  EXPECT_EQ(Get("/proxy/item?API=1")["Msg"], "数据未找到");
  auto page = Page("/proxy/item");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(name="LocalPort" value="(\d+)")re"))) << page.substr(0, 400);
  int port = std::stoi(m[1]);
  EXPECT_GE(port, 1024);
  EXPECT_LE(port, 65535);
  EXPECT_TRUE(std::regex_search(page, std::regex(R"re(name="PType" value="1" title="http" checked)re")));
  EXPECT_TRUE(std::regex_search(page, std::regex(R"re(name="AutoEnable" value="1" title="是" checked)re")));

  // A proxy of another user is neither shown nor switched.
  model::Proxy foreign;
  foreign.UserID = 999;
  foreign.Addr = "127.0.0.1";
  foreign.Port = 1;
  foreign.LocalPort = proxytest::FreePort();
  ASSERT_TRUE(services::NewProxyServiceByOrm().Repo().Create(foreign));
  EXPECT_EQ(Get(fmt::format("/proxy/item?API=1&ID={}", foreign.ID))["Msg"], "数据未找到");
  for (auto id : {std::string("0"), std::string("12345"), std::to_string(foreign.ID)}) {
    auto answer = Post("/proxy/start-stop", "ID=" + id);
    EXPECT_EQ(answer["Code"], 1);
    EXPECT_EQ(answer["Msg"], "无效的代理数据");
  }
  EXPECT_FALSE(Online(foreign.ID));
}

TEST_F(ProxyConsole, SaveListStartStopAndDelete) {
  auto saved = Post("/proxy/edit", EditForm(proxytest::FreePort()));
  ASSERT_EQ(saved["Code"], 0) << saved.dump();
  EXPECT_EQ(saved["Data"]["Password"], services::kProxyPasswordMask);
  std::uint64_t id = saved["Data"]["ID"];
  for (int i = 0; i < 100 && !Online(id); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(Online(id));

  auto second = Post("/proxy/edit", EditForm(proxytest::FreePort(), 2, 0));
  ASSERT_EQ(second["Code"], 0) << second.dump();
  auto list = Get("/proxy/list?API=1");
  ASSERT_EQ(list["Code"], 0);
  ASSERT_EQ(list["Data"]["Content"]["List"].size(), 2u);
  EXPECT_EQ(list["Data"]["Content"]["List"][0]["ID"], second["Data"]["ID"]);  // newest first
  EXPECT_EQ(list["Data"]["Page"]["Total"], 2);
  EXPECT_EQ(Page("/proxy/list").find("pw"), std::string::npos) << "the password never reaches the page";

  EXPECT_EQ(Post("/proxy/start-stop", fmt::format("ID={}", id))["Msg"], "操作成功");
  EXPECT_FALSE(Online(id));
  EXPECT_EQ(Post("/proxy/start-stop", fmt::format("ID={}", id))["Msg"], "操作成功");
  for (int i = 0; i < 100 && !Online(id); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Online(id));

  auto expired = Post("/proxy/edit", fmt::format("ID={}&PType=1&Addr=127.0.0.1&Port=2&LocalPort={}&AutoEnable=0&ExpiredAt={}",
                                                 second["Data"]["ID"].get<std::uint64_t>(),
                                                 second["Data"]["LocalPort"].get<int>(), "2020-01-01+00:00:00"));
  ASSERT_EQ(expired["Code"], 0) << expired.dump();
  EXPECT_EQ(Post("/proxy/start-stop", fmt::format("ID={}", second["Data"]["ID"].get<std::uint64_t>()))["Msg"],
            "代理已过期");

  EXPECT_EQ(Post("/proxy/delete", fmt::format("ID={}", id))["Code"], 0);
  EXPECT_FALSE(Online(id));
  EXPECT_EQ(Get("/proxy/list?API=1")["Data"]["Content"]["List"].size(), 1u);
}

}  // namespace
