#pragma once
// Text measures by character (code point), list utilities, digests and random numbers.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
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

// Lower-case hexadecimal MD5 of the bytes.
std::string Md5(std::string_view text);

// A JSON object text as its members; empty when the text is not a JSON object.
nlohmann::json::object_t Json2Map(std::string_view text);

// Uniform in [min, max]; the bounds are swapped when given the wrong way round.
std::int64_t RandIntInRange(std::int64_t min, std::int64_t max);

}  // namespace vorelink::global
