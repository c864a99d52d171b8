#include "cron/Cron.h"

#include <memory>
#include <mutex>

#include "global/Context.h"
#include "logs/Logs.h"
#include "services/ProxyService.h"
#include "services/SettingsService.h"
#include "services/UserService.h"

namespace vorelink::cron {

namespace {

std::mutex schedulerMu;
std::unique_ptr<Scheduler>& TheScheduler() {
  static std::unique_ptr<Scheduler> scheduler;
  return scheduler;
}

// A job must never take the scheduler down: faults (a missing database handle among
// them) end the run with an error line.
template <typename Fn>
void Guarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logs::PrintErr(what, e.what());
  }
}

void SyncCurrentUser() {
  auto users = services::NewUserServiceByOrm();
  auto user = users.GetCurrentUser();
  if (auto synced = users.SyncUser(user); !synced) logs::PrintErr(synced.error());
}

}  // namespace

void RunStartupTasks() {
  logs::PrintlnInfo("执行启动前任务...");
  Guarded("ReloadSettings", [] {
    if (auto s = services::NewSettingsServiceByOrm().ReloadSettings(); !s) logs::PrintErr(s.error());
  });
  Guarded("SyncUser", SyncCurrentUser);
  Guarded("AutoStart", [] {
    auto user = services::NewUserServiceByOrm().GetCurrentUser();
    services::NewProxyServiceByOrm().AutoStart(user.ID);
  });
  logs::PrintlnSuccess("执行启动前任务完成");
}

sErr::Status InitCron() {
  RunStartupTasks();
  std::lock_guard lock(schedulerMu);
  auto& scheduler = TheScheduler();
  scheduler = std::make_unique<Scheduler>(global::GetGlobalCtx());
  auto added = scheduler->AddFunc("@every 320s", [] { Guarded("SyncUser", SyncCurrentUser); });
  if (!added) return added;
  scheduler->Start();
  return sErr::Ok();
}

void StopCron() {
  std::lock_guard lock(schedulerMu);
  if (auto& scheduler = TheScheduler()) scheduler->Stop();
}

}  // namespace vorelink::cron
