#pragma once
#include <string>

#include "sErr/SErr.h"

namespace vorelink::global {

// Fetches `url` with a plain GET (any status accepted) and returns the body as standard
// Base64 with padding. Failures: "获取图片失败: <reason>" when the request fails,
// "读取图片数据失败: <reason>" when the body breaks off or passes kMaxImageBytes.
// Redirects are followed to http(s) addresses only, and never to this machine: the
// address comes from outside, and a redirect must not reach the local console or proxies.
sErr::Result<std::string> ImgUrlToBase64(const std::string& url);

inline constexpr std::size_t kMaxImageBytes = 10u << 20;

}  // namespace vorelink::global
