/*
 * Maps a platform account to its table, its console JSON and its extra data. The clearing progress
 * travels through to_json and from_json into one extra-data key, and its description is derived
 * from the status again on each read through the account. The display name of a platform comes
 * from a lookup function installed at run time and guarded by a mutex. ShowMap() draws these parts
 * together, and needs the proxy relation loaded beforehand if the proxy is to appear.
 */
#include "model/MediaAccount.h"

#include <fmt/format.h>

#include <mutex>

#include "global/TimeFormat.h"
#include "model/Labels.h"
#include "model/mField/SchemaParts.h"

namespace vorelink::model {

using orm::IntCol;
using orm::TextCol;

void to_json(nlohmann::json& j, const MediaPhotoClearInfo& v) {
  j = nlohmann::json{{"Status", v.Status}, {"StatusDesc", v.StatusDesc}, {"Count", v.Count}, {"Err", v.Err}};
}

void from_json(const nlohmann::json& j, MediaPhotoClearInfo& v) {
  // Anything but an object leaves the target untouched, so a default-constructed value keeps its
  // defaults.
  if (!j.is_object()) return;
  auto num = [&](const char* key) -> std::int64_t {
    auto it = j.find(key);
    // A missing key or one of the wrong type falls back to 0, because get() would throw on a type
    // mismatch. The text reader below does the same with an empty string.
    return it != j.end() && it->is_number() ? it->get<std::int64_t>() : 0;
  };
  auto text = [&](const char* key) -> std::string {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  v.Status = static_cast<std::uint8_t>(num("Status"));
  v.StatusDesc = text("StatusDesc");
  v.Count = static_cast<int>(num("Count"));
  v.Err = text("Err");
}

namespace {
// Guards gLookup, which may be replaced by one thread while another is reading it.
std::mutex gLookupMutex;
std::function<std::string(std::string_view)> gLookup;
}  // namespace

void SetMediaTypeDescLookup(std::function<std::string(std::string_view)> lookup) {
  std::lock_guard lock(gLookupMutex);
  gLookup = std::move(lookup);
}

std::string MediaTypeDesc(std::string_view mediaType) {
  std::function<std::string(std::string_view)> lookup;
  {
    std::lock_guard lock(gLookupMutex);
    // The function is copied under the lock and called after the lock is released. A lookup that
    // itself calls SetMediaTypeDescLookup() therefore cannot deadlock on this non-recursive mutex.
    lookup = gLookup;
  }
  // Calling an empty std::function throws, so the check covers the time before a lookup is
  // installed.
  return lookup ? lookup(mediaType) : std::string();
}

const orm::TableSchema<MediaAccount>& MediaAccount::Schema() {
  static const orm::TableSchema<MediaAccount> schema = [] {
    orm::TableSchema<MediaAccount> s;
    s.info.name = "media_account";
    mField::AddPk(s);
    s.Add("UniqueID", &MediaAccount::UniqueID, TextCol("unique_id").Size(100).Comment("唯一ID，一般保存为云端的id"))
        .Add("ChromeDataID", &MediaAccount::ChromeDataID, IntCol("chrome_data_id").Default("0").Comment("浏览器数据ID"))
        .Add("UserID", &MediaAccount::UserID, IntCol("user_id").NotNull())
        .Add("UserUniqueID", &MediaAccount::UserUniqueID, TextCol("user_unique_id").NotNull())
        .Add("FansCount", &MediaAccount::FansCount, IntCol("fans_count").Default("0").Comment("粉丝数"))
        .Add("MediaType", &MediaAccount::MediaType,
             TextCol("media_type").Size(100).NotNull().Comment("保存每个平台的MediaReleasePlatform.GetMediaType()"))
        .Add("MediaUniqueID", &MediaAccount::MediaUniqueID,
             TextCol("media_unique_id").Size(100).NotNull().Comment("媒体唯一ID"))
        .Add("MediaNickName", &MediaAccount::MediaNickName,
             TextCol("media_nick_name").Size(100).NotNull().Comment("媒体昵称"))
        .Add("MediaAvatar", &MediaAccount::MediaAvatar, TextCol("media_avatar").Size(100).NotNull().Comment("媒体头像"))
        .Add("LastLoginAt", &MediaAccount::LastLoginAt, IntCol("last_login_at").Default("0").Comment("上次登录时间"))
        .Add("SyncStatus", &MediaAccount::SyncStatus,
             IntCol("sync_status").Default("0").Comment("同步状态-即同步到线上的状态，1已同步 0未同步"))
        .Add("Remark", &MediaAccount::Remark, TextCol("remark").Default("''").Comment("备注"))
        .Add("ProxyID", &MediaAccount::ProxyID, IntCol("proxy_id").Default("0").Comment("绑定代理id"))
        .AddIndex("idx_media_account_unique_id", {"unique_id"}, true)
        .AddIndex("idx_media_chrome_data_id", {"chrome_data_id"})
        .AddIndex("idx_media_account_user_id", {"user_id", "media_type", "media_unique_id"}, true)
        .AddIndex("idx_media_account_user_unique_id", {"user_unique_id"})
        .AddIndex("idx_media_account_proxy_id", {"proxy_id"});
    // The extra data added here is where the clearing progress is kept, so that progress has no
    // column of its own above.
    mField::AddExtraData(s);
    mField::AddTimes(s);
    return s;
  }();
  return schema;
}

std::string MediaAccount::GetProxyUrl() const {
  // This tests the loaded Proxy relation, not ProxyID. An account with a ProxyID whose relation
  // was not loaded gets an empty URL.
  if (Proxy.ID != 0 && Proxy.CanUse()) return fmt::format("http://127.0.0.1:{}", Proxy.LocalPort);
  return {};
}

MediaPhotoClearInfo MediaAccount::GetMediaPhotoClearInfo() const {
  MediaPhotoClearInfo info;
  auto v = GetExtendsJson(kMediaPhotoClearInfoKey);
  if (v.is_object()) info = v.get<MediaPhotoClearInfo>();
  // The stored text is overwritten with the label for the current Status, so 1 always reads as 清理中
  // whatever was saved with it. A status without a label gives an empty text.
  info.StatusDesc = Label(MediaPhotoClear_StatusMap, info.Status);
  return info;
}

void MediaAccount::SetMediaPhotoClearInfo(const MediaPhotoClearInfo& info) {
  SetExtendsJson(std::string(kMediaPhotoClearInfoKey), nlohmann::json(info));
}

void MediaAccount::RemoteToLocal(const MediaAccount& remote) {
  // Only identity and sync state are taken over. The local ID, UserID, ChromeDataID, ProxyID,
  // Remark, FansCount and LastLoginAt keep their values, since they are not assigned here.
  UniqueID = remote.UniqueID;
  MediaType = remote.MediaType;
  MediaUniqueID = remote.MediaUniqueID;
  MediaNickName = remote.MediaNickName;
  MediaAvatar = remote.MediaAvatar;
  SyncStatus = remote.SyncStatus;
}

nlohmann::ordered_json MediaAccount::ShowMap() const {
  // Builds a one-line variant of the remark without carriage returns, line feeds and backspaces.
  // It is sent as "_Remark" next to the unchanged "Remark", so "a\nb" becomes "ab" there.
  std::string scriptRemark;
  for (char c : Remark) {
    if (c != '\r' && c != '\n' && c != '\b') scriptRemark += c;
  }
  nlohmann::ordered_json m;
  m["ID"] = ID;
  m["UniqueID"] = UniqueID;
  m["UserID"] = UserID;
  m["UserUniqueID"] = UserUniqueID;
  m["MediaType"] = MediaType;
  m["MediaTypeDesc"] = MediaTypeDesc(MediaType);
  m["MediaNickName"] = MediaNickName;
  m["MediaAvatar"] = MediaAvatar;
  m["MediaUniqueID"] = MediaUniqueID;
  m["ChromeDataID"] = ChromeDataID;
  m["FansCount"] = FansCount;
  m["Remark"] = Remark;
  m["_Remark"] = scriptRemark;
  m["ProxyID"] = ProxyID;
  m["MediaType_KSOpenAPI"] = MediaType == kMediaTypeKSOpenAPI;
  m["LastLoginAt"] = global::FormatDateTimeOrEmpty(LastLoginAt);
  m["CreatedAt"] = global::FormatDateTime(CreatedAt);
  m["UpdatedAt"] = global::FormatDateTime(UpdatedAt);
  m["MediaPhotoClearInfo"] = nlohmann::json(GetMediaPhotoClearInfo());
  // The key is missing altogether when no proxy is loaded, so readers of the JSON must not expect
  // it.
  if (Proxy.ID != 0) m["Proxy"] = Proxy.ShowMap();
  return m;
}

}  // namespace vorelink::model
