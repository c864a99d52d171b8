#pragma once
// One stored browser profile and login state (table "chrome_data"). The conversions
// between the encrypted columns and the browser's cookie list / local-storage map belong to
// the browser session store.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/mField/Fields.h"
#include "orm/Schema.h"

namespace vorelink::model {

struct ChromeData : mField::FieldsPk, mField::FieldsExtendsJsonType, mField::FieldsTimeUnixModel {
  std::string Cookies;        // encrypted
  std::string LocalStorages;  // encrypted
  std::string Url;
  std::string UserAgent;
  std::string UserDirPath;
  bool TempDir = false;  // not stored: UserDirPath is removed when the browser closes

  static constexpr std::string_view TableName() { return "chrome_data"; }
  static const orm::TableSchema<ChromeData>& Schema();
  // The session store decrypts cookies and local storage and passes them in.
  nlohmann::ordered_json ShowMap(const nlohmann::json& cookies, const nlohmann::json& localStorage) const;
};

}  // namespace vorelink::model
