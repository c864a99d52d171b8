/*
 * Maps payload text onto user, media-account and version records. Each reader parses the text and
 * picks members through JsonText and JsonIntInRange, which treat anything but an object as having
 * no members. Missing data therefore gives empty or zero fields, and a reader fails only where it
 * checks for it: ToUser needs an "id", and ToUser and ToVersion refuse integers that do not fit 64
 * bits.
 */
#include "cloudApi/CloudApiComm.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "config/Config.h"
#include "global/BoundedJson.h"
#include "logs/Logs.h"

namespace vorelink::cloudApi {

using nlohmann::json;

Request CloudApiComm::NewRequest() {
  Request req;
  req.Host = config::Endpoint("cloud");
  return req;
}

// 42 reads as "42" and true as "true"; a nested object or array reads as empty, just like a
// missing member.
std::string JsonText(const json& obj, const char* name) {
  if (!obj.is_object()) return {};
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  return {};
}

// Zero stands for missing, null or not a number, and an empty optional for a number that does not
// fit. The text "12" gives 12, "12a" gives 0 and a 20-digit text gives nothing.
std::optional<std::int64_t> JsonIntInRange(const json& obj, const char* name) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(name);
  if (it == obj.end()) return 0;
  // Has to come before the integer test, which is also true for unsigned values: 2^63 read as
  // int64 would turn negative.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    // Converting a double that no int64 can hold is undefined: 1e300 must not get there.
    double value = it->get<double>();
    // The bounds are uneven because -2^63 is an int64 while 2^63 is one too many. A value that
    // passes loses its fraction, so 2.9 gives 2.
    if (!std::isfinite(value) || value < -0x1p63 || value >= 0x1p63) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    // The whole text must be digits with an optional minus sign; a partly read text falls through
    // to 0.
    if (ec == std::errc() && ptr == text.data() + text.size()) return value;
  }
  return 0;
}

// Folds the out-of-range case into 0, so 1e300 and a missing member look alike to the caller.
std::int64_t JsonInt(const json& obj, const char* name) { return JsonIntInRange(obj, name).value_or(0); }

namespace {

json ParseOrNull(const std::string& payload) { return global::ParseBoundedJson(payload); }

}  // namespace

sErr::Result<model::User> ToUser(const std::string& payload) {
  json obj = ParseOrNull(payload);
  model::User user;
  user.UniqueID = JsonText(obj, "id");
  if (user.UniqueID.empty()) return sErr::Fail(std::string("ToUser: invalid resp format."));
  user.Username = JsonText(obj, "phone");
  user.Phone = user.Username;
  user.Avatar = JsonText(obj, "avatar");
  user.RealName = JsonText(obj, "real_name");
  user.Token = JsonText(obj, "token");
  // Pairs each member name with the field it fills, so both times go through the same range check.
  // A missing time is stored as 0.
  for (auto [member, field] : {std::pair{"token_time", &user.TokenExpired}, std::pair{"last_login_time", &user.LastLoginTime}}) {
    auto value = JsonIntInRange(obj, member);
    if (!value) return sErr::Fail(fmt::format("ToUser: invalid resp format: \"{}\" out of range.", member));
    *field = *value;
  }
  // These two are set here and not read from the payload.
  user.TokenStatus = 1;
  user.ID = 0;
  return user;
}

namespace {

// Checks nothing: a value that is not an object still gives a record, with empty texts and
// SyncStatus 1.
model::MediaAccount AccountFromJson(const json& obj) {
  model::MediaAccount account;
  account.UniqueID = JsonText(obj, "id");
  account.UserUniqueID = JsonText(obj, "user_id");
  account.MediaType = JsonText(obj, "terrace_id");
  account.MediaUniqueID = JsonText(obj, "only");
  account.MediaNickName = JsonText(obj, "name");
  account.MediaAvatar = JsonText(obj, "avatar");
  account.SyncStatus = 1;
  return account;
}

}  // namespace

sErr::Result<model::MediaAccount> ToMediaAccount(const std::string& payload) {
  return AccountFromJson(ParseOrNull(payload));
}

std::vector<model::MediaAccount> ToMediaAccounts(const std::string& payload) {
  json list = ParseOrNull(payload);
  std::vector<model::MediaAccount> accounts;
  if (!list.is_array()) {
    logs::Warning("ToMediaAccounts data not is Array");
    logs::PrintlnWarning("ToMediaAccounts data not is Array");
    return accounts;
  }
  // Keeps the order and any duplicates, one record per element.
  for (const auto& item : list) accounts.push_back(AccountFromJson(item));
  return accounts;
}

sErr::Result<global::Version> ToVersion(const std::string& payload) {
  json obj = ParseOrNull(payload);
  global::Version version;
  // Only the range is checked; a payload without "id" gives version number 0.
  auto id = JsonIntInRange(obj, "id");
  if (!id) return sErr::Fail(std::string("ToVersion: invalid resp format: \"id\" out of range."));
  version.VersionNum = *id;
  version.Title = JsonText(obj, "title");
  version.DownloadUrl = JsonText(obj, "url");
  version.Desc = JsonText(obj, "content");
  return version;
}

}  // namespace vorelink::cloudApi
