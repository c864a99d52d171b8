#pragma once
// One running Chrome: its process, the connection to it, and the profile it was given.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "browser_driver/ChromeOptions.h"
#include "browser_driver/ChromeProcess.h"
#include "browser_driver/Connection.h"
#include "global/Context.h"
#include "sErr/SErr.h"

namespace vorelink::browser_driver {

class Page;

// Blocks until every temporary profile of a closed browser has been deleted (they are
// renamed away at close and deleted in the background).
void WaitTemporaryProfilesRemoved();
// Where a browser launched without a profile gets one: a folder below DefaultUserDataDir(),
// owner-only like it, never the shared temporary folder, where another local user could
// plant or watch entries. Made on first use.
std::string TemporaryProfilesDir();
// Deletes renamed temporary profiles (in TemporaryProfilesDir()) of processes that no
// longer run (a process that ended abruptly had no time to finish), and temporary session
// profiles ("keep_<uuid>" under DefaultUserDataDir(), marked at launch as temporary) whose
// process no longer runs. Account profiles carry no mark and are never removed. The first
// launch does this.
void RemoveAbandonedTemporaryProfiles();

// Marks a profile that its browser deletes on close, so a crash leftover can be told from
// an account's profile.
void MarkTemporaryProfile(const std::string& dir);

class Browser {
 public:
  // Starts Chrome with the options' command line; `ctx` bounds the start.
  static sErr::Result<std::unique_ptr<Browser>> Launch(const ChromeOptions& options, const global::Context& ctx);
  ~Browser();  // Shutdown()

  Connection& Conn() { return *conn_; }
  int Pid() const { return process_ ? process_->Pid() : -1; }
  bool Exited() const { return process_->Exited(); }
  // Runs once when the process has ended (crash, kill or close).
  void SetOnExit(std::function<void()> fn);

  // Attaches to the first tab (opening one if there is none) in flat-session mode.
  // `setup` runs on the tab together with its own set-up commands.
  sErr::Result<std::unique_ptr<Page>> OpenPage(const global::Context& ctx,
                                               std::vector<std::pair<std::string, nlohmann::json>> setup = {});

  // Browser.close, then waits up to `grace` for the process to end.
  sErr::Status CloseGracefully(std::chrono::milliseconds grace);
  // Kills the group at once without waiting; safe from any thread (cancel callbacks).
  void Kill() { process_->Kill(); }
  // Kills if needed, waits for the reaping, closes the connection, removes the profile
  // lock left by a killed Chrome and the temporary profile this browser made itself.
  void Shutdown();
  // Ends a browser whose start failed with `err` (Shutdown), logs Chrome's last lines of
  // output, and returns the error for the user, which begins with kErrBrowserStart.
  sErr::SErr FailedStart(const sErr::SErr& err);

 private:
  Browser() = default;
  std::unique_ptr<ChromeProcess> process_;
  std::unique_ptr<Connection> conn_;
  std::string profileDir_;
  std::string tempProfile_;  // made here when no profile was named; removed on shutdown
  bool shutDown_ = false;
  std::mutex exitMu_;
  bool exitSeen_ = false;
  std::function<void()> onExit_;
};

}  // namespace vorelink::browser_driver
