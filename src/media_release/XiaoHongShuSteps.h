#pragma once
// Small helpers of the XiaoHongShu adapters (creator service and merchant back office):
// joined step errors, text and address helpers, and the paced waits of their pages.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"
#include "media_release/media_release_comm/PageSleep.h"
#include "sErr/SErr.h"

namespace vorelink::media_release::xhs_steps {

inline sErr::SErr Step(std::string_view message, const sErr::SErr& err) {
  return sErr::Join(sErr::New(std::string(message)), err);
}

inline bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

inline std::string TrimSpace(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

inline std::string TrimRightSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// "host:port" of an origin such as "https://host:port/".
inline std::string HostOf(const std::string& origin) {
  auto pos = origin.find("://");
  return TrimRightSlash(pos == std::string::npos ? origin : origin.substr(pos + 3));
}

// The value at `key` of a JSON object as text (numbers as their digits); empty otherwise.
inline std::string TextAt(const nlohmann::json* obj, const char* key) {
  if (obj == nullptr || !obj->is_object() || !obj->contains(key)) return {};
  const auto& v = (*obj)[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return {};
}

inline sErr::Status CheckFile(const std::string& path, std::string_view what) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return sErr::Fail(std::string(what) + "：" + path);
  return sErr::Ok();
}

// The pause between two readings of a page state: the page's one second, scaled for the
// simulator, but never a busy loop.
inline std::chrono::milliseconds PollInterval() {
  return std::max(media_release_comm::PageSleepDuration(std::chrono::seconds(1)), std::chrono::milliseconds(100));
}

// Long page-side limits (uploads, the final redirect) shrink with the page pace in tests,
// never below a few seconds; at the production pace they are the platform's own.
inline std::chrono::milliseconds PageWaitLimit(std::chrono::milliseconds d) {
  return std::max(media_release_comm::PageSleepDuration(d), std::chrono::milliseconds(5000));
}

inline browser_driver::Action PageSleepAction(std::chrono::milliseconds d) {
  return [d](browser_driver::Page&, const global::Context& ctx) -> sErr::Status {
    if (!media_release_comm::PageSleep(ctx, d)) return sErr::Fail(ctx.Err());
    return sErr::Ok();
  };
}

}  // namespace vorelink::media_release::xhs_steps
