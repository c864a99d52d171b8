#include "services/VersionService.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "logs/Logs.h"
#include "services/UserService.h"

namespace vorelink::services {

namespace {

// Owns the threads of the background version reports and joins them. Each report is one
// cloud call bounded by the client's time-outs and ended early by the process context.
class VersionPushes {
 public:
  ~VersionPushes() { JoinAll(); }

  void Start(std::string token) {
    std::lock_guard lock(mu_);
    // Reports that have finished are joined here so that the list stays short.
    std::erase_if(pushes_, [](Push& p) {
      if (!p.done->load()) return false;
      p.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    pushes_.push_back({std::thread([token = std::move(token), done] {
                         (void)cloudApi::VersionCloudApi().PushCurrentVersion(token);
                         done->store(true);
                       }),
                       done});
  }

  void JoinAll() {
    std::vector<Push> pushes;
    {
      std::lock_guard lock(mu_);
      pushes.swap(pushes_);
    }
    for (auto& p : pushes) p.thread.join();
  }

 private:
  struct Push {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<Push> pushes_;
};

VersionPushes& Pushes() {
  static VersionPushes pushes;
  return pushes;
}

}  // namespace

VersionService::VersionService(orm::Handle db) : db_(std::move(db)) {}

VersionService NewVersionServiceByOrm(const orm::Handle& handle) { return VersionService(handle); }
VersionService NewVersionServiceByOrm() { return VersionService(orm::GetDb()); }

void WaitVersionPushes() { Pushes().JoinAll(); }

std::pair<global::Version, bool> VersionService::GetLastVersion() {
  // Without a logged-in user the cloud would refuse the report anyway.
  if (auto token = NewUserServiceByOrm(db_).GetCurrentUser().GetToken(); !token.empty()) Pushes().Start(token);

  auto latest = cloud_.GetLastVersion();
  if (!latest) {
    logs::PrintErr("检查更新错误：", latest.error().Error());
    logs::Error("检查更新错误： " + latest.error().Error());
    return {global::Version{}, false};
  }
  global::Version current = global::CurrentVersion();
  if (current.IsNeedUpdate(latest->VersionNum)) return {*latest, true};
  return {current, false};
}

}  // namespace vorelink::services
