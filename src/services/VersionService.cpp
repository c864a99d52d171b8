/*
 * Asks the cloud for its newest release, compares it with the running build, and has that build
 * reported in the background when a user is logged in. Reports run in whichever group is current:
 * the installed one, or a fallback created on first use. The pointer that decides between them is
 * touched only under installedMu.
 */
#include "services/VersionService.h"

#include <mutex>

#include "logs/Logs.h"
#include "services/UserService.h"

namespace vorelink::services {

namespace {

std::mutex installedMu;
VersionPushes* installed = nullptr;  // the process owner's, while it lives

VersionPushes& Pushes() {
  {
    std::lock_guard lock(installedMu);
    if (installed) return *installed;
  }
  static VersionPushes fallback;
  return fallback;
}

}  // namespace

VersionPushes::~VersionPushes() {
  {
    std::lock_guard lock(installedMu);
    // A group that was never installed, or was replaced since, leaves the pointer alone; otherwise
    // it would take another owner's group out of service.
    if (installed == this) installed = nullptr;
  }
  // Joining comes after the lock is released, so lookups need not wait for running reports.
  Stop();
}

void VersionPushes::Start(std::string token) {
  (void)pushes_.Spawn([token = std::move(token)] { (void)cloudApi::VersionCloudApi().PushCurrentVersion(token); });
}

void InstallVersionPushes(VersionPushes* pushes) {
  std::lock_guard lock(installedMu);
  installed = pushes;
}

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
