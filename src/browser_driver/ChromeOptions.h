#pragma once
// Launch settings of one automated Chrome, and the exact command line made from them.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sErr/SErr.h"

namespace vorelink::browser_driver {

struct ChromeOptions {
  bool Headless = false;
  // Width and height in pixels; only used when both are greater than 0.
  std::pair<int, int> WindowSize{0, 0};
  // Per-operation time-out; 0 or negative waits for ever (still stopped by the driver's
  // and the process's context).
  std::chrono::milliseconds Timeout{0};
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

}  // namespace vorelink::browser_driver
