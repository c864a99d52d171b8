/*
 * Wires the service layer together at start-up, in two steps. InstallServiceHooks registers
 * callbacks through which lower layers reach proxy state, platform labels and the login check
 * without depending on the services. StartServiceObjects then creates the long-lived objects
 * inside the given ProcessObjects and publishes those that have an accessor, ending at the first
 * failure.
 */
#include "services/ServiceHooks.h"

#include <string>

#include "global/Context.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "model/MediaAccount.h"
#include "services/MediaAccountService.h"
#include "services/MediaReleaseTasksService.h"
#include "services/ProxyService.h"
#include "services/EvidenceStore.h"
#include "services/VersionService.h"
#include "proxy_forward/ProxiesOnlineList.h"

namespace vorelink::services {

void InstallServiceHooks() {
  // The registry itself belongs to the process owner (StartServiceObjects).
  InstallProxyOperations();
  // An unknown media type gives an empty label, not an error.
  model::SetMediaTypeDescLookup([](std::string_view mediaType) {
    return std::string(media_release_comm::MediaReleaseTypeLabel(mediaType).value_or(""));
  });
  // Pages of failed publications and logins are kept under ./evidence for the console.
  InstallFailureEvidence();
  // Turns the yes-or-no answer of LoginOK into a Status, so the caller gets
  // ErrMediaAccountNotLogin to compare against. A fresh account service is made for each check.
  SetDefaultMediaAccountLoginChecker([](model::MediaAccount& account) -> sErr::Status {
    if (!NewMediaAccountServiceByOrm().LoginOK(account, true)) return sErr::Fail(sErr::ErrMediaAccountNotLogin);
    return sErr::Ok();
  });
}

namespace {

// Makes an object that an accessor serves while it lives: `install` puts it there, and
// its own destructor takes it out.
template <typename T, typename Make, typename Install>
sErr::Status StartInstalled(global::ProcessObjects& objects, const char* name, Make make, Install install) {
  auto started = objects.Start<T>(name, make, [](T& object) { object.Stop(); });
  // Installing comes after this test, so an accessor is not handed an object that failed to start.
  if (!started) return sErr::Fail(started.error());
  install(*started);
  return sErr::Ok();
}

}  // namespace

sErr::Status StartServiceObjects(global::ProcessObjects& objects) {
  auto ctx = global::GetGlobalCtx();
  if (auto st = StartInstalled<proxy_forward::ProxiesOnlineList>(
          objects, "proxy registry", [ctx] { return std::make_unique<proxy_forward::ProxiesOnlineList>(ctx); },
          proxy_forward::InstallProxiesList);
      !st) {
    return st;
  }
  // Started directly, without StartInstalled, because nothing has to be installed for it here. The
  // factory captures its own copy of ctx, as the registry's does.
  auto cleanup = objects.Start<media_release_comm::LoginWaitSelectsCleanup>(
      "login-wait cleanup", [ctx] { return std::make_unique<media_release_comm::LoginWaitSelectsCleanup>(ctx); },
      [](media_release_comm::LoginWaitSelectsCleanup& c) { c.Stop(); });
  if (!cleanup) return sErr::Fail(cleanup.error());
  if (auto st = StartInstalled<MediaAccountTasks>(
          objects, "media account tasks", [] { return std::make_unique<MediaAccountTasks>(); },
          InstallMediaAccountTasks);
      !st) {
    return st;
  }
  return StartInstalled<VersionPushes>(
      objects, "version reports", [] { return std::make_unique<VersionPushes>(); }, InstallVersionPushes);
}

}  // namespace vorelink::services
