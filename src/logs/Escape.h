#pragma once
// Text from outside (request paths, client headers) made safe for one log line.
#include <string>
#include <string_view>

namespace vorelink::logs {

// Control bytes, DEL and the C1 controls that some terminals obey become "\xNN" (C1 as
// "\u00NN"), and a backslash doubles so that an escaped text cannot pass for another.
std::string EscapeControls(std::string_view text);

}  // namespace vorelink::logs
