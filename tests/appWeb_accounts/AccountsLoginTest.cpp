// A whole QR login through the console routes: the DouYin simulator's login page in a
// visible Chromium (an Xvfb display is started when none is set), the simulated scan, and
// the polling that reports the account once.
#include "AccountsConsole.h"

#include <optional>

#include "simulators/douyin/DouYinSimulator.h"
#include "support/Display.h"

namespace vorelink::accounts_console {
namespace {

class AccountsLogin : public AccountsConsole {
 protected:
  json ExtraEndpoints() override {
    ::setenv("VORELINK_PAGE_SLEEP_SCALE", "0.05", 0);
    display_.emplace(500);
    EXPECT_TRUE(display_->ok());
    EXPECT_TRUE(sim_.Start());
    return json{{"douyin.creator", sim_.Origin()}, {"douyin.imageService", sim_.Origin()}};
  }
  void TearDown() override {
    AccountsConsole::TearDown();
    sim_.Stop();
    display_.reset();
  }

  // Polls like the page does until the answer is no longer "login wait.".
  json PollUntilDone(const std::string& id) {
    for (int i = 0; i < 200; ++i) {
      auto answer = Get("/mediaAccount/login-select?ID=" + id);
      if (answer["Code"] == 0 || answer["Data"]["ShowErr"] != false) return answer;
      std::this_thread::sleep_for(300ms);
    }
    return nullptr;
  }

  simulators::douyin::DouYinSimulator sim_;
  std::optional<testing::VirtualDisplay> display_;
};

TEST_F(AccountsLogin, AddScanPollSuccessOnceThenLost) {
  auto added = Post("/mediaAccount/add", "MediaType=DouYin&ID=0&ProxyID=0");
  ASSERT_EQ(added["Code"], 0) << added.dump();
  const std::string id = added["Data"]["ID"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(added["Data"]["Img"], "/info?Msg=请在新启动的浏览器上登录账号，期间请勿关闭页面");
  EXPECT_EQ(added["Data"]["Type"], "website");
  EXPECT_EQ(OurChromiumProcesses(), 1) << "the login window is open";

  // Before the scan the login stays pending.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Get("/mediaAccount/login-select?ID=" + id),
              (json{{"Code", 1}, {"Msg", "login wait."}, {"Data", {{"ShowErr", false}}}}));
    std::this_thread::sleep_for(300ms);
  }

  sim_.SimulateScan();
  auto done = PollUntilDone(id);
  ASSERT_EQ(done["Code"], 0) << done.dump();
  EXPECT_EQ(done["Data"]["UniqueID"], "sim_creator_1024");
  EXPECT_FALSE(done["Data"]["NickName"].get<std::string>().empty());
  EXPECT_EQ(Get("/mediaAccount/login-select?ID=" + id),
            (json{{"Code", 1}, {"Msg", "登录信息丢失，请重试."}, {"Data", {{"ShowErr", true}}}}));

  services::WaitMediaAccountTasks();
  EXPECT_EQ(OurChromiumProcesses(), 0) << "the login window was closed";
  auto list = Get("/mediaAccount/list?API=1");
  ASSERT_EQ(list["Data"]["Content"]["List"].size(), 1u);
  const auto& account = list["Data"]["Content"]["List"][0];
  EXPECT_EQ(account["MediaUniqueID"], "sim_creator_1024");
  EXPECT_NE(account["ChromeDataID"], 0);
  EXPECT_FALSE(account["UniqueID"].get<std::string>().empty()) << "the cloud copy's id";
}

}  // namespace
}  // namespace vorelink::accounts_console
