#include "logs/Escape.h"

#include <cstdint>

#include <fmt/format.h>

namespace vorelink::logs {

namespace {

// Length of the well-formed UTF-8 sequence that `s` starts with (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0. A stray byte such as 0x9B must not reach a
// terminal that reads single bytes: there it starts an escape sequence.
std::size_t WellFormedLength(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  std::size_t len = 0;
  unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    len = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    len = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < len || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
  }
  return len;
}

char32_t Decode(std::string_view seq) {
  auto at = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(seq[i])); };
  switch (seq.size()) {
    case 2: return (at(0) & 0x1f) << 6 | (at(1) & 0x3f);
    case 3: return (at(0) & 0x0f) << 12 | (at(1) & 0x3f) << 6 | (at(2) & 0x3f);
    default: return (at(0) & 0x07) << 18 | (at(1) & 0x3f) << 12 | (at(2) & 0x3f) << 6 | (at(3) & 0x3f);
  }
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    std::size_t len = WellFormedLength(text.substr(i));
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    auto seq = text.substr(i, len);
    i += len;
    if (len > 1) {
      // Line and paragraph separators start a new line in editors and log viewers.
      char32_t cp = Decode(seq);
      if (cp <= 0x9f || cp == 0x2028 || cp == 0x2029) {
        out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
        continue;
      }
    }
    out += seq;
  }
  return out;
}

}  // namespace vorelink::logs
