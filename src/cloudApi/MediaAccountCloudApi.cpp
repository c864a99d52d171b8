/*
 * Pushes, lists and deletes a user's media accounts in the cloud. Each operation builds a fresh
 * request carrying the user's token, sends it and passes a failure on unchanged. Push and Pull
 * turn the answer into records through the shared payload readers, while Delete looks only at
 * success.
 */
#include "cloudApi/MediaAccountCloudApi.h"

#include "cloudApi/CloudApiComm.h"

namespace vorelink::cloudApi {

sErr::Result<model::MediaAccount> MediaAccountCloudApi::Push(const std::string& token,
                                                             const model::MediaAccount& account) const {
  Request req = CloudApiComm::NewRequest();
  req.SetMethod("POST").SetPath("post-user-terrace").SetUserToken(token);
  // An empty avatar is sent as "-", so the field never goes out blank.
  req.SetBodyByValues({{"terrace_id", account.MediaType},
                       {"only", account.MediaUniqueID},
                       {"name", account.MediaNickName},
                       {"avatar", account.MediaAvatar.empty() ? "-" : account.MediaAvatar}});
  auto resp = req.DoReq();
  if (!resp) return sErr::Fail(resp.error());
  // The result is built from the answer alone; nothing is copied over from the account passed in.
  return ToMediaAccount(resp->GetData());
}

sErr::Result<std::vector<model::MediaAccount>> MediaAccountCloudApi::Pull(const std::string& token) const {
  Request req = CloudApiComm::NewRequest();
  req.SetMethod("GET").SetPath("user-terrace").SetUserToken(token);
  auto resp = req.DoReq();
  if (!resp) return sErr::Fail(resp.error());
  return ToMediaAccounts(resp->GetData());
}

sErr::Status MediaAccountCloudApi::Delete(const std::string& token, const std::vector<std::string>& uniqueIDs) const {
  if (uniqueIDs.empty()) return sErr::Ok();
  std::string ids;
  for (const auto& id : uniqueIDs) {
    // The comma goes in only once there is text before it, so "a" and "b" give "a,b".
    if (!ids.empty()) ids += ',';
    ids += id;
  }
  Request req = CloudApiComm::NewRequest();
  req.SetMethod("POST").SetPath("post-user-terrace-delete").SetUserToken(token).SetBodyByValues({{"id", ids}});
  auto resp = req.DoReq();
  if (!resp) return sErr::Fail(resp.error());
  return sErr::Ok();
}

}  // namespace vorelink::cloudApi
