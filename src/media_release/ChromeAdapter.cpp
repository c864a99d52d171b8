#include "media_release/ChromeAdapter.h"

#include "logs/Logs.h"
#include "media_release/media_release_comm/LoginWait.h"

namespace vorelink::media_release {

namespace mrc = media_release_comm;
namespace bd = browser_driver;

bool TaskGroup::Spawn(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  // Reap the tasks that have ended so a long login wait does not pile up threads.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({std::thread([fn = std::move(fn), done] {
                      fn();
                      done->store(true);
                    }),
                    done});
  return true;
}

void TaskGroup::StopAndJoin() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

struct ChromeAdapter::Shared {
  std::string typeName;
  UserInfoSource source;
  mutable std::mutex mu;
  mrc::UserFields fields;          // guarded by mu
  std::atomic<bool> isLogin{false};  // set after the fields are written
  TaskGroup tasks;
};

namespace {
// Reads one user-info response into `shared`; used by listener tasks, which hold only
// weak handles of the driver and the state.
sErr::Status ParseInto(const std::shared_ptr<bd::ChromeDriver>& driver,
                       const std::string& requestId, const std::function<sErr::Result<mrc::UserFields>(const std::string&)>& parse,
                       mrc::UserFields& out) {
  // The response event comes before the body has finished loading; give the body a
  // moment instead of losing this login report.
  auto body = driver->GetResponseBody(requestId);
  for (int attempt = 0; !body && body.error().Error().find("No data found") != std::string::npos && attempt < 10 &&
                        driver->GetCtx().Sleep(std::chrono::milliseconds(100));
       ++attempt) {
    body = driver->GetResponseBody(requestId);
  }
  if (!body) return sErr::Fail(body.error());
  auto fields = parse(*body);
  if (!fields) return sErr::Fail(fields.error());
  out = std::move(*fields);
  return sErr::Ok();
}
}  // namespace

ChromeAdapter::ChromeAdapter(std::shared_ptr<bd::ChromeDriver> driver, UserInfoSource source)
    : chromeDriver_(std::move(driver)), shared_(std::make_shared<Shared>()) {
  if (!chromeDriver_) throw sErr::Fault("chromeDriver is not nil");
  shared_->source = std::move(source);
}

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

sErr::Status ChromeAdapter::ListenTarget() {
  shared_->typeName = GetMediaType();
  std::weak_ptr<Shared> weakShared = shared_;
  std::weak_ptr<bd::ChromeDriver> weakDriver = chromeDriver_;
  return chromeDriver_->ListenTarget([weakShared, weakDriver](const bd::Event& ev, const global::Context&) {
    if (ev.Method != "Network.responseReceived") return;
    auto shared = weakShared.lock();
    if (!shared) return;
    const auto& url = ev.Params.value("/response/url"_json_pointer, std::string());
    if (url.find(shared->source.urlPart) == std::string::npos) return;
    auto requestId = ev.Params.value("requestId", std::string());
    // The body can only be fetched off the event thread.
    shared->tasks.Spawn([weakShared, weakDriver, requestId] {
      auto shared = weakShared.lock();
      auto driver = weakDriver.lock();
      if (!shared || !driver) return;
      mrc::UserFields fields;
      auto st = ParseInto(driver, requestId, shared->source.parse, fields);
      if (!st) {
        // A browser that is closing cuts its pending requests short; nothing to report.
        if (!driver->IsClosing() && !driver->GetCtx().Done()) logs::PrintlnWarning(shared->typeName + " ParseUserInfoByResp err", st.error());
        return;
      }
      {
        std::lock_guard lock(shared->mu);
        shared->fields = std::move(fields);
      }
      shared->isLogin.store(true, std::memory_order_release);
    });
  });
}

sErr::Status ChromeAdapter::ParseUserInfoByResp(const global::Context& ctx, const std::string& requestId) {
  if (ctx.Done()) return sErr::Fail(ctx.Err());
  mrc::UserFields fields;
  auto st = ParseInto(chromeDriver_, requestId, shared_->source.parse, fields);
  if (!st) return st;
  {
    std::lock_guard lock(shared_->mu);
    shared_->fields = std::move(fields);
  }
  SetLogin();
  return sErr::Ok();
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
