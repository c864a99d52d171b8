/*
 * Signs a user in and refreshes the account through the cloud API; each network call builds a
 * fresh request, sends it, and hands the response's plaintext to ToUser, while a failed send
 * returns its error before any payload is read.
 */
#include "cloudApi/UserCloudApi.h"

#include "cloudApi/CloudApiComm.h"

namespace vorelink::cloudApi {

sErr::Result<model::User> UserCloudApi::Login(const std::string& phone, const std::string& password) const {
  Request req = CloudApiComm::NewRequest();
  req.SetMethod("POST").SetPath("post-user-login").SetBodyByValues({{"phone", phone}, {"password", password}});
  auto resp = req.DoReq();
  if (!resp) return sErr::Fail(resp.error());
  return ToUser(resp->GetData());
}

sErr::Result<model::User> UserCloudApi::Pull(const std::string& token) const {
  Request req = CloudApiComm::NewRequest();
  req.SetMethod("GET").SetPath("user-info").SetUserToken(token);
  auto resp = req.DoReq();
  if (!resp) return sErr::Fail(resp.error());
  return ToUser(resp->GetData());
}

sErr::Status UserCloudApi::Push(const model::User&) const { return sErr::Ok(); }

}  // namespace vorelink::cloudApi
