#pragma once
// Shared set-up of the DouYin adapter tests: one simulator per process, the config
// file pointing at it, temporary profiles and fixture files, and browsers on demand.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "browser_driver/ChromeDriver.h"
#include "config/Config.h"
#include "platforms/common/SharedBrowsers.h"
#include "platforms/common/SimConfig.h"
#include "simulators/douyin/DouYinSimulator.h"

namespace vorelink::testing_douyin {

namespace fs = std::filesystem;

// Pages run much faster than the real centre; set before the first page pause reads it.
inline const bool kScaleSet = [] {
  const char* now = std::getenv("VORELINK_PAGE_SLEEP_SCALE");
  if (now == nullptr || std::atof(now) > 0.002) setenv("VORELINK_PAGE_SLEEP_SCALE", "0.002", 1);
  return true;
}();

class DouYinEnv {
 public:
  static DouYinEnv& Get() {
    static DouYinEnv env;
    testing_platforms::UseConfigFile((env.dir_ / "vorelink.json").string());
    return env;
  }
  simulators::douyin::DouYinSimulator& Sim() { return sim_; }
  const fs::path& Dir() const { return dir_; }

  // A headless (or visible) browser on a fresh temporary profile, with the simulator's
  // session cookie when `loggedIn`.
  std::shared_ptr<browser_driver::ChromeDriver> NewDriver(bool loggedIn, bool headless = true) {
    auto options = std::make_shared<browser_driver::ChromeOptions>();
    options->Headless = headless;
    options->WindowSize = {1366, 900};
    options->ExecPath = "/usr/bin/chromium";
    options->UserDataDir = (dir_ / ("profile-" + std::to_string(++profiles_))).string();
    options->KeepUserDataDir = false;
    options->Timeout = std::chrono::seconds(30);
    auto driver = browser_driver::ChromeDriver::NewChromeDriver(options);
    EXPECT_TRUE(driver.has_value()) << (driver ? "" : driver.error().Error());
    if (!driver) return nullptr;
    std::shared_ptr<browser_driver::ChromeDriver> shared(std::move(*driver));
    if (loggedIn) SetSession(*shared);
    return shared;
  }

  // The shared headless browser (SharedBrowsers.h), with the session cookie when
  // `loggedIn`; never to be closed by a test.
  std::shared_ptr<browser_driver::ChromeDriver> SharedDriver(bool loggedIn) {
    auto driver = testing_platforms::SharedBrowsers::Get().HandOut(loggedIn ? sharedIn_ : sharedOut_, sim_,
                                                                   [this] { return NewDriver(false); });
    if (driver && loggedIn) SetSession(*driver);
    return driver;
  }

  // A second shared browser without a session, for a test that needs two at once: the
  // logged-in one, handed out without its cookie (the next SharedDriver(true) restores it).
  std::shared_ptr<browser_driver::ChromeDriver> OtherSharedDriver() {
    return testing_platforms::SharedBrowsers::Get().HandOut(sharedIn_, sim_, [this] { return NewDriver(false); });
  }

  std::string Fixture(const std::string& name, std::size_t size = 64) {
    auto path = dir_ / name;
    if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path.string();
  }

 private:
  void SetSession(browser_driver::ChromeDriver& driver) {
    auto st = driver.SetCookies({nlohmann::json{{"name", "sessionid_creator"},
                                                {"value", simulators::douyin::DouYinSimulator::SessionCookieValue()},
                                                {"domain", "127.0.0.1"},
                                                {"path", "/"}}});
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Error());
  }

  DouYinEnv() {
    char tmpl[] = "/tmp/vorelink-douyin-XXXXXX";
    dir_ = mkdtemp(tmpl);
    if (!sim_.Start(0)) throw std::runtime_error("simulator did not start");
    if (!sim_.WriteConfigFile((dir_ / "vorelink.json").string())) throw std::runtime_error("config file not written");
  }
  ~DouYinEnv() {
    sim_.Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  simulators::douyin::DouYinSimulator sim_;
  fs::path dir_;
  int profiles_ = 0;
  std::shared_ptr<browser_driver::ChromeDriver> sharedIn_, sharedOut_;
};

}  // namespace vorelink::testing_douyin
