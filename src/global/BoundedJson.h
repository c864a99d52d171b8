#pragma once
// Parsing JSON that comes from outside the program (platform answers, the cloud, the
// browser's DevTools messages) without trusting its shape: nesting deeper than a bound is
// refused while the text is read, so that no deeply nested value is ever built. Copying,
// comparing or printing such a value recurses once per level and would end the program.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorelink::global {

// Deeper than any answer a platform or the cloud sends (they nest a handful of levels),
// and shallow enough that copying the deepest value allowed costs little stack.
inline constexpr std::size_t kJsonDepthLimit = 256;

// The value of `text`, or a discarded value (is_discarded()) when the text is no JSON or
// opens more than `maxDepth` arrays and objects inside one another: a drop-in for
// json::parse(text, nullptr, false) that never throws and never recurses.
nlohmann::json ParseBoundedJson(std::string_view text, std::size_t maxDepth = kJsonDepthLimit);

}  // namespace vorelink::global
