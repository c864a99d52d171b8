/*
 * Decides whether a browser session is logged in, hands out a QR code when it is not, and runs an
 * adapter's publishing steps with failure reporting. ListenTarget turns matching network responses
 * into tasks, and each task fetches the body, has its source parse it and merges the patch into
 * Shared. The login calls then read the flag and report counter kept there, so without the
 * listener only a page probe or SetLogin can log the adapter in. Tasks hold weak handles between
 * steps and are joined on Close and again in the destructor.
 */
#include "media_release/ChromeAdapter.h"

#include <algorithm>
#include <condition_variable>

#include "logs/Logs.h"
#include "media_release/media_release_comm/FailureEvidence.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "media_release/PageSteps.h"
#include "media_release/media_release_comm/PageSleep.h"

namespace vorelink::media_release {

namespace mrc = media_release_comm;
namespace bd = browser_driver;

// State that listener tasks share with the adapter. typeName and sources are read without the
// lock, so they must be complete before the listener is registered and stay unchanged afterwards.
struct ChromeAdapter::Shared {
  std::string typeName;
  std::vector<UserInfoSource> sources;
  mutable std::mutex mu;
  std::condition_variable reported;  // a user-info response was handled
  std::uint64_t reports = 0;         // guarded by mu
  mrc::UserFields fields;            // guarded by mu
  std::atomic<bool> isLogin{false};  // set after the fields are written
  TaskGroup tasks{"adapter listener task"};

