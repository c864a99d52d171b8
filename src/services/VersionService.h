#pragma once
// The update check of the settings console.
#include <utility>

#include "cloudApi/VersionCloudApi.h"
#include "global/Version.h"
#include "orm/Db.h"

namespace vorelink::services {

class VersionService {
 public:
  explicit VersionService(orm::Handle db);

  // The cloud's latest release and true when it is newer than the running build;
  // otherwise the running build's own Version and false. A failed check is logged and
  // answers a zero Version and false. Each call also reports the running build to the
  // cloud in the background for the current user.
  std::pair<global::Version, bool> GetLastVersion();

 private:
  orm::Handle db_;
  cloudApi::VersionCloudApi cloud_;
};

VersionService NewVersionServiceByOrm(const orm::Handle& handle);
VersionService NewVersionServiceByOrm();

// Waits for the background version reports started so far (end sequence and tests).
void WaitVersionPushes();

}  // namespace vorelink::services
