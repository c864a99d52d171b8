#pragma once
// The adapter tests every browser platform shares, parameterised by the platform's
// simulator: login through the simulated scan, publish cases (options, variants, faults)
// with the records they must leave, and failures reported with their step message.
//
// A platform provides a traits struct:
//
//   struct KuaiShouTraits {
//     using Sim = simulators::kuaishou::KuaiShouSimulator;
//     static constexpr const char* kType = "KuaiShou";          // factory type
//     static std::string ParkUrl();   // a page away from publishing, opened before each case
//     static mrc::UserFields User();  // what the simulator's user-info answer holds
//     static mrc::ReleaseFile Item(); // a plain video item
//   };
//
// and one test file: `using Env = SimEnv<KuaiShouTraits>;`, a table of PublishCase, and
// INSTANTIATE_TEST_SUITE_P over `PublishCases<KuaiShouTraits>`. Every platform's file joins
// one program (tests/platforms/CMakeLists.txt), so it keeps its names in a namespace of its
// own (`kuaishou_suite`) and its test suites' names begin with the platform's (the suite's
// ctest entry selects them by that).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"
#include "config/Config.h"
#include "global/Context.h"
#include "media_release/MediaReleaseFactory.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "platforms/common/SharedBrowsers.h"
#include "platforms/common/SimConfig.h"
#include "support/Eventually.h"

namespace vorelink::testing_platforms {

namespace fs = std::filesystem;
namespace mrc = media_release_comm;
using namespace std::chrono_literals;

// Pages run much faster than the live sites; set before the first page pause reads it.
inline const bool kScaleSet = [] {
  const char* now = std::getenv("VORELINK_PAGE_SLEEP_SCALE");
  if (now == nullptr || std::atof(now) > 0.002) setenv("VORELINK_PAGE_SLEEP_SCALE", "0.002", 1);
  return true;
}();

// One simulator per platform and process, the config file naming it (in force while the
// platform's tests use it), temporary profiles and files.
template <typename Traits>
class SimEnv {
 public:
  using Sim = typename Traits::Sim;
  static SimEnv& Get() {
    static SimEnv env;
    UseConfigFile((env.dir_ / "vorelink.json").string());
    return env;
  }
  Sim& Sim_() { return sim_; }
  const fs::path& Dir() const { return dir_; }

  // A fresh temporary profile; carries the simulator's session cookie when `loggedIn`.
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

  std::unique_ptr<mrc::MediaReleasePlatform> NewAdapter(bool loggedIn, bool headless = true) {
    return AdapterOn(NewDriver(loggedIn, headless));
  }

  // The platform's shared headless browser (SharedBrowsers.h), with the simulator's session
  // cookie when `loggedIn`.
  std::shared_ptr<browser_driver::ChromeDriver> SharedDriver(bool loggedIn) {
    auto driver = SharedBrowsers::Get().HandOut(loggedIn ? sharedIn_ : sharedOut_, sim_,
                                                [this] { return NewDriver(false); });
    if (driver && loggedIn) SetSession(*driver);
    return driver;
  }

  // A second shared browser without a session, for a test that needs two at once: the
  // logged-in one, handed out without its cookie (the next SharedDriver(true) restores it).
  std::shared_ptr<browser_driver::ChromeDriver> OtherSharedDriver() {
    return SharedBrowsers::Get().HandOut(sharedIn_, sim_, [this] { return NewDriver(false); });
  }

  // A new adapter on the shared browser (see SharedDriver); never to be closed.
  std::unique_ptr<mrc::MediaReleasePlatform> SharedAdapter(bool loggedIn) { return AdapterOn(SharedDriver(loggedIn)); }

  // A file of `size` bytes in the temporary folder (made once).
  std::string Fixture(const std::string& name, std::size_t size = 64) {
    auto path = dir_ / name;
    if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path.string();
  }

  // The knobs of one test, on top of the simulator's defaults; records start empty.
  void Use(const nlohmann::json& knobs) {
    sim_.SetKnobs(knobs);
    sim_.ClearRecords();
  }

  // Until the simulator has recorded `kind` at least once (false after `limit`): a test
  // waits from the page's own request rather than through a fixed window.
  bool Answered(const std::string& kind, std::chrono::milliseconds limit) {
    return vorelink::testing::Eventually([&] { return sim_.Count(kind) > 0; }, limit, std::chrono::milliseconds(20));
  }

  // As Answered, for an answer to a request that carried the session cookie (a record with
  // "session": true): the one a page gets once the simulated scan has logged it in, after
  // which a test needs only a short window to see what the adapter made of it.
  bool AnsweredInSession(const std::string& kind, std::chrono::milliseconds limit) {
    return vorelink::testing::Eventually(
        [&] {
          for (const auto& r : sim_.RecordsOf(kind)) {
            if (r.value("session", false)) return true;
          }
          return false;
        },
        limit, std::chrono::milliseconds(20));
  }

 private:
  void SetSession(browser_driver::ChromeDriver& driver) {
    auto st = driver.SetCookies({nlohmann::json{
        {"name", sim_.SessionCookie()}, {"value", sim_.SessionValue()}, {"domain", "127.0.0.1"}, {"path", "/"}}});
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Error());
  }

  std::unique_ptr<mrc::MediaReleasePlatform> AdapterOn(std::shared_ptr<browser_driver::ChromeDriver> driver) {
    if (!driver) return nullptr;
    auto adapter = media_release::NewMediaReleasePlatformByType(Traits::kType, driver);
    EXPECT_TRUE(adapter.has_value()) << (adapter ? "" : adapter.error().Error());
    return adapter ? std::move(*adapter) : nullptr;
  }

