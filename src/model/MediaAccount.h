#pragma once
// An account on one content platform (table "media_account").
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "model/ChromeData.h"
#include "model/Proxy.h"
#include "model/User.h"
#include "model/mField/Fields.h"
#include "orm/Schema.h"

namespace vorelink::model {

// Progress of clearing an account's published works; kept in the account's extra data
// under "MediaPhotoClearInfoKey". JSON keys are the field names.
struct MediaPhotoClearInfo {
  std::uint8_t Status = 0;  // 0 idle, 1 clearing
  std::string StatusDesc;   // filled on every read
  int Count = 0;
  std::string Err;

  bool IsIng() const { return Status == 1; }
  void Reset() {
    Status = 0;
    Count = 0;
    Err.clear();
  }
};
void to_json(nlohmann::json& j, const MediaPhotoClearInfo& v);
void from_json(const nlohmann::json& j, MediaPhotoClearInfo& v);

inline constexpr std::string_view kMediaPhotoClearInfoKey = "MediaPhotoClearInfoKey";
inline constexpr std::string_view kMediaTypeKSOpenAPI = "KuaiShou_OpenAPI";

// The platform registry lives above this layer; it installs the display-name lookup used
// by the show map ("" when unknown or not installed).
void SetMediaTypeDescLookup(std::function<std::string(std::string_view mediaType)> lookup);
std::string MediaTypeDesc(std::string_view mediaType);

struct MediaAccount : mField::FieldsPk, mField::FieldsExtendsJsonType, mField::FieldsTimeUnixModel {
  std::string UniqueID;
  std::uint64_t ChromeDataID = 0;
  std::uint64_t UserID = 0;
  std::string UserUniqueID;
  int FansCount = 0;
  std::string MediaType;
  std::string MediaUniqueID;
  std::string MediaNickName;
  std::string MediaAvatar;
  std::int64_t LastLoginAt = 0;
  std::uint8_t SyncStatus = 0;  // 1 copied to the cloud
  std::string Remark;
  std::uint64_t ProxyID = 0;

  // Relations: not stored, loaded on request.
  model::ChromeData ChromeData;
  model::User User;
  model::Proxy Proxy;

  static constexpr std::string_view TableName() { return "media_account"; }
  static const orm::TableSchema<MediaAccount>& Schema();
  nlohmann::ordered_json ShowMap() const;

  // "http://127.0.0.1:<LocalPort>" when the loaded proxy has an id and can be used, else "".
  std::string GetProxyUrl() const;

  // Copies the platform identity when it carries a unique id. F is the platform's
  // UserFields (UniqueID, NickName, Avatar, FansCount).
  template <class F>
  void SetBaseMediaInfo(const F& fields) {
    if (fields.UniqueID.empty()) return;
    MediaUniqueID = fields.UniqueID;
    MediaNickName = fields.NickName;
    MediaAvatar = fields.Avatar;
    FansCount = static_cast<int>(fields.FansCount);
  }

  MediaPhotoClearInfo GetMediaPhotoClearInfo() const;
  void SetMediaPhotoClearInfo(const MediaPhotoClearInfo& info);

  // Takes the identity fields of an account record received from the cloud.
  void RemoteToLocal(const MediaAccount& remote);
};

}  // namespace vorelink::model
