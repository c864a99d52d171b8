/*
 * Talks to the Kuaishou open platform: builds login addresses, trades a login code for a token
 * pair, renews that pair, and uploads, publishes, lists and deletes videos. Requests to the
 * platform's API host start from OpenRequest, and a KSOpenAPI_Resp takes the answer. The methods
 * that take a const token refuse an expired one instead of renewing it, so
 * CheckAccessToken_Refresh has to run first, and the caller keeps the renewed token. A publish
 * asks for an upload target, sends the file whole or in fragments, and then publishes it by the
 * same upload token.
 */
#include "media_release/media_release_open_api/KSOpenAPI.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "cloudApi/CloudApiComm.h"
#include "cloudApi/KuaiShouCloudApi.h"
#include "config/Config.h"
#include "global/BoundedJson.h"
#include "logs/Logs.h"
#include "global/Strings.h"

namespace vorelink::media_release_open_api {

namespace mrc = media_release_comm;
using nlohmann::json;
using sErr::Fail;
using sErr::Ok;
using sErr::Result;
using sErr::SErr;
using sErr::Status;

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Puts a message about the failed step in front of its cause. The cause is joined, not flattened
// to text, so that a test with sErr::Is can still look for it.
SErr Step(std::string message, const SErr& err) { return sErr::Join(sErr::New(std::move(message)), err); }

using global::TrimRightSlash;

// Text that is not a JSON object becomes an empty object, so callers can look up fields without
// checking the kind first.
json ParseObject(const std::string& text) {
  auto parsed = global::ParseBoundedJson(text);
  return parsed.is_object() ? parsed : json::object();
}

// Accepts a flag sent as a boolean or as a number, where anything but 0 is true. A missing field
// or another kind, such as the text "true", reads as false.
bool JsonBool(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

std::vector<std::string> JsonTexts(const json& obj, const char* name) {
  std::vector<std::string> out;
  auto it = obj.find(name);
  if (it == obj.end()) return out;
  if (it->is_array()) {
    for (const auto& v : *it) {
      // Entries that are not text are dropped without an error.
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
  } else if (it->is_string()) {
    // Some answers carry the scopes as one comma-separated text.
    std::string all = it->get<std::string>();
    std::size_t start = 0;
    // Empty parts are skipped, so "a,,b" gives "a" and "b". A trailing comma leaves start equal to
    // the size; the search then finds nothing, the empty part is skipped and the loop ends.
    while (start <= all.size()) {
      auto comma = all.find(',', start);
      auto part = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!part.empty()) out.push_back(part);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

// Reads the field names that ToJson writes, so stored tokens and platform answers share this path.
// Both the access and the refresh token must be present; the expiry times are not judged here.
Result<AccessToken_KS> TokenFromObject(const json& obj) {
  AccessToken_KS t;
  t.AccessToken = cloudApi::JsonText(obj, "access_token");
  t.ExpiresIn = cloudApi::JsonInt(obj, "expires_in");
  t.ExpiresInUnix = cloudApi::JsonInt(obj, "expires_in_unix");
  t.RefreshToken = cloudApi::JsonText(obj, "refresh_token");
  t.RefreshTokenExpiresIn = cloudApi::JsonInt(obj, "refresh_token_expires_in");
  t.RefreshTokenExpiresInUnix = cloudApi::JsonInt(obj, "refresh_token_expires_in_unix");
  t.OpenID = cloudApi::JsonText(obj, "open_id");
  t.Scopes = JsonTexts(obj, "scopes");
  if (t.AccessToken.empty()) return Fail(std::string("invalid access token."));
  if (t.RefreshToken.empty()) return Fail(std::string("invalid access refresh token."));
  return t;
}

// Bytes of one fragment: as many as the reader gives, up to `size`.
Result<std::string> ReadFragment(std::istream& reader, std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  reader.read(bytes.data(), size);
  // Only a real I/O failure is an error. Reaching the end of the file early also sets the stream's
  // fail flag, but that is the normal short last fragment.
  if (reader.bad()) return Fail(std::string("读取文件出错:") + "read failed");
  // Cuts the buffer to what was really read; the rest would be sent as zero bytes. At the end of
  // the file the result is an empty string.
  bytes.resize(static_cast<std::size_t>(reader.gcount()));
  return bytes;
}

}  // namespace

// ---- tokens ----

Result<AccessToken_KS> AccessToken_KS::FromJson(const std::string& text) {
  auto parsed = global::ParseBoundedJson(text);
  if (!parsed.is_object()) return Fail(std::string("invalid access token."));
  // The absolute expiry times are taken as stored. Recomputing them from the lifetimes would make
  // an old token look new at each load.
  return TokenFromObject(parsed);
}

// The platform's lifetimes count from the answer, so they are turned into absolute times here:
// with now 1000 and a lifetime of 3600 the token ends at 4600. These sums replace any absolute
// times read from the body.
Result<AccessToken_KS> AccessToken_KS::FromResponse(const std::string& body, std::int64_t now) {
  auto token = TokenFromObject(ParseObject(body));
  if (!token) return token;
  token->ExpiresInUnix = now + token->ExpiresIn;
  token->RefreshTokenExpiresInUnix = now + token->RefreshTokenExpiresIn;
  return token;
}

std::string AccessToken_KS::ToJson() const {
  // The ordered variant writes the keys in the order they are set below. Renaming one would make
  // TokenFromObject miss it in tokens already stored.
  nlohmann::ordered_json out;
  out["access_token"] = AccessToken;
  out["expires_in"] = ExpiresIn;
  out["expires_in_unix"] = ExpiresInUnix;
  out["refresh_token"] = RefreshToken;
  out["refresh_token_expires_in"] = RefreshTokenExpiresIn;
  out["refresh_token_expires_in_unix"] = RefreshTokenExpiresInUnix;
  out["open_id"] = OpenID;
  out["scopes"] = Scopes;
  return out.dump();
}

// The token counts as expired a margin before its real end, so that it does not run out during a
// request. The boundary itself is expired: with an end of 5000 and a margin of, say, 60, it is
// valid at 4939 and not at 4940.
bool AccessToken_KS::IsExpired(std::int64_t now) const { return now >= ExpiresInUnix - kTokenMarginSeconds; }
bool AccessToken_KS::IsValid(std::int64_t now) const { return !AccessToken.empty() && !IsExpired(now); }
// The refresh token has its own end but keeps the same margin.
bool AccessToken_KS::IsRefreshExpired(std::int64_t now) const {
  return now >= RefreshTokenExpiresInUnix - kTokenMarginSeconds;
}
bool AccessToken_KS::IsRefreshValid(std::int64_t now) const { return !RefreshToken.empty() && !IsRefreshExpired(now); }

// Uses the current clock and, unlike the overload that takes a time, logs a line when the token
// has expired.
bool AccessToken_KS::IsExpired() const {
  bool expired = IsExpired(Now());
  if (expired) logs::PrintlnInfo("AToken_KS 已过期.");
  return expired;
}
// The empty check comes first, so an account without a token does not log an expiry.
bool AccessToken_KS::IsValid() const { return !AccessToken.empty() && !IsExpired(); }
bool AccessToken_KS::IsRefreshValid() const { return IsRefreshValid(Now()); }

// ---- envelope ----

bool KuaiShouOpenAPIConfigured() {
  // Both values are needed: the id goes into the login address, and the secret is sent when the
  // code is traded and when the token is renewed.
  return !config::Key("kuaishou.appId").empty() && !config::Key("kuaishou.appSecret").empty();
}

// Both ends belong to the range, so it covers four codes. Error() treats them as a lost login,
// which also stops the fragment retries in UploadVideo_Chunk.
bool IsTokenRejected(std::int64_t result) { return result >= 100200108 && result <= 100200111; }

Status KSOpenAPI_Resp::ParseJson(const std::string& body) {
  // The body is kept as received because the envelope reads just two fields; FromResponse and
  // Json() parse the rest from it later.
  Raw = body;
  auto obj = ParseObject(body);
  Result = cloudApi::JsonInt(obj, "result");
  ErrorMsg = cloudApi::JsonText(obj, "error_msg");
  return Ok();
}

Status KSOpenAPI_Resp::Error() {
  // Success is exactly 1 here, not 0 as in many other interfaces.
  if (Result == 1) return Ok();
  SErr err = sErr::NewFmt("msg:{}, code:{}", ErrorMsg, Result);
  // Joined so that callers can tell a rejected token, which needs a new login, from other
  // failures, after which the session is kept.
  if (IsTokenRejected(Result)) err = sErr::Join(err, mrc::ErrLoginInvalid);
  return Fail(err);
}

// Parses the body again on each call, so callers that need several fields keep the result in a
// variable.
json KSOpenAPI_Resp::Json() const { return ParseObject(Raw); }

// ---- videos ----

KSVideoInfo KSVideoInfo::FromJson(const json& obj) {
  KSVideoInfo v;
  // Anything but an object gives a video with default fields instead of an error.
  if (!obj.is_object()) return v;
  v.PhotoID = cloudApi::JsonText(obj, "photo_id");
  v.Caption = cloudApi::JsonText(obj, "caption");
  v.Cover = cloudApi::JsonText(obj, "cover");
  v.PlayUrl = cloudApi::JsonText(obj, "play_url");
  v.CreateTime = cloudApi::JsonInt(obj, "create_time");
  v.LikeCount = cloudApi::JsonInt(obj, "like_count");
  v.CommentCount = cloudApi::JsonInt(obj, "comment_count");
  v.ViewCount = cloudApi::JsonInt(obj, "view_count");
  v.Pending = JsonBool(obj, "pending");
  return v;
}

json KSVideoInfo::ToJson() const {
  nlohmann::ordered_json out;
  out["photo_id"] = PhotoID;
  out["caption"] = Caption;
  out["cover"] = Cover;
  out["play_url"] = PlayUrl;
  out["create_time"] = CreateTime;
  out["like_count"] = LikeCount;
  out["comment_count"] = CommentCount;
  out["view_count"] = ViewCount;
  out["pending"] = Pending;
  // The text round trip turns the ordered object into the plain json of the return type, which
  // keeps its keys sorted.
  return json::parse(out.dump());
}

// ---- client ----

KSOpenAPI KSOpenAPI::FromConfig() {
  KSOpenAPI api;
  api.AppID = config::Key("kuaishou.appId");
  api.Secret = config::Key("kuaishou.appSecret");
  // The login page returns to the cloud service and not to this program, which is why the code has
  // to be fetched with GetCodeByState. Trimming the slash avoids a double one before the path.
  api.RedirectUri = TrimRightSlash(config::Endpoint("cloud")) + "/kuaishou-login";
  api.Host = TrimRightSlash(config::Endpoint("kuaishou.open"));
  return api;
}

const std::vector<std::string>& KSOpenAPI::GetScopes() {
  static const std::vector<std::string> scopes = {"user_info", "user_base", "user_video_info", "user_video_publish",
                                                  "user_video_delete"};
  return scopes;
}

std::string KSOpenAPI::GetScopeStr() {
  std::string out;
  // The comma goes in front of every scope but the first, giving "user_info,user_base," and so on
  // without a trailing comma.
  for (const auto& s : GetScopes()) out += (out.empty() ? "" : ",") + s;
  return out;
}

// The caller chooses `state` and must pass the same text to GetCodeByState later, as it is what
// links the login to its code. Values are escaped because the redirect address and the commas of
// the scopes would otherwise be open to misreading within the query.
std::string KSOpenAPI::GetLoginQrUrl(const std::string& state) const {
  // An object not made by FromConfig may have no host; the configured endpoint then stands in.
  std::string host = Host.empty() ? TrimRightSlash(config::Endpoint("kuaishou.open")) : Host;
  return host + fmt::format("/oauth2/connect?app_id={}&scope={}&response_type=code&redirect_uri={}&state={}",
                            cloudApi::QueryEscape(AppID), cloudApi::QueryEscape(GetScopeStr()),
                            cloudApi::QueryEscape(RedirectUri), cloudApi::QueryEscape(state));
}

// Differs from GetLoginQrUrl in the authorize path and the added ua=pc.
std::string KSOpenAPI::GetLoginWebUrl(const std::string& state) const {
  std::string host = Host.empty() ? TrimRightSlash(config::Endpoint("kuaishou.open")) : Host;
  return host + fmt::format("/oauth2/authorize?app_id={}&scope={}&response_type=code&ua=pc&redirect_uri={}&state={}",
                            cloudApi::QueryEscape(AppID), cloudApi::QueryEscape(GetScopeStr()),
                            cloudApi::QueryEscape(RedirectUri), cloudApi::QueryEscape(state));
}

Result<std::string> KSOpenAPI::GetCodeByState(const std::string& state) const {
  return cloudApi::KuaiShouCloudApi().GetCodeByState(state);
}

// Asks again after each pause until a code arrives or the context ends. An empty result therefore
// means that the wait was ended, not that the platform refused the login.
std::string KSOpenAPI::GetCodeByState_select(const std::string& state, std::chrono::milliseconds pause,
                                             const global::Context& ctx) const {
  while (!ctx.Done()) {
    // A failed request and an empty code are treated alike, as "not yet", so a short network
    // failure does not end the login.
    if (auto code = GetCodeByState(state); code && !code->empty()) return *code;
    if (!ctx.Sleep(pause)) break;
  }
  return {};
}

cloudApi::Request KSOpenAPI::OpenRequest(const std::string& path) const {
  cloudApi::Request req;
  req.Host = Host.empty() ? TrimRightSlash(config::Endpoint("kuaishou.open")) : Host;
  // GET is the default; callers that change something on the platform switch the method to POST
  // afterwards.
  req.SetPath(path).SetMethod("GET").SetProxyUrl(ProxyUrl);
  return req;
}

Result<AccessToken_KS> KSOpenAPI::GetAccessToken(const std::string& code) const {
  auto req = OpenRequest("oauth2/access_token");
  req.AddQuery("grant_type", "authorization_code");
  req.AddQuery("app_id", AppID);
  req.AddQuery("app_secret", Secret);
  req.AddQuery("code", code);
  KSOpenAPI_Resp resp;
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(st.error());
  // The clock is read after the answer has arrived, so the computed expiry may lie slightly late;
  // the margin in IsExpired absorbs such small differences.
  return AccessToken_KS::FromResponse(resp.Raw, Now());
}

Status KSOpenAPI::RefreshAccessToken(AccessToken_KS& token) const {
  auto req = OpenRequest("oauth2/refresh_token");
  req.AddQuery("grant_type", "refresh_token");
  req.AddQuery("app_id", AppID);
  req.AddQuery("app_secret", Secret);
  req.AddQuery("refresh_token", token.RefreshToken);
  KSOpenAPI_Resp resp;
  // Only a refusal of the refresh token itself (the envelope marks those results) ends the
  // login. A busy platform, a rate limit or a 5xx answers with a "result" too, yet the
  // token may still be good: the caller must keep the session, the only copy of it.
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(st.error());
  auto renewed = AccessToken_KS::FromResponse(resp.Raw, Now());
  if (!renewed) return Fail(renewed.error());
  // A renewal answer may leave out the user's id; blanking it would lose the account's
  // unique id.
  if (renewed->OpenID.empty()) renewed->OpenID = token.OpenID;
  // The caller's token is replaced only once the new pair has been checked. Each earlier return
  // leaves the old pair as it was, so a failed renewal can be tried again.
  token = std::move(*renewed);
  return Ok();
}

// Leaves a valid token alone and otherwise renews it in place. Nothing is stored here: after a
// success the caller must save the token, since it may have changed.
Status KSOpenAPI::CheckAccessToken_Refresh(AccessToken_KS& token) const {
  // A missing access token is not fatal by itself, as a valid refresh token can still produce one.
  if (!token.AccessToken.empty() && !token.IsExpired()) return Ok();
  logs::PrintlnInfo("refresh token .");
  if (!token.IsRefreshValid()) {
    // Without a usable refresh token only a new login helps, so the error carries ErrLoginInvalid
    // and no request is sent.
    return Fail(Step("快手开放平台授权已过期，请重新登录该账户", mrc::ErrLoginInvalid));
  }
  if (auto st = RefreshAccessToken(token); !st) {
    logs::PrintErr("ks RefreshAccessToken err", st.error());
    // Passed on unchanged, so the caller can still tell a refused login from a passing failure.
    return st;
  }
  return Ok();
}

Result<mrc::UserFields> KSOpenAPI::GetUserInfo(const AccessToken_KS& token) const {
  // Checked locally first, so an expired token costs no request.
  if (!token.IsValid()) return Fail(mrc::ErrAccessTokenExpired);
  auto req = OpenRequest("openapi/user_info");
  req.AddQuery("app_id", AppID);
  req.AddQuery("access_token", token.AccessToken);
  KSOpenAPI_Resp resp;
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(st.error());
  // An answer without "user_info" falls back to an empty object, which the reads below can handle.
  auto info = resp.Json().value("user_info", json::object());
  mrc::UserFields fields;
  fields.NickName = cloudApi::JsonText(info, "name");
  fields.Avatar = cloudApi::JsonText(info, "head");
  // The id comes from the token, not from this answer. This is why RefreshAccessToken must not
  // lose it.
  fields.UniqueID = token.OpenID;
  fields.FansCount = 0;
  return fields;
}

Result<std::string> KSOpenAPI::GetUserPhone(const AccessToken_KS& token) const {
  if (!token.IsValid()) return Fail(mrc::ErrAccessTokenExpired);
  auto req = OpenRequest("openapi/user_phone");
  req.AddQuery("app_id", AppID);
  req.AddQuery("access_token", token.AccessToken);
  KSOpenAPI_Resp resp;
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(st.error());
  logs::PrintlnInfo("手机号码：", resp.Raw);
  return std::string();
}

// Opens one upload: the answer names the server that takes the bytes and the token that ties
// fragments, completion and publishing together.
Result<UploadTarget> KSOpenAPI::StartUpload(const AccessToken_KS& token) const {
  if (!token.IsValid()) return Fail(mrc::ErrAccessTokenExpired);
  auto req = OpenRequest("openapi/photo/start_upload");
  req.SetMethod("POST");
  req.AddQuery("access_token", token.AccessToken);
  req.AddQuery("app_id", AppID);
  KSOpenAPI_Resp resp;
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(st.error());
  auto obj = resp.Json();
  UploadTarget target{cloudApi::JsonText(obj, "upload_token"), cloudApi::JsonText(obj, "endpoint")};
  // Checked here because a missing value would otherwise surface only later, as a confusing
  // failure of the upload itself.
  if (target.UploadToken.empty() || target.Endpoint.empty()) {
    return Fail(std::string("start_upload: the answer has no upload_token or endpoint"));
  }
  return target;
}

std::string KSOpenAPI::UploadUrl(const std::string& endpoint) {
  // An endpoint may come with its scheme (a plain-HTTP one on loopback, for one).
  if (endpoint.find("://") != std::string::npos) return TrimRightSlash(endpoint);
  // A bare host name gets HTTPS.
  return "https://" + TrimRightSlash(endpoint);
}

// Holds the whole video in memory, so it suits small files; PublishVideo sends larger ones through
// UploadVideo_Chunk. The upload token it returns is what the publish request needs.
Result<std::string> KSOpenAPI::UploadVideo(const AccessToken_KS& token, std::istream& reader) const {
  auto target = StartUpload(token);
  if (!target) return Fail(target.error());
  std::string body((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  if (reader.bad()) return Fail(std::string("读取文件出错:") + "read failed");
  cloudApi::Request req;
  req.Host = UploadUrl(target->Endpoint);
  req.SetPath("api/upload").SetMethod("POST").SetProxyUrl(ProxyUrl);
  req.AddQuery("upload_token", target->UploadToken);
  req.AddHeader("Content-Type", "");
  req.SetBody(std::move(body));
  KSOpenAPI_Resp resp;
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(st.error());
  return target->UploadToken;
}

// Sends one fragment once; repeating it is up to UploadVideo_Chunk. The bytes are moved into the
// request, so a retry has to read them again.
Status KSOpenAPI::PostFragment(const UploadTarget& target, std::int64_t id, std::string bytes) const {
  cloudApi::Request req;
  req.Host = UploadUrl(target.Endpoint);
  req.SetPath("api/upload/fragment").SetMethod("POST").SetProxyUrl(ProxyUrl);
  req.AddQuery("fragment_id", std::to_string(id));
  req.AddQuery("upload_token", target.UploadToken);
  req.AddHeader("Content-Type", "");
  req.SetBody(std::move(bytes));
  KSOpenAPI_Resp resp;
  auto st = req.DoReq_Resp(resp);
  if (st) logs::PrintlnInfo("分段结果：", resp.Raw);
  return st;
}

// Sends the stream in numbered fragments, then tells the server how many there were. With 10 MB
// and fragments of 4 MB it sends 0, 1 and 2, the last one with 2 MB, and reports 3.
Result<std::string> KSOpenAPI::UploadVideo_Chunk(const AccessToken_KS& token, std::istream& reader,
                                                 std::int64_t fragmentSize) const {
  auto target = StartUpload(token);
  if (!target) return Fail(target.error());
  if (fragmentSize <= 0) fragmentSize = kDefaultFragmentBytes;

  std::int64_t id = 0;
  for (;; ++id) {
    // Remembered before the read so that a retry can return to the start of this fragment. It is
    // -1 when the stream cannot tell its position, and the retry loop is then skipped.
    std::streamoff offset = reader.tellg();
    auto bytes = ReadFragment(reader, fragmentSize);
    if (!bytes) return Fail(bytes.error());
    // Reached when the size is an exact multiple: 8 MB in fragments of 4 MB does not raise the end
    // flag on the second read, so a third read finds nothing. id is then 2, already the right
    // count.
    if (bytes->empty()) break;
    // Taken now because the next call moves the bytes away.
    std::size_t length = bytes->size();
    // Saved before any retry, because reader.clear() below wipes the flag.
    bool atEnd = reader.eof();
    Status sent = PostFragment(*target, id, std::move(*bytes));
    // A dropped connection or a busy node should not cost the whole video: send the same
    // fragment again, read afresh from disk so that only one fragment is ever in memory.
    for (int attempt = 1; !sent && attempt < kFragmentAttempts && offset >= 0; ++attempt) {
      // A rejected token would be rejected again, so repeating the fragment gains nothing.
      if (sErr::Is(sent.error(), mrc::ErrLoginInvalid)) break;
      logs::PrintlnWarning(fmt::format("分片上传视频第【{}】段失败，第{}次重试", id, attempt));
      // The pause grows with each attempt: once, then twice the base pause. If the program's
      // context ends meanwhile, the loop stops and the earlier failure is reported.
      if (!global::GetGlobalCtx().Sleep(FragmentRetryPause * attempt)) break;
      // The short read of a last fragment leaves the fail flag set, and seeking does nothing until
      // it is cleared.
      reader.clear();
      reader.seekg(offset);
      auto again = ReadFragment(reader, static_cast<std::int64_t>(length));
      if (!again) return Fail(again.error());
      // Fewer bytes than before mean the file has changed; sending them would mix two versions of
      // the video. `sent` still holds the failure, so the upload ends with an error.
      if (again->size() != length) break;
      sent = PostFragment(*target, id, std::move(*again));
    }
    if (!sent) return Fail(Step(fmt::format("分片上传视频第【{}】段失败;", id), sent.error()));
    if (atEnd) {
      // id is the index of the last fragment here, and the completion call needs the count, one
      // more.
      ++id;
      break;
    }
  }

  cloudApi::Request req;
  req.Host = UploadUrl(target->Endpoint);
  req.SetPath("api/upload/complete").SetMethod("POST").SetProxyUrl(ProxyUrl);
  // The server is given the number of fragments, not the last index.
  req.AddQuery("fragment_count", std::to_string(id));
  req.AddQuery("upload_token", target->UploadToken);
  req.AddHeader("Content-Type", "");
  KSOpenAPI_Resp resp;
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(Step("分片上传视频完成失败;", st.error()));
  logs::PrintlnInfo("分片上传完成，分片数：", id);
  return target->UploadToken;
}

// The title "Trip" with the tags "food" and "sea" gives "Trip #food #sea". The description is not
// used.
std::string KSOpenAPI::BuildCaption(const mrc::ReleaseFile& file) {
  std::string caption = file.Title;
  for (const auto& tag : file.Tags) caption += " #" + tag;
  return caption;
}

// Checks the file, uploads it, then publishes it under the returned upload token. `file` changes
// only at the very end, when PublishID is set; failures are reported through the result alone.
Status KSOpenAPI::PublishVideo(const AccessToken_KS& token, mrc::ReleaseFile& file) const {
  if (!token.IsValid()) return Fail(mrc::ErrAccessTokenExpired);
  std::error_code ec;
  auto size = std::filesystem::file_size(file.Path, ec);
  std::ifstream reader(file.Path, std::ios::binary);
  // The directory test is separate because on some systems a directory can be opened as a stream.
  if (ec || !reader || std::filesystem::is_directory(file.Path)) {
    return Fail(sErr::NewFmt("open {}: {}", file.Path, ec ? ec.message() : std::string("cannot read the file")));
  }
  // Refused before the upload starts, so that gigabytes are not sent in vain.
  if (static_cast<std::int64_t>(size) > kMaxVideoBytes) {
    return Fail(sErr::NewFmt("视频文件过大：{:.2f} GB，快手开放平台只接受 4 GB 以内的视频", size / double(1LL << 30)));
  }
  Result<std::string> uploadToken;
  // A file of exactly the limit is still sent whole.
  if (static_cast<std::int64_t>(size) > kWholeUploadMaxBytes) {
    logs::PrintlnInfo("文件分片上传...");
    uploadToken = UploadVideo_Chunk(token, reader, kDefaultFragmentBytes);
  } else {
    logs::PrintlnInfo("文件直传...");
    uploadToken = UploadVideo(token, reader);
  }
  if (!uploadToken) return Fail(uploadToken.error());

  // Built from a copy: a retried item must not carry its tags twice.
  std::vector<cloudApi::ReqBody> parts;
  parts.push_back({"caption", BuildCaption(file), false});
  // The field's name has no trailing blank: the platform ignores an unknown name, and
  // the goods would never be attached.
  parts.push_back({"merchant_product_id", file.Goods, false});
  if (!file.Cover.empty()) parts.push_back({"cover", file.Cover, true});
  // The two fields are sent as a pair; a category list of any other length sends neither.
  if (file.Category.size() == 2) {
    parts.push_back({"domain", file.Category[0], false});
    parts.push_back({"secondDomain", file.Category[1], false});
  }
  // With 0 the field is left out, which publishes at once.
  if (file.CrontabAt > 0) parts.push_back({"publishTime", std::to_string(file.CrontabAt), false});

  auto req = OpenRequest("openapi/photo/publish");
  req.SetMethod("POST");
  req.AddQuery("access_token", token.AccessToken);
  req.AddQuery("app_id", AppID);
  req.AddQuery("upload_token", *uploadToken);
  if (auto st = req.SetBodyByReqBody(parts); !st) return Fail(st.error());
  KSOpenAPI_Resp resp;
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(st.error());
  // The id is the handle that PhotoInfo and PhotoDelete take later.
  file.PublishID = cloudApi::JsonText(resp.Json().value("video_info", json::object()), "photo_id");
  return Ok();
}

Result<KSVideoInfo> KSOpenAPI::PhotoInfo(const AccessToken_KS& token, const std::string& photoID) const {
  if (!token.IsValid()) return Fail(mrc::ErrAccessTokenExpired);
  // An empty id is refused here, before any request is built.
  if (photoID.empty()) return Fail(std::string("作品ID不能为空"));
  auto req = OpenRequest("openapi/photo/info");
  req.AddQuery("access_token", token.AccessToken);
  req.AddQuery("app_id", AppID);
  req.AddQuery("photo_id", photoID);
  KSOpenAPI_Resp resp;
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(st.error());
  return KSVideoInfo::FromJson(resp.Json().value("video_info", json::object()));
}

Result<std::vector<KSVideoInfo>> KSOpenAPI::PhotoInfoList(const AccessToken_KS& token, const std::string& cursor,
                                                          int count) const {
  if (!token.IsValid()) return Fail(mrc::ErrAccessTokenExpired);
  auto req = OpenRequest("openapi/photo/list");
  req.AddQuery("access_token", token.AccessToken);
  req.AddQuery("app_id", AppID);
  // An empty cursor and a count of 0 or less are left out, so the platform's own defaults apply.
  if (!cursor.empty()) req.AddQuery("cursor", cursor);
  if (count > 0) req.AddQuery("count", std::to_string(count));
  KSOpenAPI_Resp resp;
  if (auto st = req.DoReq_Resp(resp); !st) return Fail(st.error());
  std::vector<KSVideoInfo> list;
  auto obj = resp.Json();
  // A missing or malformed "video_list" gives an empty list, not an error, so an empty result does
  // not prove that the account has no videos.
  if (auto it = obj.find("video_list"); it != obj.end() && it->is_array()) {
    for (const auto& v : *it) list.push_back(KSVideoInfo::FromJson(v));
  }
  return list;
}

Status KSOpenAPI::PhotoDelete(const AccessToken_KS& token, const std::string& photoID) const {
  if (!token.IsValid()) return Fail(mrc::ErrAccessTokenExpired);
  if (photoID.empty()) return Fail(std::string("作品ID不能为空"));
  auto req = OpenRequest("openapi/photo/delete");
  req.SetMethod("POST");
  req.AddQuery("access_token", token.AccessToken);
  req.AddQuery("app_id", AppID);
  req.AddQuery("photo_id", photoID);
  KSOpenAPI_Resp resp;
  // The status of the request is the whole result; nothing is read from the answer's body here.
  return req.DoReq_Resp(resp);
}

}  // namespace vorelink::media_release_open_api
