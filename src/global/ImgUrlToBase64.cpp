#include "global/ImgUrlToBase64.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "global/Strings.h"

namespace vorelink::global {

namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTotalTimeoutSeconds = 60;
constexpr int kMaxRedirects = 10;

struct Sink {
  std::string body;
  bool tooLarge = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->body.size() + size * count > kMaxImageBytes) {
    sink->tooLarge = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, size * count);
  return size * count;
}

bool IsLoopbackIp(std::string_view ip) {
  if (ip.starts_with("::ffff:")) ip.remove_prefix(7);  // IPv4 mapped into IPv6
  return ip.starts_with("127.") || ip == "::1" || ip == "0.0.0.0" || ip == "::";
}

// Runs once the connection of a redirected request stands, with the address that a host
// name resolved to: a name that points at this machine is caught here.
int RefuseLoopback(void* refused, char* primaryIp, char*, int, int) {
  if (!IsLoopbackIp(primaryIp)) return CURL_PREREQFUNC_OK;
  *static_cast<bool*>(refused) = true;
  return CURL_PREREQFUNC_ABORT;
}

constexpr const char* kRedirectToLocal = "获取图片失败: 不允许重定向到本机地址";
constexpr const char* kRedirectScheme = "获取图片失败: 不允许的重定向地址";

// Why a redirect to `location` is not followed, or null: only http(s), never a loopback name.
const char* RedirectRefusal(const char* location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, location, 0) != CURLUE_OK) return kRedirectScheme;
  char* scheme = nullptr;
  char* host = nullptr;
  const char* refusal = kRedirectScheme;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string_view s(scheme), h(host);
    if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
    std::string lower(h);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (s == "http" || s == "https") {
      bool local = lower == "localhost" || lower.ends_with(".localhost") || IsLoopbackIp(lower);
      refusal = local ? kRedirectToLocal : nullptr;
    }
  }
  curl_free(scheme);
  curl_free(host);
  return refusal;
}

}  // namespace

sErr::Result<std::string> ImgUrlToBase64(const std::string& url) {
  static std::once_flag curlInit;
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return sErr::Fail("获取图片失败: curl init failed");
  CURL* h = curl.get();
  Sink sink;
  bool refusedLoopback = false;
  char errorText[CURL_ERROR_SIZE] = {};
  // Only web fetches, never file:// or other schemes that would read local data.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, one checked hop at a time
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxImageBytes));

  std::string current = url;
  for (int hop = 0;; ++hop) {
    sink.body.clear();
    errorText[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    if (hop > 0) {
      curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &RefuseLoopback);
      curl_easy_setopt(h, CURLOPT_PREREQDATA, &refusedLoopback);
    }
    CURLcode rc = curl_easy_perform(h);
    if (refusedLoopback) return sErr::Fail(kRedirectToLocal);
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      return sErr::Fail(sErr::NewFmt("读取图片数据失败: 图片超过{}MB", kMaxImageBytes >> 20));
    }
    if (rc != CURLE_OK) {
      std::string reason = errorText[0] ? errorText : curl_easy_strerror(rc);
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      // Once a status line has arrived the request itself succeeded; what broke was the body.
      if (status != 0) return sErr::Fail(sErr::NewFmt("读取图片数据失败: {}", reason));
      return sErr::Fail(sErr::NewFmt("获取图片失败: {}", reason));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (status < 300 || status > 399 || location == nullptr) break;
    if (hop == kMaxRedirects) return sErr::Fail("获取图片失败: 重定向次数过多");
    if (auto refusal = RedirectRefusal(location)) return sErr::Fail(refusal);
    current = location;
  }
  return Base64Encode(sink.body);
}

}  // namespace vorelink::global
