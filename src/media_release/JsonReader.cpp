/*
 * Answers questions about parsed JSON without throwing. Parse builds a reader that owns the tree;
 * At walks a path and returns another reader on the same tree, and Text, Int and Bool go through
 * At and Raw before they check the type. A reader without a node is the common sign for absence
 * and can be asked like any other.
 */
#include "media_release/JsonReader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace vorelink::media_release {

using nlohmann::json;

JsonReader::JsonReader(json value) {
  auto root = std::make_shared<const json>(std::move(value));
  // The pointer stays good after the move below, since moving a shared_ptr leaves the object where
  // it is.
  node_ = root.get();
  root_ = std::move(root);
}

JsonReader JsonReader::Parse(std::string_view text) {
  if (text.size() > kMaxTextBytes) return JsonReader();
  return JsonReader(global::ParseBoundedJson(text));
}

// "data.0.id" enters the object, then element 0 of the array, then its key; an empty path gives
// the same node.
JsonReader JsonReader::At(std::string_view path) const {
  if (node_ == nullptr) return JsonReader();
  const json* cur = node_;
  while (!path.empty()) {
    auto dot = path.find('.');
    auto key = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (cur->is_object()) {
      auto it = cur->find(key);
      if (it == cur->end()) return JsonReader();
      cur = &*it;
    } else if (cur->is_array()) {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      // The whole part must be a number within the array, so "1x" and "-1" read as absent.
      if (ec != std::errc() || end != key.data() + key.size() || index >= cur->size()) return JsonReader();
      cur = &(*cur)[index];
    } else {
      return JsonReader();
    }
  }
  return JsonReader(root_, cur);
}

const json& JsonReader::Raw() const {
  static const json kNull;
  return node_ != nullptr ? *node_ : kNull;
}

std::string JsonReader::Text(std::string_view path) const {
  auto v = At(path);
  const auto& j = v.Raw();
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_integer()) return std::to_string(j.get<std::int64_t>());
  if (j.is_number_unsigned()) return std::to_string(j.get<std::uint64_t>());
  if (j.is_number_float() || j.is_boolean()) return j.dump();
  return {};
}

std::optional<std::int64_t> JsonReader::Int(std::string_view path) const {
  auto v = At(path);
  const auto& j = v.Raw();
  // Tested before is_number_integer, which is true for unsigned values as well.
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) {
    // Converting a double outside int64's range (or NaN) is undefined; such a number is no
    // id or count we could use. 2^63 itself is out of range, -2^63 is not.
    const double d = std::trunc(j.get<double>());
    constexpr double kTwo63 = 9223372036854775808.0;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(d >= -kTwo63 && d < kTwo63)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // "12" gives 12; "12a" has text left over and gives nothing.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return out;
  }
  return std::nullopt;
}

std::optional<bool> JsonReader::Bool(std::string_view path) const {
  auto v = At(path);
  const auto& j = v.Raw();
  if (j.is_boolean()) return j.get<bool>();
  return std::nullopt;
}

}  // namespace vorelink::media_release
