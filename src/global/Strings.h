#pragma once
// Text measures by character (code point), trimming, splitting, ids, list utilities,
// digests, Base64 and random numbers.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorelink::global {

// Number of characters; a byte that is not part of valid UTF-8 counts as one.
std::size_t StrLen(std::string_view text);
// Weighted length of the platform rules: every character above 127 counts 1, and of the
// characters up to 127 every second one is free (abc = 2, 中文ab = 3, a中b = 2).
std::size_t CalculateStringLength(std::string_view text);
// The first `n` characters of `text` (all of it when shorter; nothing for n <= 0).
std::string SubString(std::string_view text, std::int64_t n);

// What Trim removes unless told otherwise: ASCII white space.
inline constexpr std::string_view kBlanks = " \t\r\n\v\f";

// `text` without the leading and trailing characters found in `blanks`.
std::string Trim(std::string_view text, std::string_view blanks = kBlanks);
// The same as a view into `text`; refused for a temporary string, which would dangle.
std::string_view TrimView(std::string_view text, std::string_view blanks = kBlanks);
template <typename S>
  requires std::is_same_v<S, std::string>
std::string_view TrimView(S&& text, std::string_view blanks = kBlanks) = delete;
// A base address without its trailing "/", so that paths can be appended with one.
std::string TrimRightSlash(std::string text);

// The pieces between any of the `separators`, empty ones included ("a,,b" gives 3; ""
// gives one empty piece).
std::vector<std::string> Split(std::string_view text, std::string_view separators);
// The same without the empty pieces.
std::vector<std::string> SplitNonEmpty(std::string_view text, std::string_view separators);

// A record id from a form or query value: a plain decimal number, else 0 (no record has
// id 0, so a malformed id finds nothing instead of something else).
std::uint64_t ParseID(std::string_view text);

// Sorts in place by the first run of decimal digits compared as numbers (2.mp4 before
// 10.mp4); when either text has no digits, by plain byte order.
void SortString(std::vector<std::string>& names);

// The texts that are decimal unsigned 64-bit numbers, converted, in order.
std::vector<std::uint64_t> StrArrToUintArr(const std::vector<std::string>& texts);

template <typename T>
std::vector<T> RemoveElement(const std::vector<T>& items, const T& item) {
  std::vector<T> out;
  out.reserve(items.size());
  std::copy_if(items.begin(), items.end(), std::back_inserter(out), [&](const T& x) { return !(x == item); });
  return out;
}

// Lower-case hexadecimal MD5 of the bytes (a Fault when the crypto library has no MD5).
std::string Md5(std::string_view text);
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of the bytes.
std::string Base64Encode(std::string_view bytes);
// The bytes of standard Base64 text. Line breaks (CR, LF) are skipped and the "=" padding
// may be left out; nothing when the text holds any other character, text after the
// padding, or a lone last character (which cannot carry a byte). Bits left over below the
// last byte are ignored, as most encoders accept them.
std::optional<std::string> Base64Decode(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c);

// A JSON object text as its members; empty when the text is not a JSON object.
nlohmann::json::object_t Json2Map(std::string_view text);

// Uniform in [min, max]; the bounds are swapped when given the wrong way round.
std::int64_t RandIntInRange(std::int64_t min, std::int64_t max);

}  // namespace vorelink::global
