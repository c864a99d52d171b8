#pragma once
// Launch settings of one automated Chrome, and the exact command line made from them.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sErr/SErr.h"

namespace vorelink::browser_driver {

// A millisecond duration that may be written by one thread while others read it: the
// per-operation time-out is changed by the driving task between steps and read by
// listener tasks at any time. Reads and writes like a std::chrono::milliseconds.
class AtomicMillis {
 public:
  AtomicMillis() = default;
  template <typename Rep, typename Period>
  AtomicMillis(std::chrono::duration<Rep, Period> d)  // NOLINT: converts like a duration
      : ms_(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) {}
  AtomicMillis(const AtomicMillis& other) : ms_(other.ms_.load()) {}
  AtomicMillis& operator=(const AtomicMillis& other) {
    ms_.store(other.ms_.load());
    return *this;
  }
  template <typename Rep, typename Period>
  AtomicMillis& operator=(std::chrono::duration<Rep, Period> d) {
    ms_.store(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    return *this;
  }
  operator std::chrono::milliseconds() const { return Get(); }  // NOLINT
  std::chrono::milliseconds Get() const { return std::chrono::milliseconds(ms_.load()); }
  std::chrono::milliseconds::rep count() const { return ms_.load(); }

 private:
  std::atomic<std::chrono::milliseconds::rep> ms_{0};
};

struct ChromeOptions {
  bool Headless = false;
  // Width and height in pixels; only used when both are greater than 0.
  std::pair<int, int> WindowSize{0, 0};
  // Per-operation time-out; 0 or negative waits for ever (still stopped by the driver's
  // and the process's context).
  AtomicMillis Timeout;
  std::string UserAgent;
  // Empty: a temporary profile made for this browser.
  std::string UserDataDir;
  // Empty: look for chrome, google-chrome, chromium, chromium-browser on PATH.
  std::string ExecPath;
  std::string ProxyUrl;
  bool KeepUserDataDir = false;
};

// The process-wide options used when a driver is created without any: visible,
// 1920 x 1080, no time-out, profile DefaultUserDataDir(), profile kept.
std::shared_ptr<ChromeOptions> DefaultChromeOptions();

// "<working directory>/chrome-data", computed once; the parent of every session profile.
const std::string& DefaultUserDataDir();

// One Chrome switch. A switch with Enabled false is recorded but not passed.
struct ChromeSwitch {
  std::string Name;
  std::string Value;  // empty: a bare switch
  bool Enabled = true;
};

// The switch list in launch order, conditional switches included (ExecPath is no switch).
std::vector<ChromeSwitch> ExecAllocatorOption(const ChromeOptions& options);

// "--name" or "--name=value" for every enabled switch.
std::vector<std::string> ChromeArgs(const std::vector<ChromeSwitch>& switches);

// ExecPath when set (must exist and be executable), otherwise the first Chrome found on
// PATH; the error text contains "executable file not found".
sErr::Result<std::string> FindChromeExecutable(const std::string& execPath);

// How the error of a launch that failed once Chrome was found begins: the browser did not
// come up, in the user's words (the details are in the log).
inline constexpr std::string_view kErrBrowserStart = "浏览器启动失败";

// The headless shell installed beside `browser` (chromium-headless-shell,
// chrome-headless-shell or headless_shell in the same folder), empty when there is none.
// Only a sibling counts: it comes from the same build as the browser, so the profiles the
// two write stay readable by both; a shell of another version could make the browser
// refuse a profile as written by a newer one.
std::string FindHeadlessShellBeside(const std::string& browser);

}  // namespace vorelink::browser_driver
