/*
 * Fetches the code stored under a login's state with one GET. A failed request is an error, while
 * a payload that is no object or lacks "code" is a success with empty text, so callers can tell
 * the two apart.
 */
#include "cloudApi/KuaiShouCloudApi.h"

#include <nlohmann/json.hpp>

#include "cloudApi/CloudApiComm.h"
#include "global/BoundedJson.h"

namespace vorelink::cloudApi {

sErr::Result<std::string> KuaiShouCloudApi::GetCodeByState(const std::string& state) const {
  Request req = CloudApiComm::NewRequest();
  req.SetMethod("GET").SetPath("kuaishou-code").AddQuery("state", state);
  auto resp = req.DoReq();
  if (!resp) return sErr::Fail(resp.error());
  auto data = global::ParseBoundedJson(resp->GetData());
  if (!data.is_object()) return std::string();
  return JsonText(data, "code");
}

}  // namespace vorelink::cloudApi