  SimEnv() {
    char tmpl[] = "/tmp/vorelink-adapter-XXXXXX";
    dir_ = mkdtemp(tmpl);
    if (!sim_.Start(0)) throw std::runtime_error("simulator did not start");
    if (!sim_.WriteConfigFile((dir_ / "vorelink.json").string())) throw std::runtime_error("config file not written");
  }
  ~SimEnv() {
    sim_.Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Sim sim_;
  fs::path dir_;
  int profiles_ = 0;
  std::shared_ptr<browser_driver::ChromeDriver> sharedIn_, sharedOut_;
};

// One publish: the knobs, the item, and either the error's lines (the step message
// first) or a check of the records the simulator kept.
template <typename Traits>
struct PublishCase {
  using Sim = typename Traits::Sim;
  const char* name;
  nlohmann::json knobs;
  std::function<void(mrc::ReleaseFile&)> item;
  std::vector<std::string> errorLines;  // empty: the item must publish
  std::function<void(Sim&, const mrc::ReleaseFile&)> check;

  friend void PrintTo(const PublishCase& c, std::ostream* os) { *os << c.name; }
};

// The whole error, line by line as joined; the item carries the same error.
inline void ExpectStepFailure(const sErr::Status& st, const mrc::ReleaseFile& file,
                              const std::vector<std::string>& lines) {
  ASSERT_FALSE(st) << "published, expected: " << (lines.empty() ? "" : lines.front());
  ASSERT_TRUE(file.Err.has_value());
  EXPECT_EQ(file.Err->Error(), st.error().Error());
  std::string expected;
  for (const auto& line : lines) expected += (expected.empty() ? "" : "\n") + line;
  EXPECT_TRUE(st.error().Error().starts_with(expected)) << st.error().Error();
}

// Publishing cases share the platform's logged-in browser, one adapter per suite. Each case
// starts on the park page so that the page it opens carries its knobs.
template <typename Traits>
class PublishCases : public ::testing::TestWithParam<PublishCase<Traits>> {
 protected:
  using Env = SimEnv<Traits>;
  static void SetUpTestSuite() { adapter_ = Env::Get().SharedAdapter(true); }
  static void TearDownTestSuite() { adapter_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(adapter_);
    ASSERT_TRUE(adapter_->GetChromeDpDriver()->Navigate(Traits::ParkUrl()));
  }

  void RunCase() {
    const auto& c = this->GetParam();
    Env::Get().Use(c.knobs);
    auto file = Traits::Item();
    if (c.item) c.item(file);
    auto st = adapter_->ReleaseContent(file);
    if (!c.errorLines.empty()) {
      ExpectStepFailure(st, file, c.errorLines);
    } else {
      ASSERT_TRUE(st) << st.error().Error();
      EXPECT_FALSE(file.Err.has_value());
    }
    if (c.check) c.check(Env::Get().Sim_(), file);
  }

  static mrc::MediaReleasePlatform& Adapter() { return *adapter_; }

 private:
  static inline std::unique_ptr<mrc::MediaReleasePlatform> adapter_;
};

template <typename Traits>
std::string CaseName(const ::testing::TestParamInfo<PublishCase<Traits>>& info) {
  return info.param.name;
}

// From a logged-out browser: a QR image, the simulated scan, the user of the simulator,
// and then a session that counts as logged in without a new code.
template <typename Traits>
void CheckScanLogin() {
  using Env = SimEnv<Traits>;
  Env::Get().Use(nlohmann::json::object());
  auto adapter = Env::Get().SharedAdapter(false);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->GetMediaType(), Traits::kType);
  auto qr = adapter->LoginQr();
  ASSERT_TRUE(qr) << qr.error().Error();
  EXPECT_EQ(qr->Type, "base64");
  EXPECT_TRUE(qr->Img.starts_with("data:image/")) << qr->Img;
  EXPECT_EQ(qr->ID.size(), 36u);

  Env::Get().Sim_().SimulateScan();
  auto waited = adapter->WaitLogin(global::Context::Background().WithTimeout(60s));
  ASSERT_TRUE(waited) << waited.error().Error();
  auto user = adapter->GetUserFields();
  auto want = Traits::User();
  EXPECT_EQ(user.UniqueID, want.UniqueID);
  EXPECT_EQ(user.NickName, want.NickName);
  EXPECT_EQ(user.Avatar, want.Avatar);
  EXPECT_GE(Env::Get().Sim_().Count("scan"), 1u);
  EXPECT_TRUE(adapter->LoginOK()) << "a logged-in adapter must pass LoginOK";

  // The session carried to another browser is logged in: LoginOK passes without a code.
  auto cookies = adapter->GetChromeDpDriver()->GetCookies();
  ASSERT_TRUE(cookies);
  auto driver = Env::Get().OtherSharedDriver();
  ASSERT_TRUE(driver);
  ASSERT_TRUE(driver->SetCookies(*cookies));
  auto stored = media_release::NewMediaReleasePlatformByType(Traits::kType, driver);
  ASSERT_TRUE(stored);
  auto ok = (*stored)->LoginOK();
  EXPECT_TRUE(ok) << ok.error().Error();
}

// A browser without a session: LoginOK reports the login as lost.
template <typename Traits>
void CheckLoggedOutSession() {
  using Env = SimEnv<Traits>;
  Env::Get().Use(nlohmann::json::object());
  auto adapter = Env::Get().SharedAdapter(false);
  ASSERT_TRUE(adapter);
  auto st = adapter->LoginOK();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(mrc::ErrLoginInvalid)) << st.error().Error();
}

}  // namespace vorelink::testing_platforms
