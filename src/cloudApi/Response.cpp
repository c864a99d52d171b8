/*
 * Reads the cloud's JSON envelope and turns its hexadecimal payload into plaintext. ParseJson
 * comes first: it fills Code, Msg and Data and drops the previous plaintext. Error then judges the
 * code and, on 200, decrypts, so a payload that cannot be decrypted also counts as a failed
 * response. GetData hands out the stored plaintext and decrypts only if that has not been done
 * yet.
 */
#include "cloudApi/Response.h"

#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/Config.h"
#include "global/Aes.h"

namespace vorelink::cloudApi {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which a non-ASCII byte in a
    // key could be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The member named exactly `name`, else the first whose name matches it without regard
// to case; null when there is none.
const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view name) {
  // An exact match wins, so {"Code":1,"code":200} yields 200 for "code".
  if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

}  // namespace

sErr::Result<std::string> DecryptWithKey(std::string_view hexText, std::string_view key) {
  return global::AesDecryptHex(hexText, key);
}

sErr::Result<std::string> Decrypt(std::string_view hexText) { return DecryptWithKey(hexText, config::Key("cloud.key")); }

sErr::Status Response::ParseJson(const std::string& body) {
  nlohmann::json doc;
  try {
    // Text that is not a JSON object fails before the reset below, which leaves the fields of an
    // earlier response as they were.
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return sErr::Fail(std::string(e.what()));
  }
  if (!doc.is_object()) return sErr::Fail(fmt::format("cannot read a JSON {} as a response", doc.type_name()));

  Code = 0;
  Data.clear();
  Msg.clear();
  PlaintextData.clear();
  decrypted_ = false;
  if (const auto* code = FindMember(doc, "code"); code != nullptr && !code->is_null()) {
    if (!code->is_number_integer()) return sErr::Fail(fmt::format("response member \"code\" is a {}, not an integer", code->type_name()));
    // A JSON value of 9223372036854775808 is held as unsigned and would turn negative in the
    // signed Code.
    if (code->is_number_unsigned() && code->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return sErr::Fail(std::string("response member \"code\" is out of range"));
    Code = code->get<std::int64_t>();
  }
  for (auto [name, field] : {std::pair{"data", &Data}, std::pair{"msg", &Msg}}) {
    const auto* member = FindMember(doc, name);
    if (member == nullptr || member->is_null()) continue;
    if (!member->is_string()) return sErr::Fail(fmt::format("response member \"{}\" is a {}, not a text", name, member->type_name()));
    *field = member->get<std::string>();
  }
  return sErr::Ok();
}

sErr::Status Response::DecryptData() {
  if (Data.empty()) {
    PlaintextData.clear();
    decrypted_ = true;
    return sErr::Ok();
  }
  auto plain = Decrypt(Data);
  if (!plain) return sErr::Fail(plain.error());
  PlaintextData = std::move(*plain);
  decrypted_ = true;
  return sErr::Ok();
}

sErr::Status Response::Error() {
  if (Code != 200) return sErr::Fail(fmt::format("code:{}, msg:{}", Code, Msg));
  return DecryptData();
}

// A decryption error is dropped here and decrypted_ stays false, so the next call tries again;
// callers that need the reason call Error.
std::string Response::GetData() {
  if (!decrypted_) (void)DecryptData();
  return PlaintextData;
}

}  // namespace vorelink::cloudApi
