#pragma once
// The part every browser-driven platform adapter shares: the driver it owns, the login
// flag and user fields filled from the platform's own user-info response, and the tasks
// that listener events start.
//
// Listener callbacks run on the driver's event thread and may outlive the adapter (the
// driver is shared). They reach the adapter's state only through a weak handle, and every
// task they start belongs to the adapter's task group, which the adapter joins before its
// state goes away. A late event therefore finds nothing to touch instead of freed memory.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "media_release/media_release_comm/MediaReleasePlatform.h"

namespace vorelink::media_release {

// Threads started by listener events, joined by their owner. Spawn refuses once stopped.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { StopAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  bool Spawn(std::function<void()> fn);
  void StopAndJoin();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  bool stopped_ = false;
  std::list<Task> tasks_;
};

// Where the platform reports the logged-in user, and how to read that report. `parse`
// must not capture the adapter: it may run after the adapter is gone.
struct UserInfoSource {
  std::string urlPart;
  std::function<sErr::Result<media_release_comm::UserFields>(const std::string& body)> parse;
};

class ChromeAdapter : public media_release_comm::MediaReleasePlatform {
 public:
  ~ChromeAdapter() override;
  ChromeAdapter(const ChromeAdapter&) = delete;
  ChromeAdapter& operator=(const ChromeAdapter&) = delete;

  sErr::Result<int> ClearVideo() override;
  void Close() override;
  sErr::Status DeleteVideo(std::string_view id) override;
  std::shared_ptr<browser_driver::ChromeDriver> GetChromeDpDriver() override { return chromeDriver_; }
  media_release_comm::UserFields GetUserFields() const override;
  sErr::Status LoginOK() override;
  void LoginSuccessAfter() override {}

  // Registers the user-info listener; the constructors call it.
  sErr::Status ListenTarget();
  // Reads the user-info response `requestId` into the user fields and marks the login.
  sErr::Status ParseUserInfoByResp(const global::Context& ctx, const std::string& requestId);
  bool IsLogin() const;
  // LoginQr, then, unless already logged in, WaitLogin for up to the login-wait duration.
  sErr::Status Login();
  // Publishes in order, going on after failures; true when all succeeded.
  bool ReleaseContents(std::vector<media_release_comm::ReleaseFile>& files);

 protected:
  ChromeAdapter(std::shared_ptr<browser_driver::ChromeDriver> driver, UserInfoSource source);

  browser_driver::ChromeDriver& Driver() { return *chromeDriver_; }
  void SetLogin();
  // Runs `fn` as a task of this adapter (for listener events); false once closing.
  bool SpawnTask(std::function<void()> fn);
  // The same for callbacks that may run after the adapter is gone: the returned function
  // holds only a weak handle and refuses once the adapter has ended.
  std::function<bool(std::function<void()>)> WeakSpawner() const;

  std::shared_ptr<browser_driver::ChromeDriver> chromeDriver_;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorelink::media_release
