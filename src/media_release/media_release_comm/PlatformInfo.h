#pragma once
// The one platform table: per media type its console label, the title/description
// limits with their messages that the task scan applies, the outside addresses it needs
// (endpoint keys with built-in defaults), whether it takes image posts, whether the task
// runner refreshes the account's user fields after a publish, and whether an adapter
// exists. Browser-free, so that config, the task scan and their tests read it without a
// Chrome.
//
// The rows live in Platforms.inc, one VORELINK_PLATFORM(factory, {...}) per type. The
// same file is read twice: here for the data, and by media_release/MediaReleaseFactory.cpp
// for the factory column, so a platform is added by editing its one row (NoAdapter marks
// a type whose adapter is not built yet). No self-registration: static libraries drop
// objects nobody references.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "sErr/SErr.h"

namespace vorelink::media_release_comm {

struct EndpointDefault {
  std::string_view key;  // "douyin.creator"
  std::string_view value;
};

struct PlatformInfo {
  std::string_view type;
  // Console label; empty when the type is never offered for a QR login.
  std::string_view label;
  // Title length in characters: titleMin > 0 means the range [titleMin, titleMax];
  // otherwise only titleMax (0: not checked). descMax 0: not checked. When neither a
  // title nor a description limit is set, title + description together may hold at most
  // combinedMax characters (0: not checked).
  std::size_t titleMin = 0;
  std::size_t titleMax = 0;
  std::size_t descMax = 0;
  std::size_t combinedMax = 0;
  bool descFirst = false;  // the description is checked before the title
  // Messages, fmt texts with the named fields {label} {title} {min} {max}.
  std::string_view titleRangeMsg = "{label}-标题【{title}】长度必须在{min}~{max}之间";
  std::string_view titleMaxMsg = "{label}-标题【{title}】不能超过{max}个字符";
  std::string_view descMaxMsg = "{label}-描述【{title}】不能超过{max}个字符";
  std::string_view combinedMaxMsg = "{label}-标题+描述【{title}】不能超过{max}个字符";
  std::string_view imageRefusedMsg = "{label}-【{title}】是图文作品，该平台只能发布视频";
  std::array<EndpointDefault, 3> endpoints{};
  bool imagePosts = false;
  bool refreshUserAfterPublish = false;
  bool hasAdapter = false;  // filled from the row's factory column
};

// Every row, in the console's order.
const std::vector<PlatformInfo>& Platforms();
// The row of a type (case matters); null for any other text.
const PlatformInfo* PlatformOf(std::string_view type);
// The label of the type, or the type itself when it has none.
std::string PlatformLabelOrType(std::string_view type);

// The title/description limits of the row; the first broken one as the row's message.
sErr::Status CheckTextLimits(const PlatformInfo& row, std::string_view title, std::string_view desc);
// Refuses an image post for a platform that takes only videos.
sErr::Status CheckImagePost(const PlatformInfo& row, std::string_view title);

}  // namespace vorelink::media_release_comm
