#pragma once
// Validation of input records with Chinese messages, and filling them from a request.
//
// C++ has no struct tags, so an input record (a "...Validator" form) says what its fields
// are once: it converts to and from JSON (nlohmann, keys = field names exactly as the
// pages post them) and lists its fields with their `label` and `validate` rules:
//
//   struct ProxyValidator {
//     std::string Addr; int Port = 0;
//     static const std::vector<global::FieldSpec>& ValidationFields() {
//       static const std::vector<global::FieldSpec> f = {{"Addr", "代理地址", "required,max=200"},
//                                                        {"Port", "代理端口", "required,min=1,max=65535"}};
//       return f;
//     }
//   };
//   NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ProxyValidator, Addr, Port)
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sErr/SErr.h"

namespace vorelink::global {

struct FieldSpec {
  std::string name;   // JSON key / form field name
  std::string label;  // shown in messages; the name when empty
  std::string rules;  // comma-separated: required, max=N, min=N, len=N, oneof=a b c
};

// Checks `values` (the record as JSON) field by field. On failure the message is, for each
// failed rule in field order, a blank followed by its Chinese message
// (" 代理地址为必填字段").
sErr::Status ValidateJson(const nlohmann::json& values, const std::vector<FieldSpec>& fields);

template <typename T>
sErr::Status ValidateV9Struct(const T& record) {
  return ValidateJson(nlohmann::json(record), T::ValidationFields());
}

// The part of an HTTP request that form decoding needs; the web layer fills it.
struct RequestView {
  std::string contentType;  // e.g. "application/x-www-form-urlencoded", "application/json"
  std::string body;
};

// Overwrites the members of `target` (a JSON object) that the body carries, converting
// each value to the type the member already has (form text "8080" into a number member).
// Members the body lacks and values that do not convert keep their current value.
void DecodeRequestInto(nlohmann::json& target, const RequestView& request);

template <typename T>
void ScanValidatorByRequestPost(const RequestView& request, T& record) {
  nlohmann::json values = record;
  DecodeRequestInto(values, request);
  try {
    record = values.get<T>();
  } catch (const nlohmann::json::exception&) {
    // Reading errors are ignored: unfilled fields keep their values.
  }
}

}  // namespace vorelink::global
