#pragma once
// Small helpers of the XiaoHongShu and Channels adapters on top of the shared page steps:
// address and text helpers, and the check of a local file the page is to receive.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "global/Strings.h"
#include "media_release/PageSteps.h"
#include "sErr/SErr.h"

namespace vorelink::media_release::xhs_steps {

inline bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

using global::TrimRightSlash;

// "host:port" of an origin such as "https://host:port/".
inline std::string HostOf(const std::string& origin) {
  auto pos = origin.find("://");
  return TrimRightSlash(pos == std::string::npos ? origin : origin.substr(pos + 3));
}

// A file the page is to receive must exist: the browser would otherwise send nothing and
// the step would only time out.
inline sErr::Status CheckFile(const std::string& path, std::string_view what) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return sErr::Fail(std::string(what) + "：" + path);
  return sErr::Ok();
}

}  // namespace vorelink::media_release::xhs_steps
