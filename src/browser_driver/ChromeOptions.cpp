/*
 * Turns launch settings into the pieces a Chrome start needs: a profile folder, a command line and
 * a browser binary. Settings pass through two steps: ExecAllocatorOption builds a list of
 * switches, fixed ones first and those that depend on the settings after them, and ChromeArgs
 * renders the enabled ones as strings. The executable is looked up separately, by an explicit path
 * or along PATH. The two default getters cache their value on first use, so later callers share
 * it.
 */
#include "browser_driver/ChromeOptions.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "logs/Logs.h"

namespace vorelink::browser_driver {

namespace fs = std::filesystem;

const std::string& DefaultUserDataDir() {
  // The working directory at the first call is the one that counts; a later chdir does not move
  // the profile folder.
  static const std::string dir = [] {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec) logs::Fatal(ec.message());
    return fmt::format("{}/chrome-data", cwd.string());
  }();
  return dir;
}

// Callers receive the same object, not a copy, so a change made through one pointer is seen by
// every other holder.
std::shared_ptr<ChromeOptions> DefaultChromeOptions() {
  static const std::shared_ptr<ChromeOptions> options = [] {
    auto o = std::make_shared<ChromeOptions>();
    o->Headless = false;
    o->WindowSize = {1920, 1080};
    o->Timeout = std::chrono::milliseconds(0);
    o->UserDataDir = DefaultUserDataDir();
    o->KeepUserDataDir = true;
    return o;
  }();
  return options;
}

std::vector<ChromeSwitch> ExecAllocatorOption(const ChromeOptions& options) {
  std::vector<ChromeSwitch> s = {
      {"no-first-run", "", true},
      {"disable-gpu", "", true},
      {"no-default-browser-check", "", true},
      {"mute-audio", "", false},
      {"disable-software-rasterizer", "", true},
      {"disable-infobars", "", true},
      {"disable-background-networking", "", true},
      {"enable-features", "NetworkService,NetworkServiceInProcess,AutomaticTabDiscarding,GeolocationContentSetting", true},
      {"disable-background-timer-throttling", "", true},
      {"disable-backgrounding-occluded-windows", "", true},
      {"disable-breakpad", "", true},
      {"disable-client-side-phishing-detection", "", true},
      {"disable-default-apps", "", true},
      {"disable-dev-shm-usage", "", true},
      {"disable-extensions", "", true},
      {"disable-features", "site-per-process,Translate,BlinkGenPropertyTrees,PreciseGeolocationPermissionForInsecureOrigins", true},
      {"disable-hang-monitor", "", true},
      {"disable-ipc-flooding-protection", "", true},
      {"disable-popup-blocking", "", true},
      {"disable-prompt-on-repost", "", true},
      {"disable-renderer-backgrounding", "", true},
      {"disable-sync", "", true},
      {"force-color-profile", "srgb", true},
      {"metrics-recording-only", "", true},
      {"safebrowsing-disable-auto-update", "", true},
      {"enable-automation", "", false},
      {"password-store", "basic", true},
      {"use-mock-keychain", "", true},
      {"enable-experimental-web-platform-features", "", true},
  };
  if (options.Headless) s.push_back({"headless", "", true});
  if (!options.UserAgent.empty()) s.push_back({"user-agent", options.UserAgent, true});
  // A size such as 1920 by 1080 gives "1920,1080"; with either side 0 or negative the switch is
  // left out and Chrome picks its own size.
  if (options.WindowSize.first > 0 && options.WindowSize.second > 0) {
    s.push_back({"window-size", fmt::format("{},{}", options.WindowSize.first, options.WindowSize.second), true});
  }
  if (!options.UserDataDir.empty()) s.push_back({"user-data-dir", options.UserDataDir, true});
  if (!options.ProxyUrl.empty()) s.push_back({"proxy-server", options.ProxyUrl, true});
  return s;
}

std::vector<std::string> ChromeArgs(const std::vector<ChromeSwitch>& switches) {
  std::vector<std::string> args;
  for (auto& s : switches) {
    if (!s.Enabled) continue;
    // For example, force-color-profile with srgb becomes "--force-color-profile=srgb", while
    // disable-gpu, which has no value, becomes "--disable-gpu".
    args.push_back(s.Value.empty() ? "--" + s.Name : "--" + s.Name + "=" + s.Value);
  }
  return args;
}

namespace {
// The file type is checked as well because access with X_OK also succeeds on a directory that may
// be entered. A missing path gives false, not an exception.
bool IsExecutable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

sErr::Result<std::string> FindChromeExecutable(const std::string& execPath) {
  if (!execPath.empty()) {
    // An explicit path is final: when it fails there is no fallback to PATH.
    if (IsExecutable(execPath)) return execPath;
    return sErr::Fail(sErr::NewFmt("exec: \"{}\": executable file not found", execPath));
  }
  // Windows: also the standard install folders under Program Files and LocalAppData.
  const char* path = std::getenv("PATH");
  // Names are the outer loop, so the name outranks the folder: google-chrome in the last PATH
  // folder is chosen before chromium in the first.
  for (const char* name : {"chrome", "google-chrome", "chromium", "chromium-browser"}) {
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty()) continue;
      auto candidate = fs::path(dir) / name;
      if (IsExecutable(candidate)) return candidate.string();
    }
  }
  return sErr::Fail("exec: \"google-chrome\": executable file not found in $PATH");
}

std::string FindHeadlessShellBeside(const std::string& browser) {
  if (browser.empty()) return {};
  const auto dir = fs::path(browser).parent_path();
#ifdef _WIN32
  const char* names[] = {"chrome-headless-shell.exe", "headless_shell.exe"};
#else
  const char* names[] = {"chromium-headless-shell", "chrome-headless-shell", "headless_shell"};
#endif
  // The order of names decides when several shells are installed; for /opt/b/chrome the first try
  // on Linux is /opt/b/chromium-headless-shell.
  for (const char* name : names) {
    auto candidate = dir / name;
    if (IsExecutable(candidate)) return candidate.string();
  }
  return {};
}

}  // namespace vorelink::browser_driver
