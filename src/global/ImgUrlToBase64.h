#pragma once
#include <string>

#include "sErr/SErr.h"

namespace vorelink::global {

// Fetches `url` with a plain GET (any status accepted) and returns the body as standard
// Base64 with padding. Failures: "获取图片失败: <reason>" when the request fails,
// "读取图片数据失败: <reason>" when the body breaks off or passes kMaxImageBytes.
//
// The address comes from a platform's page, that is from outside. The download goes
// through `proxyUrl` (the account's proxy, "" for none, never one from the environment),
// so that the platform sees the address the account always shows. Redirects are followed
// to http(s) addresses only. No hop may reach this machine or its private network (the
// console and the local proxies listen there), except the hosts and ports that the
// configuration names as endpoints: those are where the configuration itself points the
// program, such as the platform simulators of tests and the demo.
sErr::Result<std::string> ImgUrlToBase64(const std::string& url, const std::string& proxyUrl);

inline constexpr std::size_t kMaxImageBytes = 10u << 20;

}  // namespace vorelink::global
