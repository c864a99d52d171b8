#pragma once
// The cloud's copy of a user's media-account list.
#include <string>
#include <vector>

#include "model/MediaAccount.h"
#include "sErr/SErr.h"

namespace vorelink::cloudApi {

class MediaAccountCloudApi {
 public:
  // POST "post-user-terrace"; the answer is the cloud's copy, whose "id" becomes UniqueID.
  sErr::Result<model::MediaAccount> Push(const std::string& token, const model::MediaAccount& account) const;
  // GET "user-terrace".
  sErr::Result<std::vector<model::MediaAccount>> Pull(const std::string& token) const;
  // POST "post-user-terrace-delete" with the ids joined by ","; no ids, no call.
  sErr::Status Delete(const std::string& token, const std::vector<std::string>& uniqueIDs) const;
};

}  // namespace vorelink::cloudApi
