// The Chrome command line made from the launch options, and the executable lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "browser_driver/ChromeOptions.h"
#include "support/TempDir.h"

namespace vorelink::browser_driver {
namespace {

// Compares whole arguments, so a switch with a value has to be given as --name=value.
bool Has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

TEST(ChromeOptionsTest, FixedSwitchesInOrderWithoutTheDisabledOnes) {
  auto args = ChromeArgs(ExecAllocatorOption(ChromeOptions{}));
  // Default options add no conditional switch, so the count and the last element describe the
  // fixed list alone. Adding or removing a fixed switch means changing this number.
  ASSERT_EQ(args.size(), 27u);
  EXPECT_EQ(args.front(), "--no-first-run");
  EXPECT_EQ(args[6], "--enable-features=NetworkService,NetworkServiceInProcess,AutomaticTabDiscarding,GeolocationContentSetting");
  EXPECT_EQ(args.back(), "--enable-experimental-web-platform-features");
  for (auto& a : args) {
    // Searching inside each argument catches a disabled switch in any form, with or without a
    // value.
    EXPECT_EQ(a.find("mute-audio"), std::string::npos);
    EXPECT_EQ(a.find("enable-automation"), std::string::npos);
    EXPECT_EQ(a.find("headless"), std::string::npos);
  }
  EXPECT_TRUE(Has(args, "--password-store=basic"));
  EXPECT_TRUE(Has(args, "--force-color-profile=srgb"));
}

TEST(ChromeOptionsTest, ConditionalSwitches) {
  struct Case {
    std::pair<int, int> size;
    bool windowSwitch;
  };
  // The window switch needs both sides above zero: a zero or negative value on either side leaves
  // it out, even when the other is usable.
  for (auto c : {Case{{0, 1080}, false}, Case{{1920, 0}, false}, Case{{-1, 5}, false}, Case{{2080, 1440}, true}}) {
    ChromeOptions o;
    o.WindowSize = c.size;
    auto args = ChromeArgs(ExecAllocatorOption(o));
    bool has = std::any_of(args.begin(), args.end(), [](auto& a) { return a.rfind("--window-size", 0) == 0; });
    EXPECT_EQ(has, c.windowSwitch) << c.size.first << "x" << c.size.second;
  }
  ChromeOptions o;
  o.Headless = true;
  o.UserAgent = "UA x";
  o.WindowSize = {2080, 1440};
  o.UserDataDir = "/p/keep_1";
  o.ProxyUrl = "http://127.0.0.1:9000";
  o.ExecPath = "/opt/chrome";
  auto args = ChromeArgs(ExecAllocatorOption(o));
  // All five conditional switches come last, in this order. The space in the user agent needs no
  // quotes because each element is one argument.
  std::vector<std::string> tail(args.end() - 5, args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--headless", "--user-agent=UA x", "--window-size=2080,1440",
                                            "--user-data-dir=/p/keep_1", "--proxy-server=http://127.0.0.1:9000"}));
  // The executable path chooses the program and must not also turn up among its arguments.
  EXPECT_FALSE(std::any_of(args.begin(), args.end(), [](auto& a) { return a.find("/opt/chrome") != std::string::npos; }));
}

TEST(ChromeOptionsTest, DefaultsAndExecutableLookup) {
  auto d = DefaultChromeOptions();
  EXPECT_FALSE(d->Headless);
  EXPECT_EQ(d->WindowSize, std::make_pair(1920, 1080));
  EXPECT_TRUE(d->KeepUserDataDir);
  EXPECT_EQ(d->UserDataDir, DefaultUserDataDir());
  EXPECT_TRUE(DefaultUserDataDir().ends_with("/chrome-data"));

  // A path given explicitly that does not exist is an error; no other browser is put in its place.
  auto missing = FindChromeExecutable("/no/such/chrome");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Error().find("executable file not found"), std::string::npos);
}

// The session check's lighter browser: only a shell in the browser's own folder counts,
// as only that one is known to come from the same build.
TEST(ChromeOptionsTest, HeadlessShellOnlyBesideTheBrowser) {
  namespace fs = std::filesystem;
  vorelink::testing::TempDir tmp;
  auto put = [](const fs::path& file, bool executable) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  };
  const auto bin = tmp.path() / "bin";
  const auto browser = (bin / "chromium").string();
  put(browser, true);
  // A runnable shell with a valid name, so only its folder can be the reason for refusing it.
  put(tmp.path() / "elsewhere" / "chromium-headless-shell", true);
  EXPECT_EQ(FindHeadlessShellBeside(browser), "") << "a shell in another folder";
  EXPECT_EQ(FindHeadlessShellBeside(""), "");

  // Right folder, but without the execute permission. It stays there for the later checks, which
  // must pass over it.
  put(bin / "headless_shell", false);
  EXPECT_EQ(FindHeadlessShellBeside(browser), "") << "a shell that cannot run";
  put(bin / "chrome-headless-shell", true);
  EXPECT_EQ(FindHeadlessShellBeside(browser), (bin / "chrome-headless-shell").string());
  // Both runnable shells now exist, and this one wins over chrome-headless-shell, so the order of
  // names decides and not which was found before.
  put(bin / "chromium-headless-shell", true);
  EXPECT_EQ(FindHeadlessShellBeside(browser), (bin / "chromium-headless-shell").string()) << "the distribution's first";
}

}  // namespace
}  // namespace vorelink::browser_driver
