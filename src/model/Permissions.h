#pragma once
// Menu and permission tree generated from the routes (table "permissions").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/mField/Fields.h"
#include "orm/Schema.h"

namespace vorelink::model {

struct Permissions : mField::FieldsPk, mField::FieldsTimeUnixModel {
  std::uint64_t Pid = 0;   // parent id, 0 for a root
  std::uint8_t Level = 0;  // 0 folder, 1 menu, 2 button
  std::string Name;
  std::string Method;        // GET, POST, ...
  std::string Path;          // route path
  std::uint32_t Sort = 100;  // ascending
  std::string Ident;
  std::vector<Permissions> Children;  // not stored; loaded on request

  static constexpr std::string_view TableName() { return "permissions"; }
  static const orm::TableSchema<Permissions>& Schema();
  // Method@Path when both are set, else md5(hex) of "<Level>-<Name>".
  void GenerateIdent();
};

}  // namespace vorelink::model
