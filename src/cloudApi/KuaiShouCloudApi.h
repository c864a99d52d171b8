#pragma once
// The cloud's relay of the KuaiShou open platform's OAuth code: the platform redirects the
// user's browser to the cloud, which keeps the code under the login's `state`.
#include <string>

#include "sErr/SErr.h"

namespace vorelink::cloudApi {

class KuaiShouCloudApi {
 public:
  // GET "kuaishou-code" with the query "state": the relayed code, empty while the user
  // has not authorised yet.
  sErr::Result<std::string> GetCodeByState(const std::string& state) const;
};

}  // namespace vorelink::cloudApi
