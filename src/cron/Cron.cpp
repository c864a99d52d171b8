#include "cron/Cron.h"

#include <memory>
#include <mutex>

#include "global/Context.h"
#include "logs/Logs.h"
#include "services/MediaReleaseTasksService.h"
#include "services/ProxyService.h"
#include "services/SessionHealthWatch.h"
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
  // Tasks and items a killed process left running go back to work before anything can
  // look at them, and their counters are recounted from the items.
  Guarded("ResetStatus", [] { services::NewMediaReleaseTasksServiceByOrm().ResetStatus(); });
  Guarded("ResetExecCountAll", [] { services::NewMediaReleaseTasksServiceByOrm().ResetExecCountAll(); });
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

sErr::Result<std::unique_ptr<Scheduler>> NewCron(global::Context ctx) {
  RunStartupTasks();
  auto scheduler = std::make_unique<Scheduler>(std::move(ctx));
  // Each run makes its own service on the process-wide handle; without one it fails with
  // "invalid sqliteDB" and the next run tries again. Only the last job's error is looked at.
  (void)scheduler->AddFunc("@every 3s",
                           [] { Guarded("RunCron", [] { services::NewMediaReleaseTasksServiceByOrm().RunCron(); }); });
  (void)scheduler->AddFunc("@every 7s", [] {
    Guarded("RunCronDayRest", [] { services::NewMediaReleaseTasksServiceByOrm().RunCronDayRest(); });
  });
  // Finds expired platform logins before a task needs them; one account per pass.
  (void)scheduler->AddFunc("@every 30s", [] {
    Guarded("SessionHealthWatch", [] { (void)services::NewSessionHealthWatchByOrm().RunCron(); });
  });
  auto added = scheduler->AddFunc("@every 320s", [] { Guarded("SyncUser", SyncCurrentUser); });
  if (!added) return sErr::Fail(added.error());
  scheduler->Start();
  return scheduler;
}

sErr::Status InitCron() {
  auto made = NewCron(global::GetGlobalCtx());
  if (!made) return sErr::Fail(made.error());
  std::lock_guard lock(schedulerMu);
  TheScheduler() = std::move(*made);
  return sErr::Ok();
}

void StopCron() {
  std::lock_guard lock(schedulerMu);
  if (auto& scheduler = TheScheduler()) scheduler->Stop();
}

}  // namespace vorelink::cron
