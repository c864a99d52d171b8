#pragma once
// The whole console on a loopback port in a temporary folder, logged in through the cloud
// emulator; the account tests talk to it over real HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "appWeb/App.h"
#include "model/MediaAccount.h"
#include "services/MediaAccountService.h"
#include "services/ProxyService.h"
#include "services/UserService.h"
#include "support/Console.h"
#include "support/Processes.h"
#include "support/TempDir.h"

namespace vorelink::accounts_console {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;


class AccountsConsole : public ::testing::Test {
 protected:
  // Extra endpoints for vorelink.json (a platform simulator), set before SetUp runs.
  virtual json ExtraEndpoints() { return json::object(); }

  void SetUp() override {
    ASSERT_TRUE(console_.Start(ExtraEndpoints(), [](appWeb::App&) {
      services::InitProxyOnlineList(global::Context::Background());
    })) << "the console did not start";
    auto login = console_.LogIn();
    ASSERT_EQ(login["Code"], 0) << login.dump();
    user_ = services::NewUserServiceByOrm().GetCurrentUser();
    ASSERT_NE(user_.ID, 0u);
  }

  void TearDown() override {
    services::WaitMediaAccountTasks();
    services::InitProxyOnlineList(global::Context::Background());
    console_.Stop();
  }

  json Get(const std::string& path) { return console_.Get(path); }
  // A page as the browser gets it: status and body.
  std::pair<int, std::string> Page(const std::string& path) { return console_.Page(path); }
  json Post(const std::string& path, const std::string& body) { return console_.Post(path, body); }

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
  int OurChromiumProcesses() const { return testing::ChromiumProcessesBelow(work_.path()); }

  // Members end in reverse: the console stops before the folder is removed.
  testing::WorkDir work_;
  testing::ConsoleServer console_;
  const std::filesystem::path& dir_ = work_.path();
  model::User user_;
};

}  // namespace vorelink::accounts_console
