/*
 * Builds one HTTP request, sends it and judges the answer. The setters only store values;
 * DoReq_Resp then builds the URL, sends, parses the body and asks the response for its verdict,
 * stopping at the first failure, and DoReq wraps this for a plain Response. A request has either a
 * text body or multipart parts, so setting one drops the other. Time limits live in process-wide
 * atomics that are read at send time unless the request has its own.
 */
#include "cloudApi/Request.h"

#include "global/Query.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "cloudApi/Response.h"
#include "os/HttpClient.h"

namespace vorelink::cloudApi {

namespace {

// Atomics, because the limits can be changed while other threads are sending.
std::atomic<std::int64_t> defaultConnectMs{10'000};
std::atomic<std::int64_t> defaultTotalMs{120'000};
// An upload may take long on a slow line; what ends a dead one is the stall limit below.
std::atomic<std::int64_t> uploadConnectMs{10'000};
// 7,200,000 ms, which is two hours.
std::atomic<std::int64_t> uploadTotalMs{2 * 60 * 60 * 1000};
constexpr long kUploadStallSeconds = 120;
// 1,048,576 bytes. The comparison is strict, so a body of exactly this size still counts as a
// normal request.
constexpr std::size_t kUploadBodyThreshold = 1 << 20;

constexpr const char* kFormType = "application/x-www-form-urlencoded";
// Answers are small JSON texts; a peer that sends more is broken or hostile, and the body
// is held in memory whole.
constexpr std::size_t kMaxResponseBytes = 16u << 20;

// Takes an unsigned char because isalnum is undefined for negative values, which bytes above 0x7F
// would be as plain char.
bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

// Characters a path segment may carry as they are.
bool IsPathChar(unsigned char c) {
  // "%" is let through so that a segment escaped beforehand is not escaped twice: "a%20b" stays as
  // it is, and "a b" becomes "a%20b".
  return IsUnreserved(c) || std::strchr("!$&'()*+,;=:@%", c) != nullptr;
}

std::string EscapePathSegment(std::string_view segment) {
  std::string out;
  for (unsigned char c : segment) {
    if (IsPathChar(c)) {
      out += static_cast<char>(c);
    } else {
      // Works byte by byte, so a two-byte UTF-8 letter such as C3 A9 comes out as "%C3%A9".
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Values ParseQuery(std::string_view raw) {
  Values values;
  // The first value of a key wins.
  for (auto& [key, value] : global::ParseQueryPairs(raw)) values.emplace(std::move(key), std::move(value));
  return values;
}

// Path segments after removing empty and "." segments and resolving "..".
std::vector<std::string_view> CleanSegments(std::string_view path) {
  // The views point into the given path, so its text must outlive the result. "/v1//a/./b/../c"
  // gives v1, a, c.
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." with nothing before it is dropped, so a path cannot climb above the host's root.
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  return segments;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool IsContentType(std::string_view key) {
  constexpr std::string_view kName = "content-type";
  if (key.size() != kName.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != kName[i]) return false;
  }
  return true;
}

// The URL without its query, for error texts: queries may carry access tokens or secrets.
std::string UrlForMessage(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

Timeouts DefaultTimeouts() {
  return {std::chrono::milliseconds(defaultConnectMs.load()), std::chrono::milliseconds(defaultTotalMs.load())};
}
Timeouts UploadTimeouts() {
  return {std::chrono::milliseconds(uploadConnectMs.load()), std::chrono::milliseconds(uploadTotalMs.load())};
}
// Reaches every later send that has no limits of its own, including requests built before the
// call.
void SetDefaultTimeouts(Timeouts t) {
  defaultConnectMs = t.connect.count();
  defaultTotalMs = t.total.count();
}
void SetUploadTimeouts(Timeouts t) {
  uploadConnectMs = t.connect.count();
  uploadTotalMs = t.total.count();
}

std::string EncodeValues(const Values& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    if (!out.empty()) out += '&';
    // Both sides are escaped, so an "&" or "=" inside a value cannot start another pair.
    out += QueryEscape(key) + "=" + QueryEscape(value);
  }
  return out;
}

Request& Request::SetMethod(std::string method) {
  Method = std::move(method);
  return *this;
}
Request& Request::SetPath(std::string path) {
  Path = std::move(path);
  return *this;
}
Request& Request::SetUserToken(std::string token) {
  UserToken = std::move(token);
  return *this;
}
Request& Request::SetProxyUrl(std::string proxyUrl) {
  ProxyUrl = std::move(proxyUrl);
  return *this;
}
// Replaces the whole query, and nothing given clears it; AddQuery changes a single key and
// overwrites its earlier value.
Request& Request::SetQuery(std::optional<Values> query) {
  Query = query ? std::move(*query) : Values{};
  return *this;
}
Request& Request::AddQuery(const std::string& key, std::string value) {
  Query[key] = std::move(value);
  return *this;
}
Request& Request::SetHeader(std::optional<Values> header) {
  Header = header ? std::move(*header) : Values{};
  return *this;
}
Request& Request::AddHeader(const std::string& key, std::string value) {
  Header[key] = std::move(value);
  return *this;
}
Request& Request::SetBody(std::string body) {
  // The size has to be read before the move below leaves the text unspecified.
  isUpload_ = body.size() > kUploadBodyThreshold;
  body_ = std::move(body);
  multipart_.clear();
  return *this;
}
Request& Request::SetBodyByValues(const Values& values) { return SetBody(EncodeValues(values)); }

sErr::Status Request::SetBodyByReqBody(const std::vector<ReqBody>& parts) {
  // Parts are gathered aside, so a file that fails the checks leaves the request's earlier body as
  // it was.
  std::vector<Part> checked;
  bool hasFile = false;
  for (const auto& part : parts) {
    if (part.IsFile) {
      // Opened only to report an unreadable file early; the handle closes at the end of this block
      // and the part keeps just the path.
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(part.Value.c_str(), "rb"), &std::fclose);
      if (!file) {
        return sErr::Fail(fmt::format("open file {} {}: {}", part.Field, part.Value, std::strerror(errno)));
      }
      // Needs its own test, since opening a directory for reading can succeed on POSIX systems.
      if (std::filesystem::is_directory(part.Value)) {
        return sErr::Fail(fmt::format("open file {} {}: is a directory", part.Field, part.Value));
      }
      hasFile = true;
    }
    checked.push_back({part.Field, part.Value, part.IsFile});
  }
  multipart_ = std::move(checked);
  body_.reset();
  // Parts without a file keep the normal time limits, whatever their size.
  isUpload_ = hasFile;
  Header["Content-Type"] = "multipart/form-data";  // the client appends the boundary it chose
  return sErr::Ok();
}

Request& Request::SetTimeouts(Timeouts t) {
  timeouts_ = t;
  return *this;
}
Request& Request::SetContext(global::Context ctx) {
  ctx_ = std::move(ctx);
  return *this;
}

sErr::Result<std::string> Request::BuildReqUrl() const {
  auto schemeEnd = Host.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) {
    return sErr::Fail(fmt::format("DoReq: invalid host \"{}\": missing protocol scheme", Host));
  }
  std::string_view rest(Host);
  rest.remove_prefix(schemeEnd + 3);
  // The fragment goes first, so that a "/" or "?" inside it is not taken for the start of the path
  // or query.
  auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  // Either character ends the authority: "h?x=1" has a query but no path.
  auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  if (authority.empty()) return sErr::Fail(fmt::format("DoReq: invalid host \"{}\": missing host", Host));
  if (HasLineBreak(Host) || authority.find_first_of(" \t") != std::string_view::npos) {
    return sErr::Fail(fmt::format("DoReq: invalid host \"{}\"", Host));
  }
  std::string_view basePath, rawQuery;
  if (authorityEnd != std::string_view::npos) {
    std::string_view tail = rest.substr(authorityEnd);
    auto q = tail.find('?');
    basePath = tail.substr(0, q);
    if (q != std::string_view::npos) rawQuery = tail.substr(q + 1);
  }

  std::string url = Host.substr(0, schemeEnd + 3) + std::string(authority);
  std::string joined = std::string(basePath) + "/" + Path;
  auto segments = CleanSegments(joined);
  for (auto seg : segments) {
    url += '/';
    url += EscapePathSegment(seg);
  }
  // Cleaning loses a closing slash, so the one from Path is put back here. A URL without segments
  // gets "/" as its path.
  if (segments.empty() || (!Path.empty() && Path.back() == '/')) url += "/";

  if (!Query.empty()) {
    Values merged = ParseQuery(rawQuery);
    // Query wins over a key of the same name in Host. Without any Query the host's query is copied
    // as it stands, with no decoding and escaping again.
    for (const auto& [key, value] : Query) merged[key] = value;
    url += '?';
    url += EncodeValues(merged);
  } else if (!rawQuery.empty()) {
    url += "?" + std::string(rawQuery);
  }
  return url;
}

// A host that cannot be used gives empty text here; the reason is reported only when the request
// is sent.
std::string Request::GetReqUrl() const {
  auto url = BuildReqUrl();
  return url ? *url : std::string();
}

sErr::Result<Response> Request::DoReq() {
  Response response;
  if (auto s = DoReq_Resp(response); !s) return sErr::Fail(s.error());
  return response;
}

sErr::Status Request::DoReq_Resp(RespInterface& response) {
  auto url = BuildReqUrl();
  if (!url) return sErr::Fail(url.error());
  auto body = Send(*url);
  if (!body) return sErr::Fail(body.error());
  // Kept before parsing, so the raw text is stored even when it turns out to be unreadable.
  rawBody_ = std::move(*body);
  if (auto parsed = response.ParseJson(rawBody_); !parsed) {
    return sErr::Fail(fmt::format("DoReq: parseBody err {}, body:{}", parsed.error().Error(), rawBody_));
  }
  // Only this branch joins in ErrRespBusinessFail, which sets a refusal by the cloud apart from a
  // transport or parse failure.
  if (auto verdict = response.Error(); !verdict) return sErr::Fail(sErr::Join(verdict.error(), sErr::ErrRespBusinessFail));
  return sErr::Ok();
}

sErr::Result<std::string> Request::Send(const std::string& url) {
  std::string method = Method.empty() ? "GET" : Method;
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Header values reach the wire as they are: a line break would smuggle in headers.
  for (const auto& [key, value] : Header) {
    if (key.empty() || HasLineBreak(key) || HasLineBreak(value) || key.find(':') != std::string::npos) {
      return sErr::Fail(fmt::format("DoReq: invalid header field \"{}\"", key));
    }
  }
  // The token is not part of Header but travels as a header too, so it needs the same check.
  if (HasLineBreak(UserToken)) return sErr::Fail(std::string("DoReq: invalid value for header \"token\""));

  os::HttpRequest call;
  call.method = method;
  call.url = url;
  bool hasContentType = false;
  for (const auto& [key, value] : Header) hasContentType = hasContentType || IsContentType(key);
  // The form type is only a fallback: a Content-Type in any letter case replaces it, and an empty
  // one suppresses it.
  if (!hasContentType) call.headers.emplace_back("Content-Type", kFormType);
  for (const auto& [key, value] : Header) {
    // An empty Content-Type means none at all.
    if (IsContentType(key) && value.empty()) continue;
    call.headers.emplace_back(key, value);
  }
  if (!UserToken.empty()) call.headers.emplace_back("token", UserToken);
  for (const auto& part : multipart_) call.parts.push_back({part.field, part.value, part.isFile});
  if (body_) call.body = *body_;
  call.proxy = ProxyUrl;
  call.acceptCompressed = true;
  // The request's own limits come first, then the upload or normal ones. A 3 MiB body without
  // SetTimeouts gets the upload limits.
  Timeouts t = timeouts_ ? *timeouts_ : (isUpload_ ? UploadTimeouts() : DefaultTimeouts());
  call.connectTimeout = t.connect;
  call.totalTimeout = t.total;
  // An upload may take long on a slow line; what ends a dead one is the stall limit.
  if (isUpload_) call.stallTimeout = std::chrono::seconds(kUploadStallSeconds);
  call.maxResponseBytes = kMaxResponseBytes;
  // Without a context of its own, the request runs under the global one.
  call.ctx = ctx_ ? *ctx_ : global::GetGlobalCtx();

  auto answer = os::Send(call);
  if (answer) return std::move(answer->body);
  const os::HttpError& e = answer.error();
  switch (e.kind) {
    case os::HttpFailure::TooLarge:
      // The shift turns bytes into whole mebibytes: 16,777,216 is shown as 16.
      return sErr::Fail(fmt::format("{} \"{}\": 响应内容超过{}MB", method, UrlForMessage(url), kMaxResponseBytes >> 20));
    case os::HttpFailure::Invalid:
      return sErr::Fail(fmt::format("DoReq: {}", e.reason));
    default:
      return sErr::Fail(fmt::format("{} \"{}\": {}", method, UrlForMessage(url), e.reason));
  }
}

}  // namespace vorelink::cloudApi
