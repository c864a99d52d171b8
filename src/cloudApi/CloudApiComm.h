#pragma once
// What every cloud operation shares: a Request aimed at the cloud host, and the readers
// that map a decrypted payload onto local records.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloudApi/Request.h"
#include "cloudApi/Response.h"
#include "global/Version.h"
#include "model/MediaAccount.h"
#include "model/User.h"
#include "sErr/SErr.h"

namespace vorelink::cloudApi {

class CloudApiComm {
 public:
  // Host = config::Endpoint("cloud"), empty header and query maps.
  static Request NewRequest();
  Request GetRequest() const { return NewRequest(); }
};

// Payload readers. A missing member reads as empty text or 0; text members accept
// numbers (their text is taken) and integer members accept numeric strings.
std::string JsonText(const nlohmann::json& obj, const char* name);
std::int64_t JsonInt(const nlohmann::json& obj, const char* name);
// The same, but nothing when the member holds a number beyond 64 bits (1e300, a 20-digit
// text): a reader that must not take such a value for 0 refuses the payload instead.
std::optional<std::int64_t> JsonIntInRange(const nlohmann::json& obj, const char* name);

// "ToUser: invalid resp format." when the payload has no "id".
sErr::Result<model::User> ToUser(const std::string& payload);
sErr::Result<model::MediaAccount> ToMediaAccount(const std::string& payload);
// A payload that is not a JSON array logs a warning and yields an empty list.
std::vector<model::MediaAccount> ToMediaAccounts(const std::string& payload);
sErr::Result<global::Version> ToVersion(const std::string& payload);

}  // namespace vorelink::cloudApi
