/*
 * Reads and writes the JSON text in ExtraData through a lazily parsed copy. Getters go through
 * GetResult, which parses again when the text differs from the one last parsed; SetExtendsJson
 * updates text and copy together. Const getters change the cache, so one object must not be shared
 * between threads without a lock.
 */
#include "model/mField/Fields.h"

namespace vorelink::model::mField {

namespace {
const nlohmann::json kNull;
}

const nlohmann::json& FieldsExtendsJsonType::GetResult() const {
  if (!parsed_ || parsedFrom_ != ExtraData) ReloadExtraDataResult();
  return result_;
}

void FieldsExtendsJsonType::ReloadExtraDataResult() const {
  result_ = ExtraData.empty() ? nlohmann::json() : nlohmann::json::parse(ExtraData, nullptr, false);
  // A failed parse yields a "discarded" value instead of throwing; it is turned into null here.
  if (result_.is_discarded()) result_ = nlohmann::json();
  parsedFrom_ = ExtraData;
  parsed_ = true;
}

void FieldsExtendsJsonType::ReloadExtraDataMap() const { ReloadExtraDataResult(); }

nlohmann::json FieldsExtendsJsonType::GetExtendsJson(std::string_view key) const {
  const nlohmann::json* cur = &GetResult();
  std::size_t start = 0;
  // Each turn consumes one path part. For "list.1.name" it takes member "list", then element 1,
  // then member "name".
  while (true) {
    std::size_t dot = key.find('.', start);
    std::string part(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (cur->is_object()) {
      auto it = cur->find(part);
      if (it == cur->end()) return kNull;
      cur = &*it;
    } else if (cur->is_array() && !part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
      std::size_t idx = std::stoul(part);
      if (idx >= cur->size()) return kNull;
      cur = &(*cur)[idx];
    } else {
      return kNull;
    }
    if (dot == std::string_view::npos) return *cur;
    start = dot + 1;
  }
}

std::string FieldsExtendsJsonType::GetExtendsString(std::string_view key) const {
  auto v = GetExtendsJson(key);
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

nlohmann::json FieldsExtendsJsonType::GetExtendsMap() const {
  const auto& r = GetResult();
  return r.is_object() ? r : nlohmann::json();
}

void FieldsExtendsJsonType::SetExtendsJson(const std::string& key, nlohmann::json value) {
  nlohmann::json map = GetExtendsMap();
  if (!map.is_object()) map = nlohmann::json::object();
  map[key] = std::move(value);
  // nlohmann's default object keeps keys in ascending byte order; dump() is compact.
  ExtraData = map.dump();
  // Storing the new value as the cache spares the next getter a parse.
  result_ = std::move(map);
  parsedFrom_ = ExtraData;
  parsed_ = true;
}

}  // namespace vorelink::model::mField
