#include "services/ServiceHooks.h"

#include <string>

#include "global/Context.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "model/MediaAccount.h"
#include "services/MediaAccountService.h"
#include "services/MediaReleaseTasksService.h"
#include "services/ProxyService.h"
#include "services/EvidenceStore.h"

namespace vorelink::services {

void InstallServiceHooks() {
  InitProxyOnlineList(global::GetGlobalCtx());
  model::SetMediaTypeDescLookup([](std::string_view mediaType) {
    return std::string(media_release_comm::MediaReleaseTypeLabel(mediaType).value_or(""));
  });
  // Pages of failed publications and logins are kept under ./evidence for the console.
  InstallFailureEvidence();
  SetDefaultMediaAccountLoginChecker([](model::MediaAccount& account) -> sErr::Status {
    if (!NewMediaAccountServiceByOrm().LoginOK(account, true)) return sErr::Fail(sErr::ErrMediaAccountNotLogin);
    return sErr::Ok();
  });
}

}  // namespace vorelink::services
