#pragma once
// The cloud's user account: login by phone and password, and the refresh by token.
#include <string>

#include "model/User.h"
#include "sErr/SErr.h"

namespace vorelink::cloudApi {

class UserCloudApi {
 public:
  // POST "post-user-login" with the form "phone", "password".
  sErr::Result<model::User> Login(const std::string& phone, const std::string& password) const;
  // GET "user-info" with the token.
  sErr::Result<model::User> Pull(const std::string& token) const;
  // The cloud keeps no user edits: nothing is sent.
  sErr::Status Push(const model::User& user) const;
};

}  // namespace vorelink::cloudApi
