#pragma once
// An upstream proxy (table "proxy"). Whether a proxy is online depends on the forwarder
// registry, which lives above this layer: it installs its operations with
// SetProxyOperations(); until then a proxy is never online.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/mField/Fields.h"
#include "orm/Schema.h"

namespace vorelink::model {

struct Proxy : mField::FieldsPk, mField::FieldsTimeUnixModel {
  std::uint64_t UserID = 0;
  std::string Addr;
  int Port = 0;
  std::uint8_t PType = 1;  // 1 http, 2 socket
  int LocalPort = 0;
  std::string Username;
  std::string Password;
  std::string Err;
  std::uint8_t AutoEnable = 1;
  std::string Remark;
  std::int64_t ExpiredAt = 0;

  static constexpr std::string_view TableName() { return "proxy"; }
  static const orm::TableSchema<Proxy>& Schema();

  bool IsExpired() const;  // ExpiredAt != 0 and now >= ExpiredAt
  bool IsAutoEnable() const { return AutoEnable == 1; }
  bool IsPTypeHttp() const { return PType == 1; }
  bool IsPTypeSocket() const { return PType == 2; }
  bool IsOnline() const;  // through the installed operations
  bool CanUse() const;    // ID != 0, not expired, online
  // "http://127.0.0.1:<LocalPort>"
  std::string GetProxyUrl_Local() const;
  // The console's view; the installed operations provide it (the forwarder layer knows
  // the online state); without them a basic view of the stored fields.
  nlohmann::ordered_json ShowMap() const;
};

struct ProxyOperations {
  std::function<bool(const Proxy&)> isOnline;
  std::function<nlohmann::ordered_json(const Proxy&)> showMap;
};
void SetProxyOperations(ProxyOperations ops);

}  // namespace vorelink::model
