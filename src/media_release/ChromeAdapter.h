#pragma once
// The skeleton every browser-driven platform adapter is built on. It owns: the driver,
// the login flag and user fields filled from the platform's own user-info responses
// (UserInfoSource), the tasks that listener events start, two-phase construction
// (NewAdapter), the parameterised QR login (LoginQrParams), the WaitLogin loop, and the
// ReleaseContent wrapper that stores file.Err and reports a failed step while the page
// is still open. An adapter supplies its type, its parameters and `Release`, a list of
// named steps built from media_release/PageSteps.h.
//
// Listener callbacks run on the driver's event thread and may outlive the adapter (the
// driver is shared). They reach the adapter's state only through a weak handle, and every
// task they start belongs to the adapter's task group, which the adapter joins before its
// state goes away. A late event therefore finds nothing to touch instead of freed memory.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "global/TaskGroup.h"
#include "media_release/media_release_comm/MediaReleasePlatform.h"

namespace vorelink::media_release {

// Threads started by listener events, joined by their owner.
using TaskGroup = global::TaskGroup;

// What one user-info response tells; unset fields leave the current value alone, so
// several sources (or several responses) can each add their part.
struct UserFieldsPatch {
  std::optional<std::string> NickName;
  std::optional<std::string> Avatar;
  std::optional<std::string> UniqueID;
  std::optional<std::int64_t> FansCount;

  static UserFieldsPatch Whole(const media_release_comm::UserFields& f) {
    return {f.NickName, f.Avatar, f.UniqueID, f.FansCount};
  }
};

// Where the platform reports the logged-in user, and how to read that report. `parse`
// must not capture the adapter: it may run after the adapter is gone.
struct UserInfoSource {
  std::vector<std::string> urlParts;      // the response URL contains one of these
  std::vector<std::string> excludeParts;  // ... and none of these
  int status = 0;                         // only responses with this HTTP status; 0: any
  bool stopOnceLoggedIn = false;          // later reports are ignored once logged in
  std::function<sErr::Result<UserFieldsPatch>(const std::string& body)> parse;
};

// One source from a parser of complete user fields (the common case).
UserInfoSource UserInfoFrom(std::string urlPart,
                            std::function<sErr::Result<media_release_comm::UserFields>(const std::string&)> parse);

// How LoginQr finds out whether the stored session is logged in and, if not, the code.
struct LoginQrParams {
  std::string homeUrl;  // the page that redirects to the login page when logged out
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // per-operation time-out
  std::chrono::milliseconds settle{std::chrono::seconds(3)};    // page pause after loading home
  // > 0: after the pause, wait up to this long for a user-info report (or the login).
  std::chrono::milliseconds userInfoWait{0};
  // True when the page shows the logged-out state; null: logged out unless a user-info
  // report has logged the adapter in.
  std::function<sErr::Result<bool>(browser_driver::ChromeDriver&)> loggedOut;
  // Already seen logged in before anything is loaded: an empty code or ErrAlreadyLogged.
  enum class WhenSeen { EmptyCode, ErrAlreadyLogged } whenSeen = WhenSeen::ErrAlreadyLogged;
  int attempts = 2;  // home is loaded again after a logged-out result, this many times in all
  std::chrono::milliseconds retryPause{std::chrono::seconds(2)};
  std::string loginUrl;  // optional hop to the login page before the QR code is read
  bool reloadBeforeQr = false;
  // Headless only: reads the code off the page (Img and Type; the id is created after).
  std::function<sErr::Result<media_release_comm::Qrcode>(browser_driver::ChromeDriver&)> qrExtractor;
};

// The factories every adapter builds around its driver constructor `make` (as
// NewDouYinChrome): NewPlatform, the platform table's factory, gives the adapter as the
// contract; NewOnOptions, the options constructor, launches a browser from `options` and
// builds the adapter on it.
template <auto make>
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver) {
  auto adapter = make(std::move(driver));
  if (!adapter) return sErr::Fail(adapter.error());
  return std::unique_ptr<media_release_comm::MediaReleasePlatform>(std::move(*adapter));
}
template <auto make>
auto NewOnOptions(std::shared_ptr<browser_driver::ChromeOptions> options) -> decltype(make(nullptr)) {
  auto driver = browser_driver::ChromeDriver::NewChromeDriver(std::move(options));
  if (!driver) return sErr::Fail(driver.error());
  return make(std::shared_ptr<browser_driver::ChromeDriver>(std::move(*driver)));
}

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
  sErr::Result<media_release_comm::Qrcode> LoginQr() override;
  void LoginSuccessAfter() override {}
  // Runs the adapter's Release steps; a failure is stored in file.Err and reported to
  // the failure observer while the page is still open.
  sErr::Status ReleaseContent(media_release_comm::ReleaseFile& file) final;
  // Once a (scaled) second until logged in or `ctx` ends ("<type> WaitLogin timeout.").
  sErr::Status WaitLogin(const global::Context& ctx) override;

  // Registers the user-info listener; NewAdapter calls it.
  sErr::Status ListenTarget();
  // Reads the user-info response `requestId` with the first source into the user fields.
  sErr::Status ParseUserInfoByResp(const global::Context& ctx, const std::string& requestId);
  bool IsLogin() const;
  // LoginQr, then, unless already logged in, WaitLogin for up to the login-wait duration.
  sErr::Status Login();
  // Publishes in order, going on after failures; true when all succeeded.
  bool ReleaseContents(std::vector<media_release_comm::ReleaseFile>& files);

  // Two-phase construction, for the adapters' driver constructors (A befriends
  // ChromeAdapter): a null driver is a programming fault; the listener is
  // registered once the adapter is complete; if that fails the driver is closed.
  template <typename A, typename... Args>
  static sErr::Result<std::unique_ptr<A>> NewAdapter(std::shared_ptr<browser_driver::ChromeDriver> driver,
                                                     Args&&... args) {
    if (!driver) throw sErr::Fault("chromeDriver is not nil");
    std::unique_ptr<A> adapter(new A(std::move(driver), std::forward<Args>(args)...));
    if (auto st = adapter->ListenTarget(); !st) {
      adapter->Close();
      return sErr::Fail(st.error());
    }
    return adapter;
  }


 protected:
  ChromeAdapter(std::shared_ptr<browser_driver::ChromeDriver> driver, std::vector<UserInfoSource> sources,
                LoginQrParams login);

  // The publishing steps of one item; the first failing step's error is returned.
  virtual sErr::Status Release(media_release_comm::ReleaseFile& file) = 0;
  // Called on every round of WaitLogin while not logged in (a reload, for example).
  virtual void WaitLoginTick(const global::Context& /*ctx*/) {}

  browser_driver::ChromeDriver& Driver() { return *chromeDriver_; }
  const LoginQrParams& LoginParams() const { return login_; }
  void SetLogin();
  // Reports a failed browser step ("release" or "login") to the failure observer.
  void ReportFailure(std::string_view operation, const media_release_comm::ReleaseFile* file, const sErr::SErr& err);
  // Runs `fn` as a task of this adapter (for listener events); false once closing.
  bool SpawnTask(std::function<void()> fn);
  // The same for callbacks that may run after the adapter is gone: the returned function
  // holds only a weak handle and refuses once the adapter has ended.
  std::function<bool(std::function<void()>)> WeakSpawner() const;

  std::shared_ptr<browser_driver::ChromeDriver> chromeDriver_;

 private:
  sErr::Result<media_release_comm::Qrcode> loginQr();

  struct Shared;
  std::shared_ptr<Shared> shared_;
  LoginQrParams login_;
};

}  // namespace vorelink::media_release
