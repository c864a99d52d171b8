/*
 * Declares the record for one named setting, whose value is kept as plain text whatever it means
 * to its reader.
 */
#pragma once
// Key/value setting rows (table "settings").
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/mField/Fields.h"
#include "orm/Schema.h"

namespace vorelink::model {

// The bases add ID, CreatedAt and UpdatedAt, which Schema maps as well.
struct Settings : mField::FieldsPk, mField::FieldsTimeUnixModel {
  std::string Key;
  std::string Name;
  std::string Desc;
  std::string Value;

  static constexpr std::string_view TableName() { return "settings"; }
  static const orm::TableSchema<Settings>& Schema();
  nlohmann::ordered_json ShowMap() const;
};

}  // namespace vorelink::model
