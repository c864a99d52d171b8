/*
 * Downloads an image and returns its bytes as Base64 text. The call fills one request with limits
 * on time, size, redirects and targets, lets os::Send carry it out, and turns the kind of failure
 * into a message that separates a refused address, a bad redirect, an oversized image and a broken
 * body.
 */
#include "global/ImgUrlToBase64.h"

#include <chrono>

#include "config/Config.h"
#include "global/Strings.h"
#include "os/HttpClient.h"

namespace vorelink::global {

namespace {

constexpr std::chrono::seconds kConnectTimeout{10};
constexpr std::chrono::seconds kTotalTimeout{60};
constexpr int kMaxRedirects = 10;

std::vector<std::string> ConfiguredOrigins() {
  std::vector<std::string> origins;
  for (const auto& [name, _] : config::DefaultEndpoints()) {
    // Values without "://" are left out, so an endpoint that is empty or lacks a scheme adds no
    // allowed origin.
    if (auto origin = config::Endpoint(name); origin.find("://") != std::string::npos) origins.push_back(origin);
  }
  return origins;
}

std::string Refusal(const os::HttpError& e) {
  const bool local = e.kind == os::HttpFailure::RefusedAddress;
  // A hop above 0 means the refused address was reached through a redirect, not named by the URL
  // the caller passed.
  if (e.hop > 0) return local ? "获取图片失败: 不允许重定向到本机地址" : "获取图片失败: 不允许重定向到内网地址";
  return local ? "获取图片失败: 不允许访问本机地址" : "获取图片失败: 不允许访问内网地址";
}

}  // namespace

sErr::Result<std::string> ImgUrlToBase64(const std::string& url, const std::string& proxyUrl) {
  os::HttpRequest request;
  request.url = url;
  request.proxy = proxyUrl;
  request.connectTimeout = kConnectTimeout;
  request.totalTimeout = kTotalTimeout;
  request.maxResponseBytes = kMaxImageBytes;
  request.redirects = os::HttpRedirects::Follow;
  request.maxRedirects = kMaxRedirects;
  request.targets = os::HttpTargets::PublicOnly;
  request.allowedOrigins = ConfiguredOrigins();
  // The end sequence must not wait out a slow host.
  request.ctx = global::GetGlobalCtx();
  auto answer = os::Send(request);
  if (answer) return Base64Encode(answer->body);
  const os::HttpError& e = answer.error();
  switch (e.kind) {
    case os::HttpFailure::RefusedAddress:
    case os::HttpFailure::RefusedPrivate:
      return sErr::Fail(Refusal(e));
    case os::HttpFailure::RedirectScheme:
      return sErr::Fail("获取图片失败: 不允许的重定向地址");
    case os::HttpFailure::TooManyRedirects:
      return sErr::Fail("获取图片失败: 重定向次数过多");
    case os::HttpFailure::TooLarge:
      // Shifting right by 20 turns bytes into whole megabytes: 10485760 would print as 10.
      return sErr::Fail(sErr::NewFmt("读取图片数据失败: 图片超过{}MB", kMaxImageBytes >> 20));
    // Once a status line has arrived the request itself succeeded; what broke was the body.
    case os::HttpFailure::Body:
      return sErr::Fail(sErr::NewFmt("读取图片数据失败: {}", e.reason));
    // Kinds not listed above share one prefix and keep the reason reported by the HTTP layer.
    default:
      return sErr::Fail(sErr::NewFmt("获取图片失败: {}", e.reason));
  }
}

}  // namespace vorelink::global
