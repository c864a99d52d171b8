/*
 * Holds the platform table and the checks that depend only on its rows. The table is built once
 * from Platforms.inc, lookups scan it by exact type, and the checks turn a broken limit into the
 * row's own message, filled in by Message.
 */
#include "media_release/media_release_comm/PlatformInfo.h"

#include <fmt/format.h>


namespace vorelink::media_release_comm {

namespace {
// Characters (code points) of UTF-8 text; a local copy so that config, which reads this
// table, need not link the helpers that themselves depend on config.
std::size_t CountChars(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so a Chinese character of three
  // bytes counts as 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

PlatformInfo WithAdapter(PlatformInfo row, bool hasAdapter) {
  row.hasAdapter = hasAdapter;
  return row;
}

sErr::SErr Message(std::string_view format, const PlatformInfo& row, std::string_view title, std::size_t min,
                   std::size_t max) {
  // The format text comes from the row at run time, so fmt cannot check it at compile time. Named
  // arguments let a row use just the fields it wants.
  return sErr::New(fmt::format(fmt::runtime(format), fmt::arg("label", PlatformLabelOrType(row.type)),
                               fmt::arg("title", title), fmt::arg("min", min), fmt::arg("max", max)));
}
}  // namespace

const std::vector<PlatformInfo>& Platforms() {
  // The macro compares the spelling of the factory column, so the factories themselves need not be
  // declared here.
  static const std::vector<PlatformInfo> rows = {
#define VORELINK_PLATFORM(factory, ...) WithAdapter(PlatformInfo __VA_ARGS__, std::string_view(#factory) != "NoAdapter"),
#include "media_release/media_release_comm/Platforms.inc"
#undef VORELINK_PLATFORM
  };
  return rows;
}

const PlatformInfo* PlatformOf(std::string_view type) {
  for (const auto& row : Platforms()) {
    // The pointer stays valid after the call because the table is static and constant.
    if (row.type == type) return &row;
  }
  return nullptr;
}

std::string PlatformLabelOrType(std::string_view type) {
  auto* row = PlatformOf(type);
  return std::string(row && !row->label.empty() ? row->label : type);
}

sErr::Status CheckTextLimits(const PlatformInfo& row, std::string_view title, std::string_view desc) {
  auto titleLen = CountChars(title);
  auto descLen = CountChars(desc);
  auto checkDesc = [&]() -> sErr::Status {
    if (row.descMax > 0 && descLen > row.descMax) return sErr::Fail(Message(row.descMaxMsg, row, title, 0, row.descMax));
    return sErr::Ok();
  };
  auto checkTitle = [&]() -> sErr::Status {
    // Both ends are allowed: with a range of 6 to 16, lengths 5 and 17 fail while 6 and 16 pass.
    if (row.titleMin > 0 && (titleLen < row.titleMin || titleLen > row.titleMax)) {
      return sErr::Fail(Message(row.titleRangeMsg, row, title, row.titleMin, row.titleMax));
    }
    if (row.titleMin == 0 && row.titleMax > 0 && titleLen > row.titleMax) {
      return sErr::Fail(Message(row.titleMaxMsg, row, title, 0, row.titleMax));
    }
    return sErr::Ok();
  };
  // Checked ahead of the separate limits: with a maximum of 1000, a title of 20 and a description
  // of 990 characters make 1010 and are refused.
  if (row.combinedMax > 0 && titleLen + descLen > row.combinedMax) {
    return sErr::Fail(Message(row.combinedMaxMsg, row, title, 0, row.combinedMax));
  }
  // The order decides which message the user sees when both texts are too long, since the first
  // failure is returned.
  if (row.descFirst) {
    if (auto st = checkDesc(); !st) return st;
    return checkTitle();
  }
  if (auto st = checkTitle(); !st) return st;
  return checkDesc();
}

sErr::Status CheckImagePost(const PlatformInfo& row, std::string_view title) {
  if (row.imagePosts) return sErr::Ok();
  return sErr::Fail(Message(row.imageRefusedMsg, row, title, 0, 0));
}

}  // namespace vorelink::media_release_comm
