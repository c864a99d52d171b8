#pragma once
// Client of the KuaiShou open platform's HTTP API: OAuth with an authorisation code
// relayed by the publisher's cloud, access and refresh tokens, user info, video upload
// (whole or in fragments streamed from disk), publishing, and the account's videos.
//
// KSOpenAPI is a plain value; every call runs on the caller's thread. The application
// secret goes only to the two token endpoints, and neither it nor any token is logged.
#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloudApi/Request.h"
#include "global/Context.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "sErr/SErr.h"

namespace vorelink::media_release_open_api {

// Safety margin of every expiry check, in seconds.
inline constexpr std::int64_t kTokenMarginSeconds = 600;
// Files larger than this go up in fragments.
inline constexpr std::int64_t kWholeUploadMaxBytes = 10'485'759;
inline constexpr std::int64_t kDefaultFragmentBytes = 9'437'184;
// The largest video the platform accepts.
inline constexpr std::int64_t kMaxVideoBytes = 4LL << 30;
// Attempts per fragment before the upload fails.
inline constexpr int kFragmentAttempts = 3;

struct AccessToken_KS {
  std::string AccessToken;
  std::int64_t ExpiresIn = 0;
  std::int64_t ExpiresInUnix = 0;
  std::string RefreshToken;
  std::int64_t RefreshTokenExpiresIn = 0;
  std::int64_t RefreshTokenExpiresInUnix = 0;
  std::string OpenID;
  std::vector<std::string> Scopes;

  // A stored token (the "expires_in_unix" members are read as they are).
  static sErr::Result<AccessToken_KS> FromJson(const std::string& text);
  // A token answer of the platform: the expiry times are counted from `now`.
  static sErr::Result<AccessToken_KS> FromResponse(const std::string& body, std::int64_t now);
  // The stored form, keys in the documented order.
  std::string ToJson() const;

  bool Empty() const { return AccessToken.empty() && RefreshToken.empty(); }
  bool IsExpired(std::int64_t now) const;
  bool IsValid(std::int64_t now) const;
  bool IsRefreshExpired(std::int64_t now) const;
  bool IsRefreshValid(std::int64_t now) const;
  // The same against the clock; IsExpired also logs "AToken_KS 已过期.".
  bool IsExpired() const;
  bool IsValid() const;
  bool IsRefreshValid() const;
};

// The open platform's answer envelope {"result", "error_msg", ...}.
class KSOpenAPI_Resp : public cloudApi::RespInterface {
 public:
  std::int64_t Result = 0;
  std::string ErrorMsg;
  std::string Raw;

  sErr::Status ParseJson(const std::string& body) override;
  sErr::Status Error() override;
  std::int64_t GetCode() const override { return Result; }
  std::string GetMsg() const override { return {}; }
  std::string GetData() override { return Raw; }
  // The parsed body; an empty object when it is not JSON.
  nlohmann::json Json() const;
};

// The console label of "KuaiShou_OpenAPI" accounts.
inline constexpr const char* kKuaiShouOpenAPILabel = "快手开放平台(视频)";
// True when both kuaishou.appId and kuaishou.appSecret are configured: only then can such
// an account be logged in, so only then is the type offered.
bool KuaiShouOpenAPIConfigured();

// True for the results that mean the platform no longer accepts the token.
bool IsTokenRejected(std::int64_t result);

struct KSVideoInfo {
  std::string PhotoID;
  std::string Caption;
  std::string Cover;
  std::string PlayUrl;
  std::int64_t CreateTime = 0;
  std::int64_t LikeCount = 0;
  std::int64_t CommentCount = 0;
  std::int64_t ViewCount = 0;
  bool Pending = false;

  static KSVideoInfo FromJson(const nlohmann::json& obj);
  nlohmann::json ToJson() const;
};

struct UploadTarget {
  std::string UploadToken;
  std::string Endpoint;
};

class KSOpenAPI {
 public:
  std::string AppID;
  std::string Secret;
  std::string RedirectUri;
  std::string ProxyUrl;
  // The open-platform origin; config::Endpoint("kuaishou.open") unless set.
  std::string Host;
  // Pause before a failed fragment is sent again (grows with each attempt).
  std::chrono::milliseconds FragmentRetryPause{2000};

  // AppID, Secret, RedirectUri and Host from the configuration.
  static KSOpenAPI FromConfig();

  static const std::vector<std::string>& GetScopes();
  static std::string GetScopeStr();
  std::string GetLoginQrUrl(const std::string& state) const;
  std::string GetLoginWebUrl(const std::string& state) const;

  // The code the cloud keeps for `state`; empty while the user has not authorised.
  sErr::Result<std::string> GetCodeByState(const std::string& state) const;
  // Polls until a code arrives; empty when `ctx` ends first. Request errors are ignored.
  std::string GetCodeByState_select(const std::string& state, std::chrono::milliseconds pause,
                                    const global::Context& ctx) const;

  sErr::Result<AccessToken_KS> GetAccessToken(const std::string& code) const;
  // Renews `token` in place; on failure `token` is left as it was. Only the platform's
  // refusal of the refresh token (IsTokenRejected) is joined with ErrLoginInvalid; any
  // other failure (unreachable, busy, rate-limited, 5xx, an unreadable answer) is not.
  sErr::Status RefreshAccessToken(AccessToken_KS& token) const;
  sErr::Status CheckAccessToken_Refresh(AccessToken_KS& token) const;

  sErr::Result<media_release_comm::UserFields> GetUserInfo(const AccessToken_KS& token) const;
  sErr::Result<std::string> GetUserPhone(const AccessToken_KS& token) const;

  sErr::Result<UploadTarget> StartUpload(const AccessToken_KS& token) const;
  // The whole of `reader` in one body; the upload token.
  sErr::Result<std::string> UploadVideo(const AccessToken_KS& token, std::istream& reader) const;
  // Fragments of `fragmentSize` bytes (0: the default), each read from `reader` when it is
  // sent and retried before the upload fails; the reader must be seekable for a retry.
  sErr::Result<std::string> UploadVideo_Chunk(const AccessToken_KS& token, std::istream& reader,
                                              std::int64_t fragmentSize) const;
  // Uploads file.Path and publishes it; sets file.PublishID.
  sErr::Status PublishVideo(const AccessToken_KS& token, media_release_comm::ReleaseFile& file) const;

  sErr::Result<KSVideoInfo> PhotoInfo(const AccessToken_KS& token, const std::string& photoID) const;
  sErr::Result<std::vector<KSVideoInfo>> PhotoInfoList(const AccessToken_KS& token, const std::string& cursor,
                                                       int count) const;
  sErr::Status PhotoDelete(const AccessToken_KS& token, const std::string& photoID) const;

  // The caption of an item: its title, then " #tag" for each tag.
  static std::string BuildCaption(const media_release_comm::ReleaseFile& file);

 private:
  cloudApi::Request OpenRequest(const std::string& path) const;
  // https:// is added to an endpoint without a scheme.
  static std::string UploadUrl(const std::string& endpoint);
  sErr::Status PostFragment(const UploadTarget& target, std::int64_t id, std::string bytes) const;
};

}  // namespace vorelink::media_release_open_api
