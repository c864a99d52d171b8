#pragma once
// The process-wide registry of running forwarders, its expiry sweeper and the threads
// that serve the forwarders.
//
// Every read and write of the map goes under `mutex_`. The registry owns the sweeper
// thread and every serving thread started through Go(); its destructor (or the end of
// the context it was made with) stops the forwarders and joins them all.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "global/Context.h"
#include "global/TaskGroup.h"
#include "proxy_forward/ForwardServer.h"
#include "sErr/SErr.h"

namespace vorelink::proxy_forward {

struct ProxyServer {
  std::shared_ptr<ForwardServer> HttpServ;
  std::int64_t ExpiredAt = 0;  // unix seconds, 0 never

  bool IsExpired() const;
};

// true when expiredAt ≠ 0 and now ≥ expiredAt: the one expiry rule of records and servers.
bool IsExpiredAt(std::int64_t expiredAt, std::int64_t now);

class ProxiesOnlineList {
 public:
  // Starts the sweeper on a child of `ctx`; `sweepEvery` is 2 s in the program.
  explicit ProxiesOnlineList(global::Context ctx, std::chrono::milliseconds sweepEvery = std::chrono::seconds(2));
  // Stops, and takes the registry out of ProxyOnlineList() if it is the one there.
  ~ProxiesOnlineList();
  ProxiesOnlineList(const ProxiesOnlineList&) = delete;
  ProxiesOnlineList& operator=(const ProxiesOnlineList&) = delete;

  // "该服务已启动" when the ID is present; "代理服务已停止" once the registry is stopping.
  sErr::Status SetProxyServer(std::uint64_t id, ProxyServer server);
  void SetProxyServer_ExpiredAt(std::uint64_t id, std::int64_t expiredAt);
  // Shuts the server down gracefully, then removes it; an absent ID is no error.
  sErr::Status DeleteProxyServer(std::uint64_t id);
  // The same, but only while `server` is the one registered under the ID: a serving task
  // that ends late must not remove the forwarder of a later start.
  sErr::Status DeleteProxyServerOf(std::uint64_t id, const ForwardServer* server);
  bool HasProxyServer(std::uint64_t id) const;
  std::vector<std::uint64_t> IDs() const;

  // Runs `task` on a thread owned by the registry (a forwarder's serving task). Refused
  // once the registry is stopping.
  bool Go(std::function<void()> task);
  // The context serving tasks should watch: done when the registry stops.
  global::Context Ctx() const { return ctx_; }

  // Ends the sweeper, shuts every forwarder down and joins the serving tasks; from then
  // on the registry refuses new forwarders. Safe to call more than once.
  void Stop();

 private:
  void Sweep();
  void SweepLoop();
  void StopAll();

  global::Context ctx_;
  std::chrono::milliseconds sweepEvery_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, ProxyServer> list_;
  bool closed_ = false;  // under mutex_: no more registrations
  std::mutex stopMu_;    // one Stop() at a time

  global::TaskGroup tasks_{"proxy serving task"};
  std::thread sweeper_;
  std::uint64_t cancelHandle_ = 0;
};

// The process-wide registry. The process owner makes it and installs it here for as long
// as it lives (InstallProxiesList). A process without an owner (tests) gets one made on
// first use with the global context; NewProxiesList replaces that one.
ProxiesOnlineList& ProxyOnlineList();
ProxiesOnlineList& NewProxiesList(global::Context ctx);
void InstallProxiesList(ProxiesOnlineList* registry);

}  // namespace vorelink::proxy_forward
