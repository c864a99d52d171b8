#pragma once
// Field groups shared by several records.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorelink::model::mField {

struct FieldsPk {
  std::uint64_t ID = 0;
};

struct FieldsTimeUnixModel {
  std::int64_t CreatedAt = 0;  // set on first insert
  std::int64_t UpdatedAt = 0;  // set on every insert and update
};

// The "extra_data" column: a JSON object kept as text, parsed on demand.
//
// The parse is cached together with the text it came from, so assigning ExtraData
// directly (as the repository does when it loads a row) never leaves a stale cache.
class FieldsExtendsJsonType {
 public:
  std::string ExtraData;

  // The parsed value; null when ExtraData is empty or not JSON.
  const nlohmann::json& GetResult() const;
  // The value at a dotted path ("a.b" is member "b" of object "a"); null when missing.
  nlohmann::json GetExtendsJson(std::string_view key) const;
  // Text of GetExtendsJson: a string as it is, other values as compact JSON, "" when missing.
  std::string GetExtendsString(std::string_view key) const;
  // The whole object; null (nothing) when ExtraData is empty or not a JSON object.
  nlohmann::json GetExtendsMap() const;
  // Sets a top-level key and writes the whole object back, keys sorted, compact. Invalid
  // or non-object ExtraData is replaced by an object holding only the new key.
  void SetExtendsJson(const std::string& key, nlohmann::json value);
  void ReloadExtraDataMap() const;
  void ReloadExtraDataResult() const;

 private:
  mutable std::string parsedFrom_;
  mutable bool parsed_ = false;
  mutable nlohmann::json result_;
};

}  // namespace vorelink::model::mField
