/*
 * Keeps the running forwarders in a map by ID, closes those past their expiry and joins their
 * serving threads on shutdown. A start registers its server through SetProxyServer; removal by a
 * caller, the sweeper or Stop() ends in DeleteProxyServerOf, which shuts the server down before
 * erasing it. The functions at the end hand out the process-wide registry and guard that choice
 * with a mutex of their own.
 */
#include "proxy_forward/ProxiesOnlineList.h"

#include <atomic>

#include "global/TimeFormat.h"
#include "logs/Logs.h"

namespace vorelink::proxy_forward {

// With expiredAt 100, a now of 99 is still valid and a now of 100 is expired.
bool IsExpiredAt(std::int64_t expiredAt, std::int64_t now) { return expiredAt != 0 && now >= expiredAt; }

bool ProxyServer::IsExpired() const { return IsExpiredAt(ExpiredAt, global::NowUnix()); }

ProxiesOnlineList::ProxiesOnlineList(global::Context ctx, std::chrono::milliseconds sweepEvery)
    : ctx_(ctx.WithCancel()), sweepEvery_(sweepEvery) {
  // Started in the body, when all members are already built for the new thread to use.
  sweeper_ = std::thread([this] { SweepLoop(); });
}

namespace {
void Uninstall(const ProxiesOnlineList* registry);
}  // namespace

ProxiesOnlineList::~ProxiesOnlineList() {
  // Goes first, so ProxyOnlineList() stops handing out an installed registry before it is torn
  // down.
  Uninstall(this);
  Stop();
}

void ProxiesOnlineList::Stop() {
  std::lock_guard lock(stopMu_);
  ctx_.Cancel();
  // A second Stop() finds the thread already joined; without the test, join() would throw.
  if (sweeper_.joinable()) sweeper_.join();
  StopAll();
}

void ProxiesOnlineList::StopAll() {
  {
    // A serving task that has not registered yet must not register now: nobody would
    // stop its server, and joining it would wait forever.
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // IDs() copies the keys, because DeleteProxyServer locks mutex_ itself and erases from the map.
  for (auto id : IDs()) (void)DeleteProxyServer(id);
  // Only now: a serving task ends when its server is shut down, and one that starts from
  // here on finds the registry closed and ends at once.
  tasks_.StopAndJoin();
}

sErr::Status ProxiesOnlineList::SetProxyServer(std::uint64_t id, ProxyServer server) {
  std::lock_guard lock(mutex_);
  if (closed_) return sErr::Fail("代理服务已停止");
  if (list_.contains(id)) return sErr::Fail("该服务已启动");
  list_.emplace(id, std::move(server));
  return sErr::Ok();
}

void ProxiesOnlineList::SetProxyServer_ExpiredAt(std::uint64_t id, std::int64_t expiredAt) {
  std::lock_guard lock(mutex_);
  // An unknown ID is ignored. A new time counts from the next sweep on, and 0 switches expiry off.
  if (auto it = list_.find(id); it != list_.end()) it->second.ExpiredAt = expiredAt;
}

sErr::Status ProxiesOnlineList::DeleteProxyServer(std::uint64_t id) { return DeleteProxyServerOf(id, nullptr); }

sErr::Status ProxiesOnlineList::DeleteProxyServerOf(std::uint64_t id, const ForwardServer* server) {
  std::lock_guard lock(mutex_);
  auto it = list_.find(id);
  // A null server matches whatever is registered; a different one leaves the entry alone and still
  // reports success.
  if (it == list_.end() || (server && it->second.HttpServ.get() != server)) return sErr::Ok();
  if (it->second.HttpServ) {
    // A failed shutdown keeps the entry, so a later sweep can try an expired one again.
    if (auto st = it->second.HttpServ->Shutdown(); !st) return st;
  }
  list_.erase(it);
  return sErr::Ok();
}

bool ProxiesOnlineList::HasProxyServer(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return list_.contains(id);
}

std::vector<std::uint64_t> ProxiesOnlineList::IDs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> ids;
  ids.reserve(list_.size());
  for (const auto& [id, _] : list_) ids.push_back(id);
  return ids;
}

bool ProxiesOnlineList::Go(std::function<void()> task) { return tasks_.Spawn(std::move(task)); }

void ProxiesOnlineList::Sweep() {
  std::vector<std::pair<std::uint64_t, std::string>> expired;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, server] : list_)
      if (server.IsExpired()) expired.emplace_back(id, server.HttpServ ? server.HttpServ->Addr() : std::string());
  }
  // Deletion waits until the lock is released: mutex_ is not recursive and DeleteProxyServer takes
  // it.
  for (const auto& [id, addr] : expired) {
    logs::PrintlnWarning(fmt::format("代理{}已过期，自动关闭", addr));
    if (auto st = DeleteProxyServer(id); !st) logs::Error(st.error().Error());
  }
}

void ProxiesOnlineList::SweepLoop() {
  while (!ctx_.Done()) {
    Sweep();
    ctx_.Sleep(sweepEvery_);
  }
  // The process is ending: its forwarders end with it.
  for (auto id : IDs()) (void)DeleteProxyServer(id);
}

namespace {
std::mutex gRegistryMutex;
ProxiesOnlineList* gInstalled = nullptr;          // the process owner's, while it lives
// Declared after gRegistryMutex and so destroyed before it at exit, while its destructor can still
// lock that mutex.
std::unique_ptr<ProxiesOnlineList> gFallback;     // processes without an owner

void Uninstall(const ProxiesOnlineList* registry) {
  std::lock_guard lock(gRegistryMutex);
  if (gInstalled == registry) gInstalled = nullptr;
}
}  // namespace

ProxiesOnlineList& NewProxiesList(global::Context ctx) {
  // Its destructor locks gRegistryMutex through Uninstall, so destroying it under the lock would
  // deadlock.
  std::unique_ptr<ProxiesOnlineList> old;  // destroyed after the lock is released
  std::lock_guard lock(gRegistryMutex);
  old = std::move(gFallback);
  gFallback = std::make_unique<ProxiesOnlineList>(std::move(ctx));
  return *gFallback;
}

void InstallProxiesList(ProxiesOnlineList* registry) {
  std::lock_guard lock(gRegistryMutex);
  gInstalled = registry;
}

ProxiesOnlineList& ProxyOnlineList() {
  std::lock_guard lock(gRegistryMutex);
  if (gInstalled) return *gInstalled;
  if (!gFallback) gFallback = std::make_unique<ProxiesOnlineList>(global::GetGlobalCtx());
  return *gFallback;
}

}  // namespace vorelink::proxy_forward