  // Merges one report; the login counts once a unique id is known.
  void Merge(const UserFieldsPatch& patch) {
    bool logged = false;
    {
      std::lock_guard lock(mu);
      if (patch.NickName) fields.NickName = *patch.NickName;
      if (patch.Avatar) fields.Avatar = *patch.Avatar;
      if (patch.UniqueID) fields.UniqueID = *patch.UniqueID;
      if (patch.FansCount) fields.FansCount = *patch.FansCount;
      // Judged on the merged fields, not on this patch alone: an id from an earlier report still
      // counts when this one brings only a fan count.
      logged = !fields.UniqueID.empty();
    }
    if (logged) isLogin.store(true, std::memory_order_release);
  }
  // Runs after Merge, and also when fetching or parsing failed, so a waiting loginQr wakes on a
  // bad report instead of sitting out its full wait.
  void CountReport() {
    {
      std::lock_guard lock(mu);
      ++reports;
    }
    reported.notify_all();
  }
  std::uint64_t Reports() const {
    std::lock_guard lock(mu);
    return reports;
  }
};

namespace {
// The response event comes before the body has finished loading; give the body a moment
// instead of losing this login report.
sErr::Result<std::string> FetchBody(bd::ChromeDriver& driver, const std::string& requestId) {
  // Only the "No data found" error is retried, at most ten times with 100 ms between, so about a
  // second of pauses in all. Any other error, or a Sleep that returns false, ends the loop and the
  // last result is returned.
  auto body = driver.GetResponseBody(requestId);
  for (int attempt = 0; !body && body.error().Error().find("No data found") != std::string::npos && attempt < 10 &&
                        driver.GetCtx().Sleep(std::chrono::milliseconds(100));
       ++attempt) {
    body = driver.GetResponseBody(requestId);
  }
  return body;
}

// Status and exclusions are checked first, so an excluded part wins over a wanted one. A source
// with no urlParts matches nothing.
bool Matches(const UserInfoSource& source, const std::string& url, int status) {
  if (source.status != 0 && source.status != status) return false;
  for (const auto& part : source.excludeParts) {
    if (url.find(part) != std::string::npos) return false;
  }
  for (const auto& part : source.urlParts) {
    if (url.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

UserInfoSource UserInfoFrom(std::string urlPart, std::function<sErr::Result<mrc::UserFields>(const std::string&)> parse) {
  UserInfoSource source;
  source.urlParts = {std::move(urlPart)};
  source.parse = [parse = std::move(parse)](const std::string& body) -> sErr::Result<UserFieldsPatch> {
    auto fields = parse(body);
    if (!fields) return sErr::Fail(fields.error());
    // Whole sets all four fields, so a value the parser left empty overwrites one known from an
    // earlier report.
    return UserFieldsPatch::Whole(*fields);
  };
  return source;
}

ChromeAdapter::ChromeAdapter(std::shared_ptr<bd::ChromeDriver> driver, std::vector<UserInfoSource> sources,
                             LoginQrParams login)
    : chromeDriver_(std::move(driver)), shared_(std::make_shared<Shared>()), login_(std::move(login)) {
  if (!chromeDriver_) throw sErr::Fault("chromeDriver is not nil");
  shared_->sources = std::move(sources);
}

// A running task holds a strong handle to Shared. Joining while shared_ still owns it keeps a task
// from becoming the last owner and destroying its own task group.
ChromeAdapter::~ChromeAdapter() { shared_->tasks.StopAndJoin(); }

sErr::Result<int> ChromeAdapter::ClearVideo() { return sErr::Fail(mrc::ErrNotSupported); }
sErr::Status ChromeAdapter::DeleteVideo(std::string_view) { return sErr::Fail(mrc::ErrNotSupported); }

void ChromeAdapter::Close() {
  chromeDriver_->Close();
  // The browser is gone, so no listener task can still be waiting on it for long.
  shared_->tasks.StopAndJoin();
}

mrc::UserFields ChromeAdapter::GetUserFields() const {
  std::lock_guard lock(shared_->mu);
  return shared_->fields;
}

bool ChromeAdapter::IsLogin() const { return shared_->isLogin.load(std::memory_order_acquire); }
void ChromeAdapter::SetLogin() { shared_->isLogin.store(true, std::memory_order_release); }
bool ChromeAdapter::SpawnTask(std::function<void()> fn) { return shared_->tasks.Spawn(std::move(fn)); }

std::function<bool(std::function<void()>)> ChromeAdapter::WeakSpawner() const {
  std::weak_ptr<Shared> weak = shared_;
  return [weak](std::function<void()> fn) {
    auto shared = weak.lock();
    return shared && shared->tasks.Spawn(std::move(fn));
  };
}

void ChromeAdapter::ReportFailure(std::string_view operation, const mrc::ReleaseFile* file, const sErr::SErr& err) {
  mrc::NotifyFailure(mrc::FailureContext{*chromeDriver_, GetMediaType(), std::string(operation), file, err.Error()});
}

sErr::Status ChromeAdapter::ListenTarget() {
  // GetMediaType is virtual and cannot be asked in the base constructor. The name is copied
  // because a task has no access to the adapter when it logs.
  shared_->typeName = GetMediaType();
  std::weak_ptr<Shared> weakShared = shared_;
  std::weak_ptr<bd::ChromeDriver> weakDriver = chromeDriver_;
  return chromeDriver_->ListenTarget([weakShared, weakDriver](const bd::Event& ev, const global::Context&) {
    if (ev.Method != "Network.responseReceived") return;
    auto shared = weakShared.lock();
    if (!shared) return;
    const auto url = ev.Params.value("/response/url"_json_pointer, std::string());
    const int status = ev.Params.value("/response/status"_json_pointer, 0);
    for (std::size_t i = 0; i < shared->sources.size(); ++i) {
      const auto& source = shared->sources[i];
      if (!Matches(source, url, status)) continue;
      // Skipping with continue lets a later source that also matches take the response; the break
      // below gives each response to one source at most.
      if (source.stopOnceLoggedIn && shared->isLogin.load(std::memory_order_acquire)) continue;
      auto requestId = ev.Params.value("requestId", std::string());
      // The body can only be fetched off the event thread.
      shared->tasks.Spawn([weakShared, weakDriver, requestId, i] {
        auto shared = weakShared.lock();
        auto driver = weakDriver.lock();
        if (!shared || !driver) return;
        auto body = FetchBody(*driver, requestId);
        auto patch = body ? shared->sources[i].parse(*body) : sErr::Result<UserFieldsPatch>(sErr::Fail(body.error()));
        if (!patch) {
          // A browser that is closing cuts its pending requests short; nothing to report.
          if (!driver->IsClosing() && !driver->GetCtx().Done()) {
            logs::PrintlnWarning(shared->typeName + " ParseUserInfoByResp err", patch.error());
          }
        } else {
          shared->Merge(*patch);
        }
        shared->CountReport();
      });
      break;
    }
  });
}

// Works on the calling thread and does not count a report, so it wakes no waiting loginQr. The
// context is checked only on entry; the retries inside follow the driver's own context.
sErr::Status ChromeAdapter::ParseUserInfoByResp(const global::Context& ctx, const std::string& requestId) {
  if (ctx.Done()) return sErr::Fail(ctx.Err());
  if (shared_->sources.empty()) return sErr::Fail("no user info source");
  auto body = FetchBody(*chromeDriver_, requestId);
  if (!body) return sErr::Fail(body.error());
  auto patch = shared_->sources.front().parse(*body);
  if (!patch) return sErr::Fail(patch.error());
  shared_->Merge(*patch);
  return sErr::Ok();
}

sErr::Result<mrc::Qrcode> ChromeAdapter::LoginQr() {
  auto code = loginQr();
  // Being logged in already is an outcome, not a failed step, so the observer is not told.
  if (!code && !sErr::Is(code.error(), mrc::ErrAlreadyLogged)) ReportFailure("login", nullptr, code.error());
  return code;
}

sErr::Result<mrc::Qrcode> ChromeAdapter::loginQr() {
  if (IsLogin()) {
    if (login_.whenSeen == LoginQrParams::WhenSeen::EmptyCode) return mrc::Qrcode{};
    return sErr::Fail(mrc::ErrAlreadyLogged);
  }
  auto& d = Driver();
  d.SetTimeout(login_.timeout);
  // With attempts = 2, home is loaded, a logged-out result pauses for retryPause, home is loaded
  // again, and a second logged-out result goes straight on to the QR code. Zero or less still
  // gives one pass.
  for (int attempt = 1; attempt <= std::max(1, login_.attempts); ++attempt) {
    // Taken before the navigation so that a report handled while the page loads counts: with 3
    // before and 4 by the time of the wait, the wait ends at once.
    const auto before = shared_->Reports();
    if (auto nav = d.Navigate(login_.homeUrl); !nav) return sErr::Fail(sErr::Join(nav.error(), sErr::ErrNetworkAbnormal));
    if (login_.settle.count() > 0) mrc::PageSleep(d.GetCtx(), login_.settle);
    if (login_.userInfoWait.count() > 0) {
      // Registered before taking the lock: on an ended context it runs at once.
      auto wake = d.GetCtx().OnCancel([this] {
        // Locking before the notify keeps a cancel from slipping between the waiter's check and
        // its sleep, where the wake-up would be lost.
        std::lock_guard l(shared_->mu);
        shared_->reported.notify_all();
      });
      std::unique_lock lock(shared_->mu);
      shared_->reported.wait_for(lock, login_.userInfoWait, [&] {
        return shared_->reports > before || IsLogin() || d.GetCtx().Done();
      });
      lock.unlock();
      d.GetCtx().RemoveOnCancel(wake);
      // Only an ended context fails here; when the wait merely runs out, the logged-out check
      // below decides.
      if (d.GetCtx().Done()) return sErr::Fail("登录超时");
    }
    bool loggedOut = !IsLogin();
    // The page probe overrides the flag in both directions. When it finds a login that no report
    // announced, the flag is set while the user fields may still be empty.
    if (login_.loggedOut) {
      auto out = login_.loggedOut(d);
      if (!out) return sErr::Fail(out.error());
      loggedOut = *out;
    }
    if (!loggedOut) {
      SetLogin();
      return sErr::Fail(mrc::ErrAlreadyLogged);
    }
    if (attempt < login_.attempts) mrc::PageSleep(d.GetCtx(), login_.retryPause);
  }

  mrc::Qrcode code;
  // With a visible browser the result carries only the website type, with no image and no created
  // id.
  if (!d.Headless()) {
    code.Type = mrc::QrcodeTypeWebsite;
    return code;
  }
  if (!login_.loginUrl.empty()) {
    if (auto nav = d.Navigate(login_.loginUrl); !nav) return sErr::Fail(sErr::Join(nav.error(), sErr::ErrNetworkAbnormal));
  }
  if (login_.reloadBeforeQr) {
    if (auto st = d.RefreshPage(); !st) return sErr::Fail(sErr::Join(st.error(), sErr::ErrNetworkAbnormal));
  }
  if (!login_.qrExtractor) return sErr::Fail("no QR code reader");
  auto read = login_.qrExtractor(d);
  if (!read) return sErr::Fail(read.error());
  code = std::move(*read);
  code.CreateID();
  return code;
}

sErr::Status ChromeAdapter::WaitLogin(const global::Context& ctx) {
  while (!ctx.Done()) {
    if (IsLogin()) {
      logs::PrintlnInfo(GetMediaType() + " Wait login OK...");
      return sErr::Ok();
    }
    WaitLoginTick(ctx);
    ctx.Sleep(PollInterval());
  }
  // Catches a login that arrived during the last sleep, just as the context ended.
  if (IsLogin()) return sErr::Ok();
  return sErr::Fail(GetMediaType() + " WaitLogin timeout.");
}

sErr::Status ChromeAdapter::ReleaseContent(mrc::ReleaseFile& file) {
  auto st = Release(file);
  if (st) {
    file.Err.reset();
    return st;
  }
  // Stored before reporting, so the observer receives the item with its error already set.
  file.Err = st.error();
  ReportFailure("release", &file, st.error());
  return st;
}

sErr::Status ChromeAdapter::Login() {
  auto qr = LoginQr();
  if (!qr && !sErr::Is(qr.error(), mrc::ErrAlreadyLogged)) return sErr::Fail(qr.error());
  if (IsLogin()) return sErr::Ok();
  auto ctx = chromeDriver_->GetCtx().WithTimeout(mrc::LoginWaitSelectsTimeoutDuration);
  auto st = WaitLogin(ctx);
  ctx.Cancel();
  return st;
}

// Unlike Login it never waits: a QR code handed out while still logged out gives ErrLoginInvalid.
// The flag check covers adapters that return an empty code when already logged in.
sErr::Status ChromeAdapter::LoginOK() {
  auto qr = LoginQr();
  if (!qr) {
    if (sErr::Is(qr.error(), mrc::ErrAlreadyLogged)) return sErr::Ok();
    return sErr::Fail(qr.error());
  }
  if (IsLogin()) return sErr::Ok();
  return sErr::Fail(mrc::ErrLoginInvalid);
}

bool ChromeAdapter::ReleaseContents(std::vector<mrc::ReleaseFile>& files) {
  bool all = true;
  for (auto& file : files) {
    logs::PrintlnInfo("Release Video", file.Title);
    if (!ReleaseContent(file)) all = false;
  }
  return all;
}

}  // namespace vorelink::media_release
