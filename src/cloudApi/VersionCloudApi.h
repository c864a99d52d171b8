#pragma once
// The latest release announced by the cloud, and the report of the running one.
#include <string>

#include "global/Version.h"
#include "sErr/SErr.h"

namespace vorelink::cloudApi {

class VersionCloudApi {
 public:
  // GET "version".
  sErr::Result<global::Version> GetLastVersion() const;
  // POST "version-post" with the form "version" = the running build's Title.
  sErr::Status PushCurrentVersion(const std::string& token) const;
};

}  // namespace vorelink::cloudApi
