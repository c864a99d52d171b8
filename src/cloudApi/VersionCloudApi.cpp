/*
 * Asks the cloud for the newest release and reports the running one, each with a single request;
 * only the former reads the payload, while the report counts as done once DoReq gives no error.
 */
#include "cloudApi/VersionCloudApi.h"

#include "cloudApi/CloudApiComm.h"

namespace vorelink::cloudApi {

sErr::Result<global::Version> VersionCloudApi::GetLastVersion() const {
  Request req = CloudApiComm::NewRequest();
  req.SetMethod("GET").SetPath("version");
  auto resp = req.DoReq();
  if (!resp) return sErr::Fail(resp.error());
  return ToVersion(resp->GetData());
}

sErr::Status VersionCloudApi::PushCurrentVersion(const std::string& token) const {
  Request req = CloudApiComm::NewRequest();
  req.SetMethod("POST").SetPath("version-post").SetUserToken(token);
  req.SetBodyByValues({{"version", global::CurrentVersion().Title}});
  auto resp = req.DoReq();
  if (!resp) return sErr::Fail(resp.error());
  return sErr::Ok();
}

}  // namespace vorelink::cloudApi
