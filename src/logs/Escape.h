#pragma once
// Any text made safe for one log line. The console and file loggers run every line
// through this themselves; callers pass raw values.
#include <string>
#include <string_view>

namespace vorelink::logs {

// Control bytes, DEL and bytes that are not well-formed UTF-8 become "\xNN"; the C1
// controls (U+0080..U+009F, which terminals obey like ESC) and the Unicode line and
// paragraph separators become "\uNNNN"; a backslash doubles so that an escaped text cannot
// pass for another. Chinese text and punctuation stay as they are.
std::string EscapeControls(std::string_view text);

}  // namespace vorelink::logs
