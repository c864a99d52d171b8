#pragma once
// The owner of the process's long-lived objects: the ones that keep threads, sockets or
// browsers for the whole run (the forwarder registry, the login-wait cleanup, the task
// groups of the services, the scheduler). main() makes one and starts the objects through
// it in a fixed order; the end sequence stops them in the reverse order. Nothing is left
// to the order in which static destructors happen to run.
//
// Stopping and destroying are two steps on purpose: between the end sequence and the end
// of main() a request still being served may reach a stopped object through its accessor,
// and finds it refusing new work rather than gone. The objects are destroyed with the
// owner, last started first.
//
// Start() runs on the main thread; Stop() may come from the end-signal watcher or the
// console's close task as well. Each stop runs once.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "sErr/SErr.h"

namespace vorelink::global {

class ProcessObjects {
 public:
  ProcessObjects() = default;
  // Stops what is still running, then destroys the objects in reverse start order.
  ~ProcessObjects();
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;

  // Makes and starts an object with `make` (answering a std::unique_ptr<T> or a
  // sErr::Result of one) and keeps it; `stop(T&)` ends its work at Stop(). A failed make
  // keeps nothing and owes no stop. Once Stop() has begun nothing more starts: the answer
  // is an error, and an object made meanwhile is stopped and dropped at once.
  template <typename T, typename Make, typename StopFn>
  sErr::Result<T*> Start(std::string name, Make&& make, StopFn&& stop);

  // Stops the objects started so far, last started first; later calls do nothing. A
  // second caller returns only when the first one has finished.
  void Stop();

  bool Stopping() const;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<void> object;
    std::function<void()> stop;
  };
  // Keeps `entry`; false (entry untouched) when Stop() began while it was being made.
  bool Keep(Entry& entry);
  static void RunStop(const Entry& entry);

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // start order; under mu_
  bool stopping_ = false;       // under mu_
  std::mutex stopMu_;           // held for the whole of Stop()
  std::size_t stopped_ = 0;     // entries stopped from the back; under stopMu_
};

template <typename T, typename Make, typename StopFn>
sErr::Result<T*> ProcessObjects::Start(std::string name, Make&& make, StopFn&& stop) {
  if (Stopping()) return sErr::Fail(sErr::NewFmt("{}未启动：进程正在退出", name));
  std::unique_ptr<T> object;
  using Made = std::invoke_result_t<Make&>;
  if constexpr (std::is_same_v<Made, std::unique_ptr<T>>) {
    object = make();
  } else {
    Made made = make();
    if (!made) return sErr::Fail(made.error());
    object = std::move(*made);
  }
  if (!object) return sErr::Fail(sErr::NewFmt("{}未启动", name));
  T* raw = object.get();
  Entry entry{std::move(name), std::shared_ptr<T>(std::move(object)),
              [raw, stop = std::forward<StopFn>(stop)]() mutable { stop(*raw); }};
  if (!Keep(entry)) {
    RunStop(entry);
    return sErr::Fail(sErr::NewFmt("{}未启动：进程正在退出", entry.name));
  }
  return raw;
}

}  // namespace vorelink::global
