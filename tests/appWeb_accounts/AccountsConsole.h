#pragma once
// The whole console on a loopback port in a temporary folder, logged in through the cloud
// emulator; the account tests talk to it over real HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "CloudEmulator.h"
#include "appWeb/App.h"
#include "config/Config.h"
#include "migrates/Migrates.h"
#include "model/MediaAccount.h"
#include "orm/Db.h"
#include "services/MediaAccountService.h"
#include "services/ProxyService.h"
#include "services/SettingsService.h"
#include "services/UserService.h"

namespace vorelink::accounts_console {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

inline constexpr const char* kPhone = "13800000000";
inline constexpr const char* kPassword = "secret";
inline const httplib::Headers kAjax = {{"X-Requested-With", "XMLHttpRequest"}};

class AccountsConsole : public ::testing::Test {
 protected:
  // Extra endpoints for vorelink.json (a platform simulator), set before SetUp runs.
  virtual json ExtraEndpoints() { return json::object(); }

  void SetUp() override {
    oldCwd_ = fs::current_path();
    std::random_device rd;
    dir_ = fs::temp_directory_path() / fmt::format("vorelink-accounts-console-{}-{:x}", ::getpid(), rd());
    fs::create_directories(dir_);
    fs::current_path(dir_);
    cloud_emulator::Options cloudOptions;
    cloudOptions.users = {{kPhone, kPassword}};
    cloud_ = std::make_unique<cloud_emulator::CloudEmulator>(cloudOptions);
    ASSERT_TRUE(cloud_->Start());
    json endpoints = ExtraEndpoints();
    endpoints["cloud"] = cloud_->BaseUrl();
    std::ofstream(dir_ / "vorelink.json") << json{{"endpoints", endpoints}}.dump();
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
    client_->set_read_timeout(60, 0);
    auto login = Post("/login", std::string("Username=") + kPhone + "&Password=" + kPassword);
    ASSERT_EQ(login["Code"], 0) << login.dump();
    user_ = services::NewUserServiceByOrm().GetCurrentUser();
    ASSERT_NE(user_.ID, 0u);
  }

  void TearDown() override {
    services::WaitMediaAccountTasks();
    services::InitProxyOnlineList(global::Context::Background());
    if (app_) app_->Shutdown(global::Clock::now());
    if (thread_.joinable()) thread_.join();
    app_.reset();
    if (cloud_) cloud_->Stop();
    orm::ResetSqliteDB();
    config::ResetConfigFile();
    fs::current_path(oldCwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  json Get(const std::string& path) {
    auto res = client_->Get(path, kAjax);
    if (!res) return nullptr;
    return json::parse(res->body, nullptr, false);
  }
  // A page as the browser gets it: status and body.
  std::pair<int, std::string> Page(const std::string& path) {
    auto res = client_->Get(path);
    if (!res) return {0, {}};
    return {res->status, res->body};
  }
  json Post(const std::string& path, const std::string& body) {
    auto res = client_->Post(path, kAjax, body, "application/x-www-form-urlencoded");
    if (!res) return nullptr;
    return json::parse(res->body, nullptr, false);
  }

  // An account stored directly, as the list would show it after a sync.
  model::MediaAccount StoredAccount(const std::string& uniqueID, const std::string& nick, std::uint64_t userID = 0,
                                    std::uint64_t chromeDataID = 0) {
    model::MediaAccount a;
    a.UserID = userID ? userID : user_.ID;
    a.MediaType = "DouYin";
    a.MediaUniqueID = uniqueID;
    a.UniqueID = fmt::format("cloud_{}_{}", a.UserID, uniqueID);  // the cloud copy's id is unique
    a.MediaNickName = nick;
    a.ChromeDataID = chromeDataID;
    EXPECT_TRUE(services::NewMediaAccountServiceByOrm().Create(a));
    return a;
  }

  model::MediaAccount Stored(std::uint64_t id) {
    auto found = services::NewMediaAccountServiceByOrm().GetByID(id);
    EXPECT_TRUE(found.has_value());
    return found ? *found : model::MediaAccount{};
  }

  // Chromium processes whose profile lies in this test's folder.
  int OurChromiumProcesses() const {
    int n = 0;
    const std::string marker = "--user-data-dir=" + dir_.string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmd.find("chrom") != std::string::npos && cmd.find(marker) != std::string::npos &&
          cmd.find("--type=") == std::string::npos) {
        ++n;
      }
    }
    return n;
  }

  fs::path oldCwd_, dir_;
  std::unique_ptr<cloud_emulator::CloudEmulator> cloud_;
  std::unique_ptr<appWeb::App> app_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
  model::User user_;
};

}  // namespace vorelink::accounts_console
