// A whole QR login through the console routes: the DouYin simulator's login page in a
// visible Chromium (an Xvfb display is started when none is set), the simulated scan, and
// the polling that reports the account once.
#include "AccountsConsole.h"

#include "simulators/douyin/DouYinSimulator.h"

extern char** environ;

namespace vorelink::accounts_console {
namespace {

class AccountsLogin : public AccountsConsole {
 protected:
  json ExtraEndpoints() override {
    ::setenv("VORELINK_PAGE_SLEEP_SCALE", "0.05", 0);
    StartDisplay();
    EXPECT_TRUE(sim_.Start());
    return json{{"douyin.creator", sim_.Origin()}, {"douyin.imageService", sim_.Origin()}};
  }
  void TearDown() override {
    AccountsConsole::TearDown();
    sim_.Stop();
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
      ::unsetenv("DISPLAY");
    }
  }

  void StartDisplay() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) return;
    const int display = 500 + static_cast<int>(::getpid() % 400);
    const std::string name = ":" + std::to_string(display);
    std::vector<std::string> args = {"Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&xvfb_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) {
      xvfb_ = -1;
      return;
    }
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(display)); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ::setenv("DISPLAY", name.c_str(), 1);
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
  pid_t xvfb_ = -1;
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
