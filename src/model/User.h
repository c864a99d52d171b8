#pragma once
// The local copy of the logged-in cloud account (table "user").
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "model/mField/Fields.h"
#include "orm/Schema.h"

namespace vorelink::model {

// Shown when a user has no avatar of their own.
extern const char* const kDefaultAvatar;

struct User : mField::FieldsPk, mField::FieldsTimeUnixModel {
  std::string UniqueID;
  std::string Username;
  std::optional<std::string> Phone;  // may be null
  std::string Avatar;
  std::string RealName;
  std::uint8_t Sex = 0;              // 1 male, 2 female, else unknown
  std::optional<std::string> Token;  // may be null
  std::uint8_t TokenStatus = 0;      // 1 usable, 0 disabled
  std::int64_t TokenExpired = 0;     // 0 never expires
  std::int64_t LastLoginTime = 0;

  static constexpr std::string_view TableName() { return "user"; }
  static const orm::TableSchema<User>& Schema();
  nlohmann::ordered_json ShowMap() const;

  std::string GetToken() const { return Token.value_or(""); }
  bool IsTokenExpired() const;
  bool IsTokenStatusYes() const;
  bool IsTokenStatusNo() const;
  bool IsTokenOK() const { return IsTokenStatusYes(); }
};

}  // namespace vorelink::model
